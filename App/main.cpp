// NimbraVPN: the desktop application.
//
//   NimbraVPN [--hidden] [--socket PATH | --dev-daemon BIN --engine BIN --run-dir DIR]
//             [--first-frame | --home-frame | --screenshot FILE]
//     --hidden       started at login (the autostart entry): the window stays hidden unless the
//                    setting "start_hidden" is false; the tray menu is there
//     --socket, --dev-daemon …  the daemon to use, as for nimbra-headless
//     --first-frame  prints "first-frame" once the window has drawn its first frame, then quits
//                    (the start-up benchmark)
//     --home-frame   the same once a drawn frame holds the home screen (the signed-in start's
//                    benchmark): prints "home-frame"
//     --screenshot FILE  renders offscreen, saves the window's picture once it has settled, quits
//   A second launch brings the running instance's window forward and exits 0. Prints
//   "window: shown" whenever the window is brought forward, "window: hidden" after a hidden launch
//   (with neither probe).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "App/AppServices.hpp"
#include "App/Data/DirectionRelaunch.hpp"
#include "App/Shell/AppShell.hpp"
#include "App/Shell/FrameProbes.hpp"
#include "App/Shell/MainWindowOpener.hpp"
#include "App/Shell/QuitSignals.hpp"
#include "App/Shell/SingleInstance.hpp"
#include "App/Shell/TextureAtlas.hpp"

namespace {

using namespace nimbra;

int usage() {
    std::fprintf(stderr,
                 "usage: NimbraVPN [--hidden] [--socket PATH | --dev-daemon BIN --engine BIN "
                 "--run-dir DIR] [--first-frame | --home-frame | --screenshot FILE]\n");
    return 2;
}

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

// The window's picture once start-up has settled; then the application quits.
void screenshotLater(shell::AppShell& shell, const std::string& file, int& code) {
    QTimer::singleShot(std::chrono::milliseconds(1500), [&shell, file, &code] {
        QQuickWindow* window = shell.opener().window();
        const QImage image = window ? window->grabWindow() : QImage();
        if (image.isNull() || !image.save(QString::fromStdString(file))) {
            std::fprintf(stderr, "NimbraVPN: could not write %s\n", file.c_str());
            code = 1;
        }
        QCoreApplication::quit();
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    // A restart for a new writing direction starts us before the old instance has quit.
    data::DirectionRelaunch::waitForPreviousInstance(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Offscreen there is no GPU to draw with.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    shell::limitTextureAtlas();

    // The embedded pages' engine, loaded with the first page, shares the window's contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setOrganizationDomain(QStringLiteral("nimbra-vpn.eu"));
    QApplication::setApplicationName(QStringLiteral("NimbraVPN"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nimbra VPN"));
    QApplication::setDesktopFileName(QStringLiteral("nimbra-vpn"));
    // Closing the window keeps the application and its tray menu running.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt has taken its own options away by now.
    const QStringList arguments = QCoreApplication::arguments();
    std::map<std::string, std::string> daemonOptions;
    bool firstFrame = false;
    bool homeFrame = false;
    std::string screenshot;
    // An option's value is the next argument unless that is an option itself: "--socket --hidden"
    // names no socket, nor does "--socket ''".
    const auto valueAfter = [&](qsizetype& i) -> std::optional<std::string> {
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty() ||
            arguments[i + 1].startsWith(QLatin1String("--")))
            return std::nullopt;
        return arguments[++i].toStdString();
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string arg = arguments[i].toStdString();
        if (arg == "--hidden") continue;
        if (arg == "--first-frame") {
            firstFrame = true;
        } else if (arg == "--home-frame") {
            homeFrame = true;
        } else if (arg == "--screenshot") {
            const auto file = valueAfter(i);
            if (!file || !screenshot.empty()) return usage();
            screenshot = *file;
        } else if (vpn::DaemonChoice::isOption(arg)) {
            const auto value = valueAfter(i);
            // Given twice, which one was meant is unclear.
            if (!value || !daemonOptions.emplace(arg, *value).second) return usage();
        } else {
            return usage();
        }
    }
    // The two end the run differently: one of them.
    if (int(firstFrame) + int(homeFrame) + int(!screenshot.empty()) > 1) return usage();

    shell::SingleInstance instance(shell::SingleInstance::defaultFolder());
    switch (instance.claim()) {
        case shell::SingleInstance::Role::Primary:
            // The one instance, though later launches may not reach it.
            if (!instance.error().empty())
                std::fprintf(stderr, "NimbraVPN: %s\n", instance.error().c_str());
            break;
        case shell::SingleInstance::Role::Secondary:
            return 0;
        case shell::SingleInstance::Role::Unanswered:
            std::fprintf(stderr, "NimbraVPN: %s\n", instance.error().c_str());
            return 1;
        case shell::SingleInstance::Role::Unavailable:
            std::fprintf(stderr, "NimbraVPN: %s; running without the one-instance check\n",
                         instance.error().c_str());
            break;
    }

    auto daemon = vpn::DaemonChoice::from(daemonOptions, core::Clock::system());
    if (!daemon) {
        std::fprintf(stderr, "NimbraVPN: %s\n", daemon.error().c_str());
        return usage();
    }

    shell::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &shell::QuitSignals::quitRequested, &application,
                     &QCoreApplication::quit);

    shell::AppShell shell({arguments, std::move(*daemon)});
    // The benchmarks read their probe's line as the first line.
    if (!firstFrame && !homeFrame)
        QObject::connect(&shell.opener(), &shell::MainWindowOpener::shown,
                         [] { say("window: shown"); });
    QObject::connect(&instance, &shell::SingleInstance::showRequested, &shell,
                     &shell::AppShell::showMainWindow);
    if (!shell.opener().window()) return 1;

    int code = 0;
    if (firstFrame || homeFrame || !screenshot.empty()) {
        if (firstFrame) nimbra::shell::quitAtFirstFrame(*shell.opener().window());
        if (homeFrame) nimbra::shell::quitAtHomeFrame(*shell.opener().window());
        if (!screenshot.empty()) screenshotLater(shell, screenshot, code);
        // Shown even when the launch would start hidden.
        if (!shell.launch()) shell.showMainWindow();
    } else {
        // At once, or a few seconds later when the tray host comes after the application.
        QObject::connect(&shell, &shell::AppShell::startedHidden, [] { say("window: hidden"); });
        shell.launch();
    }
    // A signal handled in events processed during the start (before the loop) was lost to
    // quit(): the loop is not started at all.
    if (quitSignals.requested()) return 0;
    const int exitCode = application.exec();
    return code != 0 ? code : exitCode;
}
