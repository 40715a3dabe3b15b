// The home screen in the main window, offscreen with Qt Quick's software renderer, over the real
// state object connected through the development daemon (needs root). Reported, not held to a
// figure: with every connected effect running, the frames drawn per second, the mean work of one
// frame (synchronising and rendering) and the process's CPU time per second; then the same window
// hidden (its wake-ups per second), and the screen disconnected, where no frame may be drawn at
// all; the resident memory disconnected and connected. The yardstick, measured in the same run:
// one 60 fps animation in a bare window of the same size, and the ratio to it.
// NIMBRA_BENCH_GL=1 draws with OpenGL on the platform given (e.g. xcb under xvfb-run, llvmpipe).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QTimerEvent>

#include "App/Shell/TextureAtlas.hpp"
#include "bench/LiveState.hpp"
#include "tests/fakes/MainWindowScene.hpp"

namespace {

using namespace nimbra;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct Usage {
    double cpuSeconds = 0;
    long wakeups = 0;  // voluntary context switches: a thread slept, and woke again
};

Usage usage() {
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(self.ru_utime) + seconds(self.ru_stime), self.ru_nvcsw};
}

// Runs the event loop for `span`, sleeping between events: a spinning wait would be the CPU
// time measured.
void idle(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

double residentMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1 << 20)
                             : 0;
}

// Frames drawn by a window over a span, and what they cost.
struct FrameMeter {
    explicit FrameMeter(QQuickWindow& window) {
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window,
            [this] { started = SteadyClock::now(); }, Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::afterRendering, &window,
            [this] {
                ++frames;
                work += SteadyClock::now() - started;
            },
            Qt::DirectConnection);
    }

    struct Span {
        double framesPerSecond = 0;
        double frameWorkMs = 0;
        double cpuMsPerSecond = 0;
        double wakeupsPerSecond = 0;
        double rssMb = 0;
        int frames = 0;
    };

    Span measure(std::chrono::milliseconds span) {
        frames = 0;
        work = {};
        const Usage before = usage();
        const double cpu = before.cpuSeconds;
        const auto begin = SteadyClock::now();
        idle(span);
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        Span out;
        out.wakeupsPerSecond = double(usage().wakeups - before.wakeups) / seconds;
        out.rssMb = residentMb();
        out.frames = frames;
        out.framesPerSecond = frames / seconds;
        out.frameWorkMs =
            frames ? std::chrono::duration<double, std::milli>(work).count() / frames : 0;
        out.cpuMsPerSecond = (usage().cpuSeconds - cpu) * 1e3 / seconds;
        return out;
    }

    SteadyClock::time_point started;
    SteadyClock::duration work{};
    int frames = 0;
};

// With NIMBRA_BENCH_TIMERS=1: which objects' timers fire while it is installed, printed at the
// end; what wakes a hidden window.
class TimerCensus final : public QObject {
public:
    TimerCensus() {
        if (qEnvironmentVariableIntValue("NIMBRA_BENCH_TIMERS") == 1)
            QCoreApplication::instance()->installEventFilter(this);
    }
    ~TimerCensus() override {
        for (auto it = fired_.cbegin(); it != fired_.cend(); ++it)
            std::fprintf(stderr, "timer %5d  %s\n", it.value(), it.key().constData());
    }
    TimerCensus(const TimerCensus&) = delete;
    TimerCensus& operator=(const TimerCensus&) = delete;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            QByteArray name = receiver->metaObject()->className();
            if (QObject* parent = receiver->parent())
                name += QByteArray(" in ") + parent->metaObject()->className() + ' ' +
                        parent->objectName().toUtf8();
            // A single-shot timer's owner is the dispatcher: its interval tells them apart.
            const int id = static_cast<QTimerEvent*>(event)->timerId();
            if (auto* dispatcher = QAbstractEventDispatcher::instance(receiver->thread()))
                for (const auto& timer : dispatcher->registeredTimers(receiver))
                    if (timer.timerId == id)
                        name += QByteArray(" every ") + QByteArray::number(timer.interval) + " ms";
            ++fired_[name];
        }
        return false;
    }

private:
    QMap<QByteArray, int> fired_;
};

// With NIMBRA_BENCH_TIMERS=1: each thread's wake-ups (voluntary context switches) while it is
// alive, by the thread's name, printed at the end: which thread wakes a hidden window.
class ThreadWakeups {
public:
    ThreadWakeups() : on_(qEnvironmentVariableIntValue("NIMBRA_BENCH_TIMERS") == 1) {
        if (on_) before_ = read();
    }
    ~ThreadWakeups() {
        if (!on_) return;
        for (const auto& [tid, now] : read().toStdMap()) {
            const long was = before_.value(tid).second;
            if (now.second > was)
                std::fprintf(stderr, "thread %6ld wake-ups  %s (%lld)\n", now.second - was,
                             now.first.constData(), tid);
        }
    }
    ThreadWakeups(const ThreadWakeups&) = delete;
    ThreadWakeups& operator=(const ThreadWakeups&) = delete;

private:
    using Counts = QMap<qlonglong, std::pair<QByteArray, long>>;
    static Counts read() {
        Counts counts;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            QFile status(tasks.filePath(tid + QStringLiteral("/status")));
            if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) continue;
            long voluntary = 0;
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    voluntary = line.mid(24).trimmed().toLong();
            counts[tid.toLongLong()] = {comm.readAll().trimmed(), voluntary};
        }
        return counts;
    }

    bool on_;
    Counts before_;
};

