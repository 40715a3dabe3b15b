// Closing the main window, the whole application put together in this process against the local
// service and a daemon stand-in that records what it is asked: with a tray the application keeps
// running; without one shown (a desktop with no tray host, or the setting hides the icon) it quits
// as the menu's Quit does, and the daemon is never asked to disconnect: the tunnel stays with it.
// Likewise a launch at login stays hidden only with a tray icon to bring the window back, waiting
// a few seconds for a tray host that comes late.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include "App/AppServices.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Shell/AppShell.hpp"
#include "App/Shell/MainWindowOpener.hpp"
#include "App/Shell/TrayIcon.hpp"
#include "App/UI/LaunchOptions.hpp"
#include "App/UI/ShellMenu.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/ScriptedDaemon.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::shell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A daemon on a socket of its own: every request's command is kept and answered as a running
// tunnel.
class RecordingDaemon {
public:
    explicit RecordingDaemon(std::string path)
        : daemon_(std::move(path), [](int fd, const std::string&) {
              nimbra::test::writeAllTo(
                  fd, "{\"ok\":true,\"running\":true,\"daemon_version\":\"0.1.18\"}\n");
          }) {}

    const std::string& path() const { return daemon_.path(); }
    std::vector<std::string> commands() {
        std::vector<std::string> commands;
        for (const auto& line : daemon_.requests()) {
            const auto request = nlohmann::json::parse(line, nullptr, false);
            commands.push_back(request.is_object() ? request.value("cmd", "") : line);
        }
        return commands;
    }

private:
    nimbra::test::ScriptedDaemon daemon_;
};

class MainWindowCloseTest : public nimbra::test::LocalServiceTest {
protected:
    MainWindowCloseTest() {
        // Each test is a process of its own: the application's folders are this test's.
        for (const char* name : {"home", "run", "data", "config", "cache"}) {
            fs::create_directory(dir.path / name);
            fs::permissions(dir.path / name, fs::perms::owner_all);
        }
        const auto set = [&](const char* variable, const char* name) {
            qputenv(variable, QByteArray::fromStdString((dir.path / name).string()));
        };
        set("HOME", "home");
        set("XDG_RUNTIME_DIR", "run");
        set("XDG_DATA_HOME", "data");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_CACHE_HOME", "cache");
        qputenv("NIMBRA_SERVICE", QByteArray::fromStdString(service->baseUrl()));
        // No desktop session: neither notifications nor the Secret Service are reached.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QByteArray::fromStdString("unix:path=" + (dir.path / "no-bus").string()));
    }

    // The application with its window shown; the user closes the window. Whether the event loop
    // then ended through Quit (true), or was still running a while later (false).
    bool quitsAfterClose(bool trayAvailable, bool iconSetting = true) {
        auto choice = vpn::DaemonChoice::from({{"--socket", daemon.path()}}, core::Clock::system());
        EXPECT_TRUE(choice);
        AppShell shell({.arguments = {QStringLiteral("NimbraVPN")}, .daemon = std::move(*choice)});
        shell.setTrayAvailable([&] { return trayAvailable; });
        shell.services().appSettings.setMenuBarExtra(iconSetting);
        shell.launch();
        QQuickWindow* window = shell.opener().window();
        EXPECT_TRUE(window && window->isVisible());
        QSignalSpy quits(&shell.menu(), &app::ShellMenu::quit);

        bool stillRunning = false;
        QTimer::singleShot(0, window, [window] { window->close(); });
        // The quit is queued behind the close: long before this the loop would have ended.
        QTimer::singleShot(1s, window, [&] {
            stillRunning = true;
            QCoreApplication::exit(3);
        });
        const int code = QCoreApplication::exec();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(code, stillRunning ? 3 : 0);
        EXPECT_EQ(quits.count(), stillRunning ? 0 : 1);
        return !stillRunning;
    }

    // Whether the application's log holds the line.
    static bool logged(AppShell& shell, const std::string& line) {
        const auto lines = shell.services().log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& written) { return written.ends_with(line); });
    }

    nimbra::test::TempDir dir;
    RecordingDaemon daemon{(dir.path / "daemon.sock").string()};
};

TEST_F(MainWindowCloseTest, WithoutATrayClosingQuitsLikeQuitAndLeavesTheTunnelUp) {
    EXPECT_TRUE(quitsAfterClose(false));
    // It learnt of the running tunnel, and left it so.
    const auto commands = daemon.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "status"), commands.end());
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "disconnect"), commands.end());
}

TEST_F(MainWindowCloseTest, WithATrayClosingOnlyHidesTheWindow) {
    EXPECT_FALSE(quitsAfterClose(true));
}

// A tray host is there but the user turned the icon off: no icon to come back through.
TEST_F(MainWindowCloseTest, WithTheIconTurnedOffClosingQuitsLikeQuit) {
    EXPECT_TRUE(quitsAfterClose(true, false));
    const auto commands = daemon.commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "disconnect"), commands.end());
}

