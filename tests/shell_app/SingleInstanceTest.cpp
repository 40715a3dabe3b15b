// One instance per user over real local sockets: the first listens and answers, a later one is
// answered or waits, a socket left behind is taken over, a folder that is not ours is not used.

#include "App/Shell/SingleInstance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QSignalSpy>

#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::shell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = SingleInstance::Role;
using nimbra::test::pumpUntil;

// Sends one line and returns the answer ("" when the connection closes without one).
QByteArray ask(const fs::path& socket, const QByteArray& line) {
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socket.string()));
    if (!pumpUntil([&] { return client.state() == QLocalSocket::ConnectedState; })) return "?";
    client.write(line);
    pumpUntil(
        [&] { return client.canReadLine() || client.state() == QLocalSocket::UnconnectedState; });
    return client.readLine();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    nimbra::test::TempDir dir;
    fs::path folder = dir.path / "instance";
};

TEST_F(SingleInstanceTest, TheFirstListensInAPrivateFolderAndAnswersOnlyAShowRequest) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), Role::Primary) << first.error();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    QSignalSpy shows(&first, &SingleInstance::showRequested);

    EXPECT_EQ(ask(first.socketPath(), "hello\n"), "");
    EXPECT_EQ(ask(first.socketPath(), QByteArray(200, 'x')), "");
    EXPECT_EQ(shows.count(), 0);
    EXPECT_EQ(ask(first.socketPath(), SingleInstance::showRequest), SingleInstance::shownAnswer);
    EXPECT_EQ(shows.count(), 1);
}

TEST_F(SingleInstanceTest, APeerThatSaysNothingOrHalfALineIsCutOff) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), Role::Primary) << first.error();
    QSignalSpy shows(&first, &SingleInstance::showRequested);

    QLocalSocket silent;
    QLocalSocket halfLine;
    for (QLocalSocket* peer : {&silent, &halfLine}) {
        peer->connectToServer(QString::fromStdString(first.socketPath().string()));
        ASSERT_TRUE(pumpUntil([&] { return peer->state() == QLocalSocket::ConnectedState; }));
    }
    halfLine.write("sho");
    // Held connections cost the running instance a descriptor each: they may not stay forever.
    EXPECT_TRUE(pumpUntil([&] {
        return silent.state() == QLocalSocket::UnconnectedState &&
               halfLine.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_EQ(shows.count(), 0);
    EXPECT_EQ(ask(first.socketPath(), SingleInstance::showRequest), SingleInstance::shownAnswer);
}

TEST_F(SingleInstanceTest, ALaterLaunchIsAnsweredOrWaitsForTheOneHoldingTheLock) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), Role::Primary);
    QSignalSpy shows(&first, &SingleInstance::showRequested);

    // The first answers from its event loop, which runs here while the later one waits.
    SingleInstance second(folder);
    std::atomic<int> role{-1};
    std::thread asking([&] { role = int(second.claim(10s)); });
    const bool answered = pumpUntil([&] { return role != -1; });
    asking.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(Role(role.load()), Role::Secondary);
    EXPECT_EQ(shows.count(), 1);

    // Its loop not running, the first cannot answer: the later one gives up.
    SingleInstance third(folder);
    EXPECT_EQ(third.claim(300ms), Role::Unanswered);
    EXPECT_NE(third.error().find("does not answer"), std::string::npos);
}

TEST_F(SingleInstanceTest, WhatAnEndedInstanceLeftIsTakenOver) {
    // A crashed instance: its lock file and a socket nobody listens on.
    ASSERT_TRUE(fs::create_directory(folder));
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder / SingleInstance::lockName).put('\n');
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / SingleInstance::socketName).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));

    {
        SingleInstance next(folder);
        ASSERT_EQ(next.claim(300ms), Role::Primary) << next.error();
        EXPECT_EQ(ask(next.socketPath(), SingleInstance::showRequest), SingleInstance::shownAnswer);
    }
    // One that ended in order is followed the same way.
    SingleInstance after(folder);
    EXPECT_EQ(after.claim(300ms), Role::Primary) << after.error();
}

TEST_F(SingleInstanceTest, AFolderThatIsNotOursAloneIsNotUsed) {
    const fs::path open = dir.path / "open";
    ASSERT_TRUE(fs::create_directory(open));
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path real = dir.path / "real";
    ASSERT_TRUE(fs::create_directory(real));
    fs::permissions(real, fs::perms::owner_all);
    const fs::path link = dir.path / "link";
    fs::create_directory_symlink(real, link);

    for (const auto& candidate : {open, link, dir.path / "missing" / "deeper"}) {
        SCOPED_TRACE(candidate.string());
        SingleInstance instance(candidate);
        EXPECT_EQ(instance.claim(300ms), Role::Unavailable);
        EXPECT_FALSE(instance.error().empty());
    }
    EXPECT_FALSE(fs::exists(real / SingleInstance::lockName));
    EXPECT_FALSE(fs::exists(open / SingleInstance::socketName));
}

TEST(SingleInstanceFolderTest, TheRuntimeFolderElseOneNamedForTheUser) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(SingleInstance::defaultFolder(), fs::path("/run/user/4242/eu.nimbra-vpn.mac.app"));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultFolder().filename(),
              "eu.nimbra-vpn.mac.app-" + std::to_string(::geteuid()));
    if (!saved.isNull()) qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
}  // namespace nimbra::shell::test