// With NIMBRA_BENCH_TIMERS=1: the QML animations still running under `root`, and where each is.
void printRunningAnimations(QObject* root) {
    if (qEnvironmentVariableIntValue("NIMBRA_BENCH_TIMERS") != 1) return;
    for (QObject* object : root->findChildren<QObject*>()) {
        if (!object->inherits("QQuickAbstractAnimation") || !object->property("running").toBool())
            continue;
        QByteArray where;
        for (QObject* up = object->parent(); up && where.size() < 200; up = up->parent())
            where += QByteArray(" < ") + up->metaObject()->className() +
                     (up->objectName().isEmpty() ? QByteArray() : ' ' + up->objectName().toUtf8());
        std::fprintf(stderr, "running %s%s\n", object->metaObject()->className(),
                     where.constData());
    }
}

// One 60 fps animation in a bare window of the main window's size: what any moving window costs.
FrameMeter::Span yardstick() {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
Rectangle {
    color: "#0f1420"
    Rectangle {
        width: 100; height: 100; color: "#b3e63c"
        NumberAnimation on x { from: 0; to: 600; duration: 2000; loops: Animation.Infinite }
    }
})",
                      QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    QQuickWindow window;
    window.resize(820, 700);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(820, 700));
    window.show();
    FrameMeter meter(window);
    idle(1s);
    return meter.measure(5s);
}

void BM_HomeScreenEffects(benchmark::State& state) {
    const bool gl = qEnvironmentVariableIntValue("NIMBRA_BENCH_GL") == 1;
    if (!gl) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(gl ? QSGRendererInterface::OpenGL
                                    : QSGRendererInterface::Software);
    // As the application starts.
    shell::limitTextureAtlas();
    static int argc = 1;
    static char name[] = "bench_home";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a static application object would go after the Quick Controls theme it
    // made, and crash the exit.
    [[maybe_unused]] static auto* application = new QGuiApplication(argc, argv);

    bench::LiveState live;
    if (!live.error().empty()) {
        state.SkipWithError(live.error().c_str());
        return;
    }
    auto& services = live.services();
    auto& model = live.model();
    test::MainWindowScene scene(model, services);
    auto* window = &scene.quick();
    auto& root = *scene.root;
    window->show();
    root.appeared();
    bench::pumpUntil([&] { return root.screen() == app::RootViewState::Screen::Main; });
    FrameMeter meter(*window);
    idle(3s);

    FrameMeter::Span disconnected, connected, hidden;
    for (auto _ : state) {
        disconnected = meter.measure(2s);
        if (!live.connect()) {
            state.SkipWithError("connect failed");
            break;
        }
        // The ring's fill hold and the effects' fade-in.
        idle(3s);
        connected = meter.measure(5s);
        window->hide();
        idle(500ms);
        printRunningAnimations(window);
        {
            TimerCensus census;
            ThreadWakeups threads;
            hidden = meter.measure(10s);
        }
        window->show();
        live.disconnect();
    }
    const FrameMeter::Span bare = yardstick();
    state.counters["disconnected_frames"] = disconnected.frames;
    state.counters["disconnected_rss_mb"] = disconnected.rssMb;
    state.counters["connected_rss_mb"] = connected.rssMb;
    state.counters["connected_rss_over_mb"] = connected.rssMb - disconnected.rssMb;
    state.counters["yardstick_cpu_ms_per_s"] = bare.cpuMsPerSecond;
    state.counters["yardstick_frame_ms"] = bare.frameWorkMs;
    state.counters["connected_cpu_ratio"] =
        bare.cpuMsPerSecond > 0 ? connected.cpuMsPerSecond / bare.cpuMsPerSecond : 0;
    state.counters["hidden_wakeups_per_s"] = hidden.wakeupsPerSecond;
    state.counters["connected_fps"] = connected.framesPerSecond;
    state.counters["connected_frame_ms"] = connected.frameWorkMs;
    state.counters["connected_cpu_ms_per_s"] = connected.cpuMsPerSecond;
    state.counters["hidden_frames"] = hidden.frames;
    state.counters["hidden_cpu_ms_per_s"] = hidden.cpuMsPerSecond;
}
BENCHMARK(BM_HomeScreenEffects)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
