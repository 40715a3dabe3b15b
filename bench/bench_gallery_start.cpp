// The gallery's start: wall time from spawning `nimbra-gallery --first-frame` to its first frame,
// against a bare Qt Quick window with the same modules, runs alternating; counter ratio is the
// median of gallery / bare over pairs (target at most 1.3). Both render offscreen with the
// software renderer, so the figure is about our start-up, not a GPU's. A second benchmark reports
// the gallery's CPU time while its window is hidden (counter hidden_cpu_ms; target 0: animations
// stop when nothing shows them). The third times making each component of the design system once
// (counter us, its median in CPU time), so that a component that is slow to create shows by name
// before the screens that use it inherit the cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "App/Design/DesignEngine.hpp"
#include "bench/ProcessTiming.hpp"

namespace {

using nimbra::bench::firstLineMs;
using nimbra::bench::median;

void GalleryFirstFrame(benchmark::State& state) {
    const std::string gallery = std::string(NIMBRA_GALLERY_BIN) + " --offscreen --first-frame";
    // The bare window at the gallery window's size: the first frame's cost grows with its pixels.
    const std::string bare = std::string(NIMBRA_BARE_BIN) + " --offscreen --size 1560x2120";
    std::vector<double> galleryMs, bareMs, ratios;
    for (auto _ : state) {
        const double b = firstLineMs(bare);
        const double g = firstLineMs(gallery);
        if (g < 0 || b < 0) {
            state.SkipWithError("a program did not draw its first frame");
            return;
        }
        state.SetIterationTime(g / 1000.0);
        galleryMs.push_back(g);
        bareMs.push_back(b);
        ratios.push_back(g / b);
    }
    state.counters["gallery_ms"] = median(galleryMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(GalleryFirstFrame)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void GalleryHiddenCpu(benchmark::State& state) {
    const std::string gallery = std::string(NIMBRA_GALLERY_BIN) + " --offscreen --hidden-cpu 2000";
    double cpu = 0;
    for (auto _ : state) {
        std::string line;
        if (firstLineMs(gallery, &line) < 0 ||
            std::sscanf(line.c_str(), "hidden-cpu-ms %lf", &cpu) != 1) {
            state.SkipWithError("the gallery gave no CPU figure");
            return;
        }
    }
    state.counters["hidden_cpu_ms"] = cpu;
}
BENCHMARK(GalleryHiddenCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

// Each component as the gallery shows it.
struct Sample {
    const char* name;
    const char* qml;
};
constexpr Sample kComponents[] = {
    {"TextLabel", "TextLabel { text: 'Nimbra design gallery' }"},
    {"AccentButton", "AccentButton { width: 340; text: 'Connect' }"},
    {"TintButton", "TintButton { width: 340; text: 'Top up balance' }"},
    {"NeutralButton", "NeutralButton { width: 340; text: 'Sign out' }"},
    {"TextButton", "TextButton { text: 'Unlink' }"},
    {"NeutralCapsuleButton", "NeutralCapsuleButton { text: 'Details' }"},
    {"PillSegments",
     "PillSegments { width: 340; options: ['Month', 'Year', 'Two years']; "
     "selection: 'Year' }"},
    {"SectionHeader", "SectionHeader { width: 340; text: 'Subscription' }"},
    {"SectionFooter", "SectionFooter { width: 340; text: 'A footer note' }"},
    {"GroupCard", "GroupCard { width: 340; Item { height: 44; RowChevron {} } RowDivider {} }"},
    {"StatusBadge", "StatusBadge { serviceStatus: 'active' }"},
    {"SkeletonCard", "SkeletonCard { width: 340; rows: 3 }"},
    {"ShimmerBar", "ShimmerBar { width: 340 }"},
    {"HomeBanner",
     "HomeBanner { width: 380; icon: 'sf:creditcard'; title: 'Invoice'; "
     "subtitle: '12.00 USD'; actionTitle: 'Pay'; secondaryTitle: 'Cancel'; "
     "hasSecondaryAction: true }"},
    {"ServerBannerCard",
     "ServerBannerCard { width: 380; banner: Rules.serverBanner('promo', "
     "'update', 'Spring sale', 'Only until Sunday.', 'See plans', true) }"},
    {"ToastOverlay", "ToastOverlay { width: 340; height: 76; shown: true; toastText: 'Copied' }"},
    {"BrandLoader", "BrandLoader { size: 112 }"},
    {"NeutralSpinner", "NeutralSpinner { size: 24 }"},
    {"EmptyState",
     "EmptyState { width: 340; icon: 'solar-devices'; title: 'No devices'; "
     "text: 'Devices you sign in on appear here.' }"},
    {"FlagCircle", "FlagCircle { size: 36; country: 'fi' }"},
    {"Icon", "Icon { name: 'bell'; size: 22 }"},
    {"SpinningArc", "SpinningArc {}"},
    {"BlinkingDots", "BlinkingDots {}"},
    {"ConnectPressScale", "ConnectPressScale { width: 202; height: 202; pressed: true }"},
    {"Glows",
     "Item { AuraBreathLayer { elapsed: 1.2 } WaveBand { elapsed: 1; period: 5.4 } "
     "ButtonGlow { alpha: 0.55; spread: 1.65 } }"},
};

// One engine and window for every sample, on the offscreen platform with the software renderer.
struct Stage {
    Stage() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        app = std::make_unique<QGuiApplication>(argc, argv);
        engine = std::make_unique<QQmlEngine>();
        nimbra::design::prepareEngine(*engine, nullptr);
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 600);
        window->show();
    }
    // Never destroyed: at exit Qt's own globals go first.
    static Stage& get() {
        static auto* stage = new Stage;
        return *stage;
    }
    int argc = 1;
    char name[16] = "bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

// This thread's CPU time: other programs on a busy machine do not count.
double threadCpuMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

void ComponentCreation(benchmark::State& state) {
    const Sample& sample = kComponents[state.range(0)];
    state.SetLabel(sample.name);
    Stage& stage = Stage::get();
    QQmlComponent component(stage.engine.get());
    component.setData(QByteArray("import QtQuick\nimport Nimbra.Design\n") + sample.qml, QUrl());
    if (!component.isReady()) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const double start = threadCpuMicroseconds();
        std::unique_ptr<QObject> made(component.create());
        auto* item = qobject_cast<QQuickItem*>(made.get());
        if (item) item->setParentItem(stage.window->contentItem());
        const double elapsed = threadCpuMicroseconds() - start;
        if (!item) {
            state.SkipWithError("the component made no item");
            return;
        }
        state.SetIterationTime(elapsed / 1e6);
        us.push_back(elapsed);
        made.reset();
        QCoreApplication::processEvents();
    }
    // The first includes what a later one finds cached (images, text layouts).
    state.counters["first_us"] = us.empty() ? 0 : us.front();
    state.counters["us"] = median(us);
}
BENCHMARK(ComponentCreation)
    ->DenseRange(0, int(std::size(kComponents)) - 1)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
