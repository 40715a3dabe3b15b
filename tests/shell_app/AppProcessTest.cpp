// The real NimbraVPN as child processes on the offscreen platform against the local service, each
// with a home, runtime folder and settings of the test's own: one instance per user, starting
// hidden at login, the orderly quit on SIGTERM, and a picture of the main window.

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include "App/Data/Stores/SettingsStore.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::shell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One running NimbraVPN and what it has printed so far.
class App {
public:
    App(const QProcessEnvironment& environment, const QStringList& arguments) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(NIMBRA_APP_BIN, arguments);
    }
    ~App() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished();
    }

    // Waits until the program has printed `line`, counting only lines after the ones seen so far.
    bool waitFor(const QByteArray& line, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            output_ += process_.readAllStandardOutput();
            const qsizetype end = output_.indexOf('\n', consumed_);
            if (end >= 0) {
                const QByteArray next = output_.mid(consumed_, end - consumed_);
                consumed_ = end + 1;
                if (next == line) return true;
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline ||
                process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
        }
    }
    // The exit code of an ordinary end; nothing when it crashed or did not end in time.
    std::optional<int> finished(std::chrono::milliseconds limit = 30s) {
        if (!process_.waitForFinished(int(limit.count()))) return std::nullopt;
        output_ += process_.readAllStandardOutput();
        if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
        return process_.exitCode();
    }
    // SIGTERM, then the exit code.
    std::optional<int> terminated() {
        process_.terminate();
        return finished();
    }
    QByteArray output() {
        output_ += process_.readAllStandardOutput();
        return output_;
    }
    QByteArray errors() { return process_.readAllStandardError(); }

private:
    QProcess process_;
    QByteArray output_;
    qsizetype consumed_ = 0;
};

