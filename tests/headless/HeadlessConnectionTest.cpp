// The connection commands of nimbra-headless end to end: the real program, one process per step,
// against the local service and a development daemon with the stand-in engine in a network and
// mount namespace of its own, which each step leaves running for the next to take over.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
    int code = -1;
    std::string output;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Where `first` occurs before `then` in `text`.
bool inOrder(const std::string& text, const std::string& first, const std::string& then) {
    const auto a = text.find(first);
    return a != std::string::npos && text.find(then, a) != std::string::npos;
}

class HeadlessConnection : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the daemon runs in a private network and mount namespace";
        if (!std::getenv("NIMBRA_PRIVATE_KEYRING"))
            GTEST_SKIP() << "needs the private Secret Service of run-with-keyring.sh (the tool "
                            "keeps its tokens there)";
        ensureApp();
        service.start();
        fs::create_directories(runDir);
        // An engine of this test's own: a daemon ends every engine running from its engine path.
        fs::copy_file(NIMBRA_FAKE_SINGBOX_BIN, engine);
    }

    void TearDown() override {
        // The kept daemon: SIGTERM ends its engine and lifts what it set up.
        std::ifstream in(runDir / "daemon.pid");
        pid_t pid = 0;
        if (!(in >> pid) || pid <= 0) return;
        const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
        std::error_code ec;
        if (fs::read_symlink(exe, ec) != fs::canonical(NIMBRA_DAEMON_BIN, ec)) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && fs::exists(exe, ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // One run of the tool through the development daemon (not for sign-in).
    Outcome headless(std::vector<std::string> args, bool throughDaemon = true) {
        QStringList arguments;
        if (throughDaemon)
            arguments << "--dev-daemon" << NIMBRA_DAEMON_BIN << "--engine"
                      << QString::fromStdString(engine.string()) << "--run-dir"
                      << QString::fromStdString(runDir.string());
        for (const auto& arg : args) arguments << QString::fromStdString(arg);
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NIMBRA_SERVICE", QString::fromStdString(service.baseUrl()));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(NIMBRA_HEADLESS_BIN, arguments);
        Outcome run;
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.code = process.exitCode();
        }
        run.output = process.readAll().toStdString();
        return run;
    }

    std::string daemonLog() const { return readFile(runDir / "work" / "daemon.log"); }

    json engineConfig() const {
        return json::parse(readFile(runDir / "work" / "config.json"), nullptr, false);
    }

    std::size_t echoLookups() const {
        std::size_t n = 0;
        for (const auto role : {"echo-1", "echo-2", "echo-3"})
            for (const auto& request : service.requests(role)) n += request.method == "GET";
        return n;
    }

    // The selectable servers of the demo account's subscription: all but the locked ones.
    static std::set<std::string> selectableServers() {
        const auto account =
            json::parse(readFile(devservice::DevService::defaultDataDir() / "account-eu.json"));
        std::set<std::string> ids;
        for (const auto& server : account["subscription"]["servers"])
            if (!server.value("locked", false)) ids.insert(server["id"].get<std::string>());
        return ids;
    }

    TempDir dir;
    fs::path runDir = dir.path / "run";
    fs::path engine = dir.path / "sing-box";
    devservice::DevService service{devservice::DevService::Options{}};
};