// Started at login to stay hidden: only with a tray icon to come back through. A missing tray
// host may still come (the panel starts beside the application): the window waits hidden for it a
// few seconds, then shows. An icon the setting hides is not waited for.
TEST_F(MainWindowCloseTest, AHiddenLaunchShowsTheWindowWithoutATrayIcon) {
    struct Case {
        bool trayAvailable;
        bool iconSetting;
        bool shownAtOnce;
        bool shownAfterGrace;
        const char* line;
    };
    for (const auto& c : {
             Case{false, true, false, true, "no tray icon, window shown"},
             Case{true, false, true, true, "no tray icon, window shown"},
             Case{true, true, false, false, "window hidden"},
         }) {
        SCOPED_TRACE(std::to_string(c.trayAvailable) + "/" + std::to_string(c.iconSetting));
        core::ManualClock clock;
        auto choice = vpn::DaemonChoice::from({{"--socket", daemon.path()}}, core::Clock::system());
        ASSERT_TRUE(choice);
        AppShell shell({.arguments = {QStringLiteral("NimbraVPN"), QStringLiteral("--hidden")},
                        .daemon = std::move(*choice)});
        shell.setTrayAvailable([&] { return c.trayAvailable; });
        shell.setLaunchClock(clock);
        shell.services().appSettings.setMenuBarExtra(c.iconSetting);
        QSignalSpy hidden(&shell, &AppShell::startedHidden);
        EXPECT_EQ(shell.launch(), c.shownAtOnce);
        const auto shown = [&] {
            QQuickWindow* window = shell.opener().window();
            return window && window->isVisible();
        };
        EXPECT_EQ(shown(), c.shownAtOnce);
        clock.advance(app::LaunchOptions::trayGrace - app::LaunchOptions::trayPoll);
        EXPECT_EQ(shown(), c.shownAtOnce) << "still waiting";
        clock.advance(app::LaunchOptions::trayPoll);
        EXPECT_EQ(shown(), c.shownAfterGrace);
        EXPECT_EQ(hidden.count(), c.shownAfterGrace ? 0 : 1);
        EXPECT_TRUE(logged(shell, std::string("launch: started at login — ") + c.line));
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

// The window brought forward (a second launch, a notification) while the launch waits for a tray:
// shown at once, the wait over, and the log says why.
TEST_F(MainWindowCloseTest, OpeningTheWindowDuringTheTrayWaitEndsIt) {
    core::ManualClock clock;
    auto choice = vpn::DaemonChoice::from({{"--socket", daemon.path()}}, core::Clock::system());
    ASSERT_TRUE(choice);
    AppShell shell({.arguments = {QStringLiteral("NimbraVPN"), QStringLiteral("--hidden")},
                    .daemon = std::move(*choice)});
    shell.setTrayAvailable([] { return false; });
    shell.setLaunchClock(clock);
    EXPECT_FALSE(shell.launch());
    clock.advance(app::LaunchOptions::trayPoll);
    shell.showMainWindow();
    EXPECT_TRUE(shell.opener().window() && shell.opener().window()->isVisible());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(logged(shell, "launch: started at login — window shown on request"));
    clock.advance(app::LaunchOptions::trayGrace);
    EXPECT_FALSE(logged(shell, "launch: started at login — no tray icon, window shown"));
}

// A StatusNotifier watcher as a panel brings one, on a connection of its own: gives `answer` when
// asked whether a tray host registered. It answers on a thread of its own, as a panel would from
// its process.
class FakeTrayWatcher final : public QDBusVirtualObject {
public:
    explicit FakeTrayWatcher(QVariant answer) : answer_(std::move(answer)) {
        thread_.start();
        moveToThread(&thread_);
    }
    ~FakeTrayWatcher() override {
        if (bus_) {
            bus_->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            bus_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            QDBusConnection::disconnectFromBus(bus_->name());
        }
        thread_.quit();
        thread_.wait();
    }

    bool registerOn(const QString& address) {
        bus_.emplace(QDBusConnection::connectToBus(address, QStringLiteral("fake-tray-watcher")));
        return bus_->isConnected() &&
               bus_->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
               bus_->registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Get") ||
            message.arguments().value(1).toString() !=
                QLatin1String("IsStatusNotifierHostRegistered"))
            return false;
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(answer_))));
    }

private:
    QVariant answer_;
    QThread thread_;
    std::optional<QDBusConnection> bus_;
};

