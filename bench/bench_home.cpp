// The home screen in the main window, offscreen with Qt Quick's software renderer, over the real
// state object connected through the development daemon (needs root). Reported, not held to a
// figure: with every connected effect running, the frames drawn per second, the mean work of one
// frame (synchronising and rendering) and the process's CPU time per second; then the same window
// hidden, and the screen disconnected, where no frame may be drawn at all.
#include <sys/resource.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "bench/LiveState.hpp"
#include "tests/fakes/MainWindowScene.hpp"

namespace {

using namespace nimbra;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `span`, sleeping between events: a spinning wait would be the CPU
// time measured.
void idle(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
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
        int frames = 0;
    };

    Span measure(std::chrono::milliseconds span) {
        frames = 0;
        work = {};
        const double cpu = cpuSeconds();
        const auto begin = SteadyClock::now();
        idle(span);
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        Span out;
        out.frames = frames;
        out.framesPerSecond = frames / seconds;
        out.frameWorkMs =
            frames ? std::chrono::duration<double, std::milli>(work).count() / frames : 0;
        out.cpuMsPerSecond = (cpuSeconds() - cpu) * 1e3 / seconds;
        return out;
    }

    SteadyClock::time_point started;
    SteadyClock::duration work{};
    int frames = 0;
};

void BM_HomeScreenEffects(benchmark::State& state) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "bench_home";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);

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
        hidden = meter.measure(3s);
        window->show();
        live.disconnect();
    }
    state.counters["disconnected_frames"] = disconnected.frames;
    state.counters["connected_fps"] = connected.framesPerSecond;
    state.counters["connected_frame_ms"] = connected.frameWorkMs;
    state.counters["connected_cpu_ms_per_s"] = connected.cpuMsPerSecond;
    state.counters["hidden_frames"] = hidden.frames;
    state.counters["hidden_cpu_ms_per_s"] = hidden.cpuMsPerSecond;
}
BENCHMARK(BM_HomeScreenEffects)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