TEST_F(HeadlessConnection, ConnectSwitchSetDnsAndDisconnectAcrossProcesses) {
    const auto signIn = headless({"sign-in", "--demo"}, false);
    ASSERT_EQ(signIn.code, 0) << signIn.output;
    const std::string exitAddress =
        json::parse(readFile(devservice::DevService::defaultDataDir() / "client.json"))["ip"];

    // Connect: one daemon "connect" carrying every selectable server, then the exit address.
    const auto connect = headless({"connect"});
    ASSERT_EQ(connect.code, 0) << connect.output;
    EXPECT_NE(connect.output.find("journal  connecting Automatic"), std::string::npos)
        << connect.output;
    EXPECT_NE(connect.output.find("connection:       connected"), std::string::npos);
    EXPECT_NE(connect.output.find("exit address:     " + exitAddress), std::string::npos);
    EXPECT_NE(connect.output.find("journal  connected "), std::string::npos) << connect.output;
    // A plain connect switches nothing.
    EXPECT_EQ(connect.output.find("switching:"), std::string::npos) << connect.output;
    EXPECT_GT(echoLookups(), 0u);
    EXPECT_EQ(count(daemonLog(), "UTC  connect timing:"), 1u) << daemonLog();
    const json config = engineConfig();
    ASSERT_TRUE(config.is_object());
    // The automatic choice's group lists the servers.
    std::set<std::string> automatic;
    for (const auto& outbound : config["outbounds"])
        if (outbound.value("tag", "") == "auto")
            for (const auto& tag : outbound["outbounds"]) automatic.insert(tag.get<std::string>());
    EXPECT_EQ(automatic, selectableServers());

    // A new process takes the running tunnel over and switches: the daemon stops the engine
    // and connects again, with the switching flag raised over both.
    const auto select = headless({"select-server", "se-sto-1"});
    ASSERT_EQ(select.code, 0) << select.output;
    EXPECT_TRUE(inOrder(select.output, "switching: on", "connection: disconnecting"))
        << select.output;
    EXPECT_TRUE(inOrder(select.output, "connection: disconnecting", "connection: connected"));
    EXPECT_TRUE(inOrder(select.output, "connection: connected", "switching: off"));
    EXPECT_EQ(count(select.output, "switching: on"), 1u) << select.output;
    EXPECT_EQ(count(select.output, "switching: off"), 1u) << select.output;
    EXPECT_NE(select.output.find("journal  connecting Sweden"), std::string::npos);
    EXPECT_NE(select.output.find("server choice:    se-sto-1"), std::string::npos);
    const std::string switched = daemonLog();
    EXPECT_EQ(count(switched, "UTC  connect timing:"), 2u) << switched;
    EXPECT_TRUE(inOrder(switched, "UTC  connect timing:", "stopping sing-box"));
    EXPECT_TRUE(inOrder(switched, "stopping sing-box", "UTC  connect timing:"));
    EXPECT_EQ(count(switched, "connect while running"), 0u);

    // The default resolver with nothing stored changes nothing: the tunnel is left alone.
    const auto dns = headless({"set-dns", "google-doh"});
    ASSERT_EQ(dns.code, 0) << dns.output;
    EXPECT_EQ(dns.output.find("switching: on"), std::string::npos) << dns.output;
    EXPECT_NE(dns.output.find("connection:       connected"), std::string::npos);
    const std::string afterDns = daemonLog();
    EXPECT_EQ(count(afterDns, "UTC  connect timing:"), 2u) << dns.output << afterDns;
    EXPECT_EQ(count(afterDns, "stopping sing-box"), count(switched, "stopping sing-box"));

    const auto disconnect = headless({"disconnect"});
    ASSERT_EQ(disconnect.code, 0) << disconnect.output;
    EXPECT_NE(disconnect.output.find("journal  disconnected"), std::string::npos);
    EXPECT_NE(disconnect.output.find("connection:       disconnected"), std::string::npos);
    const auto status = protocol::exchange({{protocol::key::cmd, protocol::cmd::status}},
                                           (runDir / protocol::socketFileName).string(), 10.0);
    ASSERT_TRUE(status.delivered());
    EXPECT_FALSE(status.reply.value(protocol::key::running, true));

    // Nothing left to stop; and without a tunnel there is no exit address.
    const auto again = headless({"disconnect"});
    EXPECT_EQ(again.code, 0) << again.output;
    EXPECT_NE(again.output.find("not connected"), std::string::npos);
    const auto ip = headless({"ip"});
    EXPECT_NE(ip.code, 0) << ip.output;
}

}  // namespace
}  // namespace nimbra::test
