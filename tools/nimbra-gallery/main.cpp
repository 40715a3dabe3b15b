// Every component of the design system in every state, in one window; with --screenshot FILE it
// renders offscreen, saves the picture and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "App/Data/Localization.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Design/QmlRoot.hpp"
#include "App/Shell/FrameProbes.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "Shared/Qt/GroupFolder.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nimbra-gallery [--language CODE] [--offscreen] "
                 "[--screenshot FILE | --first-frame | --hidden-cpu MS]\n");
    return 2;
}

// Runs `then` once, when every section of the gallery is built (they come after the first frame).
void whenComplete(QQuickWindow& gallery, std::function<void()> then) {
    auto* check = new QTimer(&gallery);
    check->setSingleShot(true);
    QObject::connect(check, &QTimer::timeout, &gallery, [&gallery, check, then = std::move(then)] {
        if (!gallery.property("complete").toBool()) return;
        check->deleteLater();
        QObject::disconnect(&gallery, nullptr, check, nullptr);
        then();
    });
    // The notify signal restarts the check: a signal connects to a slot, not to a lambda, by
    // meta-method.
    const QMetaObject* meta = gallery.metaObject();
    const QMetaProperty complete = meta->property(meta->indexOfProperty("complete"));
    QObject::connect(&gallery, complete.notifySignal(), check,
                     check->metaObject()->method(check->metaObject()->indexOfSlot("start()")));
    check->start(0);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string screenshot;
    std::string language = "en";
    bool offscreen = false;
    bool firstFrame = false;
    int hiddenCpuMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = argv[++i];
            offscreen = true;
        } else if (std::strcmp(argv[i], "--offscreen") == 0) {
            offscreen = true;
        } else if (std::strcmp(argv[i], "--first-frame") == 0) {
            firstFrame = true;
        } else if (std::strcmp(argv[i], "--hidden-cpu") == 0 && i + 1 < argc) {
            hiddenCpuMs = std::atoi(argv[++i]);
            if (hiddenCpuMs <= 0) return usage();
        } else if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) {
            language = argv[++i];
        } else {
            return usage();
        }
    }
    if (offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("nimbra-gallery"));

    using namespace nimbra;
    const auto settings = std::make_shared<data::InMemoryKeyValueStore>();
    app::AppSettings choices(settings);
    const shared::LanguagePackStore packs{shared::GroupFolder(std::nullopt)};
    data::Localization localization({
        .settings = *settings,
        .choices = choices,
        .packs = packs,
        .resources = data::Localization::resourcesFolder(
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())),
        .overrides = {},
        .preferredLanguages = {language},
    });

    QQmlEngine engine;
    ui::prepareEngine(engine, nullptr, localization);
    std::unique_ptr<QObject> root = design::createFromModule(
        engine, QStringLiteral("Nimbra.Gallery"), QStringLiteral("Gallery"));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "nimbra-gallery: the gallery could not be made\n");
        return 1;
    }
    // The sections are built a slice at a time between frames.
    if (!engine.incubationController())
        engine.setIncubationController(window->incubationController());
    if (firstFrame) nimbra::shell::quitAtFirstFrame(*window);
    // The idle cost of the whole gallery, every animated component in it.
    if (hiddenCpuMs > 0) {
        whenComplete(*window, [window, hiddenCpuMs] {
            nimbra::shell::measureHiddenCpu(*window, hiddenCpuMs);
            window->update();
        });
    }
    window->show();
    if (screenshot.empty()) {
        const int code = app.exec();
        root.reset();
        return code;
    }

    // Every section built, then components that animate into place when shown (toasts, loaders)
    // settle.
    int code = 0;
    whenComplete(*window, [&] {
        QTimer::singleShot(1000, [&] {
            const QImage image = window->grabWindow();
            if (image.isNull() || !image.save(QString::fromStdString(screenshot))) {
                std::fprintf(stderr, "nimbra-gallery: could not write %s\n", screenshot.c_str());
                code = 1;
            }
            QCoreApplication::quit();
        });
    });
    app.exec();
    root.reset();
    return code;
}