// A login launch waits for a tray host on a session bus of its own (a dbus-daemon that starts no
// services), with Qt's own check counted: Qt asks the bus only once per run and keeps its answer,
// so it is not asked before the bus has a host, or the wait is over.
class TrayHostWaitTest : public MainWindowCloseTest {
protected:
    void SetUp() override {
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({QStringLiteral("--config-file=" NIMBRA_SOURCE_DIR
                                         "/tests/notifications/session-bus.conf"),
                          QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        bus.start();
        // The address is printed once it listens.
        if (!bus.waitForStarted() || !bus.waitForReadyRead(10000))
            GTEST_SKIP() << "no D-Bus session bus can be started here";
        address = QString::fromLatin1(bus.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLatin1());
    }
    void TearDown() override {
        if (bus.state() == QProcess::NotRunning) return;
        bus.terminate();
        bus.waitForFinished();
    }

    QProcess bus;
    QString address;
};

TEST_F(TrayHostWaitTest, AskingTheBusFirstLetsALateTrayHostBeSeen) {
    struct Case {
        const char* name;
        // What a watcher registered one second in answers; without one, no watcher at all.
        std::optional<QVariant> answer;
        bool hidden;
        const char* line;
    };
    for (const auto& c : {
             Case{"a host registers one second in", QVariant(true), true, "window hidden"},
             Case{"a watcher without a host", QVariant(false), false, "no tray icon, window shown"},
             Case{"a watcher answering a text", QVariant(QStringLiteral("no")), false,
                  "no tray icon, window shown"},
             Case{"no watcher", std::nullopt, false, "no tray icon, window shown"},
         }) {
        SCOPED_TRACE(c.name);
        core::ManualClock clock;
        const auto start = clock.now();
        auto choice = vpn::DaemonChoice::from({{"--socket", daemon.path()}}, core::Clock::system());
        ASSERT_TRUE(choice);
        AppShell shell({.arguments = {QStringLiteral("NimbraVPN"), QStringLiteral("--hidden")},
                        .daemon = std::move(*choice)});
        std::optional<FakeTrayWatcher> watcher;
        const bool hostThere =
            c.answer && c.answer->typeId() == QMetaType::Bool && c.answer->toBool();
        // Qt's answer as it would be: a host if the watcher has one. When it was first asked.
        std::optional<std::chrono::milliseconds> qtAskedAt;
        int qtAsks = 0;
        shell.setTrayAvailable([&] {
            ++qtAsks;
            if (!qtAskedAt)
                qtAskedAt =
                    std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
            return watcher && hostThere;
        });
        shell.setLaunchClock(clock);
        QSignalSpy hidden(&shell, &AppShell::startedHidden);
        const auto shown = [&] {
            QQuickWindow* window = shell.opener().window();
            return window && window->isVisible();
        };
        // The bus is asked without blocking: its answer comes on the event loop, after which the
        // wait polls again (a timer on the clock) or has settled.
        const auto answered = [&] {
            return nimbra::test::pumpUntil(
                [&] { return clock.pendingTimers() > 0 || hidden.count() > 0 || shown(); });
        };
        const auto poll = [&] {
            clock.advance(app::LaunchOptions::trayPoll);
            return answered();
        };
        EXPECT_FALSE(shell.launch());
        ASSERT_TRUE(answered());
        while (clock.now() - start < 1s) ASSERT_TRUE(poll());
        EXPECT_EQ(qtAsks, 0) << "Qt asked with no host on the bus";
        if (c.answer) {
            watcher.emplace(*c.answer);
            ASSERT_TRUE(watcher->registerOn(address));
        }
        ASSERT_TRUE(poll());
        EXPECT_EQ(hidden.count(), c.hidden ? 1 : 0) << "settled as soon as the host is there";
        if (!c.hidden) {
            EXPECT_EQ(qtAsks, 0);
        }
        while (!shown() && hidden.count() == 0) ASSERT_TRUE(poll());
        EXPECT_EQ(hidden.count(), c.hidden ? 1 : 0);
        EXPECT_EQ(shown(), !c.hidden);
        EXPECT_TRUE(logged(shell, std::string("launch: started at login — ") + c.line));
        ASSERT_TRUE(qtAskedAt);
        EXPECT_EQ(*qtAskedAt,
                  c.hidden ? 1s + app::LaunchOptions::trayPoll : app::LaunchOptions::trayGrace)
            << "Qt is asked once the bus has a host, or at the end of the wait";
        if (c.hidden) {
            EXPECT_TRUE(shell.tray().tray().isVisible()) << "the icon is there to bring it back";
        }
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

// A normal launch shows its window whatever the tray: neither the bus nor Qt is asked for one
// before the first frame (the tray icon, made after it, asks), even with a host on the bus.
TEST_F(TrayHostWaitTest, ANormalLaunchLeavesTheTrayUnaskedBeforeItsFirstFrame) {
    FakeTrayWatcher watcher(QVariant(true));
    ASSERT_TRUE(watcher.registerOn(address));
    auto choice = vpn::DaemonChoice::from({{"--socket", daemon.path()}}, core::Clock::system());
    ASSERT_TRUE(choice);
    AppShell shell({.arguments = {QStringLiteral("NimbraVPN")}, .daemon = std::move(*choice)});
    int qtAsks = 0;
    shell.setTrayAvailable([&] {
        ++qtAsks;
        return true;
    });
    EXPECT_TRUE(shell.launch());
    EXPECT_EQ(qtAsks, 0);
    QQuickWindow* window = shell.opener().window();
    EXPECT_TRUE(window && window->isVisible());
}

}  // namespace
}  // namespace nimbra::shell::test