class AppProcessTest : public nimbra::test::LocalServiceTest {
protected:
    AppProcessTest() {
        for (const char* name : {"home", "run", "data", "config", "cache"}) {
            fs::create_directory(dir.path / name);
            fs::permissions(dir.path / name, fs::perms::owner_all);
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment out = QProcessEnvironment::systemEnvironment();
        const auto path = [&](const char* name) {
            return QString::fromStdString((dir.path / name).string());
        };
        out.insert("HOME", path("home"));
        out.insert("XDG_RUNTIME_DIR", path("run"));
        out.insert("XDG_DATA_HOME", path("data"));
        out.insert("XDG_CONFIG_HOME", path("config"));
        out.insert("XDG_CACHE_HOME", path("cache"));
        out.insert("NIMBRA_SERVICE", QString::fromStdString(service->baseUrl()));
        out.insert("QT_QPA_PLATFORM", "offscreen");
        // No desktop session: neither notifications nor the Secret Service are reached.
        out.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus"));
        out.remove("DISPLAY");
        out.remove("WAYLAND_DISPLAY");
        return out;
    }

    std::unique_ptr<App> launch(QStringList arguments = {},
                                std::optional<QProcessEnvironment> env = std::nullopt) {
        // No daemon: the application only asks it for a running tunnel at start.
        arguments << "--socket" << QString::fromStdString((dir.path / "no-daemon.sock").string());
        return std::make_unique<App>(env.value_or(environment()), arguments);
    }

    data::SettingsStore settings() const {
        return data::SettingsStore(QString::fromStdString(
            (dir.path / "config" / "eu.nimbra-vpn.mac" / "eu.nimbra-vpn.mac.conf").string()));
    }

    nimbra::test::TempDir dir;
};

// Arguments it cannot read end it with its usage before anything starts.
TEST_F(AppProcessTest, UnreadableArgumentsEndWithTheUsage) {
    const std::vector<QStringList> cases{
        {"--socket"},                     // followed by an option, not a path
        {"--dev-daemon", "--hidden"},     // an option is no value
        {"--socket", "/tmp/other.sock"},  // given twice
        {"--screenshot"},                 // no file: the next argument is an option
        {"--screenshot", "/tmp/a.png", "--screenshot", "/tmp/b.png"},  // given twice
        {"--first-frame", "--screenshot", "/tmp/a.png"},               // one or the other
        {"--home-frame", "--first-frame"},                             // one probe
        {"--screenshot", ""},                                          // an empty file name
        {"--unknown"},
    };
    for (const auto& arguments : cases) {
        const QStringList all = QStringList(arguments) << "--socket"
                                                       << "/tmp/nimbra-none.sock";
        App app(environment(), all);
        EXPECT_EQ(app.finished(), 2) << all.join(' ').toStdString();
        EXPECT_TRUE(app.errors().contains("usage: NimbraVPN")) << all.join(' ').toStdString();
    }
}

TEST_F(AppProcessTest, ALaterLaunchShowsTheRunningWindowAndEnds) {
    auto first = launch();
    ASSERT_TRUE(first->waitFor("window: shown"))
        << first->output().toStdString() << first->errors().toStdString();

    auto second = launch();
    EXPECT_EQ(second->finished(), 0) << second->errors().toStdString();
    EXPECT_FALSE(second->output().contains("window:")) << second->output().toStdString();
    EXPECT_TRUE(first->waitFor("window: shown"));

    // Once more, now that the window is up.
    EXPECT_EQ(launch()->finished(), 0);
    EXPECT_TRUE(first->waitFor("window: shown"));

    // SIGTERM quits in order; the next launch is the one instance again.
    EXPECT_EQ(first->terminated(), 0) << first->errors().toStdString();
    auto third = launch();
    EXPECT_TRUE(third->waitFor("window: shown")) << third->errors().toStdString();
    EXPECT_EQ(third->terminated(), 0);
}

// The offscreen platform has no tray host: a login launch that would start hidden shows the
// window, since nothing else could bring it back (the hidden start with a tray is the shell's
// own test).
TEST_F(AppProcessTest, WithoutATrayHostEveryLaunchShowsTheWindow) {
    struct Case {
        bool atLogin;
        std::optional<bool> startHidden;
        const char* expected;
    };
    const std::vector<Case> cases{
        {false, std::nullopt, "window: shown"}, {false, true, "window: shown"},
        {true, std::nullopt, "window: shown"},  {true, true, "window: shown"},
        {true, false, "window: shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.atLogin ? "--hidden" : "by hand") + ", start_hidden " +
                     (c.startHidden ? (*c.startHidden ? "true" : "false") : "absent"));
        auto store = settings();
        if (c.startHidden)
            store.setBool("start_hidden", *c.startHidden);
        else
            store.remove("start_hidden");
        auto app = launch(c.atLogin ? QStringList{"--hidden"} : QStringList{});
        EXPECT_TRUE(app->waitFor(c.expected)) << app->output().toStdString();
        EXPECT_EQ(app->terminated(), 0);
    }
}

// Under the leak checker (a sanitized build), a run that has drawn its window leaves none of its
// pictures behind: the scene graph kept the icons' textures past the last frame. (A request still
// under way at the end keeps its coroutine's frame; that is not this test's matter.)
TEST_F(AppProcessTest, AnEndAfterTheFirstFrameLeavesNoPictureBehind) {
    QProcessEnvironment env = environment();
    env.insert("ASAN_OPTIONS", "detect_leaks=1:new_delete_type_mismatch=0:log_path=" +
                                   QString::fromStdString((dir.path / "asan").string()));
    auto app = launch({"--first-frame"}, env);
    ASSERT_TRUE(app->finished().has_value()) << app->errors().toStdString();
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        QFile report(QString::fromStdString(entry.path().string()));
        if (entry.path().filename().string().rfind("asan", 0) != 0 ||
            !report.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = report.readAll();
        for (const char* picture : {"QSGTexture", "QQuickPixmap", "QImageData"})
            EXPECT_FALSE(text.contains(picture)) << text.left(6000).toStdString();
    }
}

TEST_F(AppProcessTest, TheMainWindowOpensAtItsDefaultSize) {
    const QString picture = QCoreApplication::applicationDirPath() + "/shell-app-main-window.png";
    QFile::remove(picture);
    auto app = launch({"--screenshot", picture});
    ASSERT_EQ(app->finished(), 0) << app->errors().toStdString();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(820, 700));
}

}  // namespace
}  // namespace nimbra::shell::test
