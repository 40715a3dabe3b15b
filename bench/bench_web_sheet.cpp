// The first web sheet: from asking for a page to its ready state, through the application's page
// stack (WebPageStack: the lazily loaded view, its scripts, policy and ready check), against a
// bare WebEngineView loading the same page of the local service until its load succeeds. The
// engine is started once, before either is timed, so each measures a page and not the engine.
// Reported: the times and the ratio of the stack's to the bare view's.
#include <unistd.h>

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

using namespace nimbra;
using namespace std::chrono_literals;

struct Bench {
    static QGuiApplication* makeApp() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "bench_web_sheet";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }

    Bench() {
        service.start();
        page = QString::fromStdString(service.roleBase("site-eu") + "/privacy");
        web::WebServices services;
        services.storagePath = QString::fromStdString(storage.path.string());
        web::WebEnvironment::instance().install(services);
        ui::prepareEngine(engine, nullptr, std::shared_ptr<const data::LocalizationProvider>());
        window.resize(420, 640);
        window.show();
    }

    // Makes `qml` in the window and returns the time until `done` holds for it.
    template <typename Done>
    double timeToReady(const QByteArray& qml, Done done) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("file:///bench.qml")));
        QElapsedTimer elapsed;
        elapsed.start();
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
        if (!item) {
            qFatal("%s", qPrintable(component.errorString()));
        }
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(420, 640));
        item->setProperty("url", page);
        test::pumpUntil([&] { return done(item.get()); }, 30s);
        const double ms = elapsed.nsecsElapsed() / 1e6;
        item.reset();
        test::pumpUntil([] { return false; }, 100ms);
        return ms;
    }

    double stack() {
        return timeToReady("import QtQuick\nimport Nimbra.UI\nWebPageStack {}\n",
                           [](QQuickItem* item) { return item->property("ready").toBool(); });
    }
    double bare() {
        return timeToReady(
            "import QtQuick\nimport QtWebEngine\nWebEngineView {\n"
            "  property bool done: false\n"
            "  onLoadingChanged: (info) => { if (info.status === WebEngineView.LoadSucceededStatus)"
            " done = true }\n}\n",
            [](QQuickItem* item) { return item->property("done").toBool(); });
    }

    // Before every other member: they need the application.
    std::unique_ptr<QGuiApplication> app{makeApp()};
    test::TempDir storage;
    devservice::DevService service{{}};
    QString page;
    QQmlEngine engine;
    QQuickWindow window;
};

Bench& bench() {
    static Bench* b = [] {
        auto* made = new Bench;
        // The engine's start is not what either side pays.
        made->bare();
        return made;
    }();
    return *b;
}

double bareMean = 0;

void BM_BareWebEngineView(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double ms = bench().bare();
        state.SetIterationTime(ms / 1000);
        total += ms;
    }
    bareMean = total / static_cast<double>(state.iterations());
    state.counters["ms"] = bareMean;
}
BENCHMARK(BM_BareWebEngineView)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_WebSheetOpenToReady(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double ms = bench().stack();
        state.SetIterationTime(ms / 1000);
        total += ms;
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["ms"] = mean;
    if (bareMean > 0) state.counters["ratio_vs_bare"] = mean / bareMean;
}
BENCHMARK(BM_WebSheetOpenToReady)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
