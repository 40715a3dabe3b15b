/*
 * Checks how a support report is collected from the app's stores and the daemon, and what finally
 * reaches the reader. The first test gathers in-process from a scripted daemon and compares the
 * separate parts, where paths and addresses still appear as they were logged. The second seeds
 * settings and an event in a temporary home, runs the export program, then opens its file with the
 * recipient's key. There the address and host name of the event must be gone.
 */
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/SettingsStore.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/SupportGather.hpp"
#include "tests/fakes/InMemoryVpnServices.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/ScriptedDaemon.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/support/SupportLogTools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace nimbra::vpn {
namespace {

using namespace data::support_test;

// The daemon's answers by command: a status, each engine log, its own details.
void answerSupportRequests(int fd, const std::string& request) {
    // Flags are read with a default of false because requests leave some out: the one for the
    // daemon's own log carries no `previous`. A log request with neither flag set gets the current
    // engine log.
    const Json asked = Json::parse(request);
    Json reply;
    if (asked["cmd"] == "status") {
        reply = {{"running", true}, {"daemon_version", "1.9"}, {"singbox_version", "1.8.0"}};
    } else if (asked.value("daemon", false)) {
        reply = {{"lines", {"daemon saw 198.51.100.4"}}};
    } else if (asked.value("previous", false)) {
        // An explicit array, since empty braces would not produce an empty JSON list.
        reply = {{"lines", Json::array()}};
    } else {
        reply = {{"lines", {"engine to node.example.net"}}};
    }
    test::writeAllTo(fd, reply.dump() + "\n");
}

TEST(SupportGatherTest, CollectsStoresAndDaemonAnswers) {
    test::ensureApp();
    test::InMemoryVpnServices stores;
    const test::TempDir dir;
    test::ScriptedDaemon daemon((dir.path / "d.sock").string(), answerSupportRequests);
    auto settingsStore = std::make_shared<data::InMemoryKeyValueStore>();
    app::AppSettings settings(settingsStore);
    settings.setDnsResolverId("yandex-dou");
    data::DeviceIdentity identity(*settingsStore, dir.path / "machine-id");
    stores.log.write("opened /home/jane/Downloads");
    stores.errors.post("engine", std::string("exit 1 at 203.0.113.9"));

    SupportGather::Sources sources{
        SupportGather::Daemon::of(std::make_shared<DaemonClient>(daemon.path())),
        stores.log,
        stores.events,
        stores.texts,
        &stores.errors,
        settings,
        identity,
        "ru",
        "Frankfurt [vless]",
        "2.4.1"};
    // Replaces the system's address source with an empty one, so the report does not depend on the
    // network interfaces of the machine running the test. It has to happen before `sources` is
    // moved into the call below.
    sources.system.addresses = [] { return std::vector<data::SupportReport::System::Address>{}; };
    const auto parts = test::run(SupportGather::parts(std::move(sources)));

    EXPECT_EQ(parts.report.at(1).substr(0, 11), "Device ID: ");
    // The label takes 11 characters and the next 8 belong to the identifier, which is left
    // unchecked; the comparison resumes at position 19.
    EXPECT_EQ(parts.report.at(1).substr(19), " · site: ru");
    EXPECT_EQ(parts.report.at(2),
              "Server: Frankfurt [vless] · Kill Switch: off · DNS: Yandex · DoU");
    EXPECT_EQ(parts.report.at(3), "Daemon: 1.9, sing-box 1.8.0, tunnel: up");
    EXPECT_EQ(parts.dnsLine, "dns backup address: none for this provider");
    ASSERT_EQ(parts.appLog.size(), 1U);
    // Searched for and not compared whole, as the log line may hold more than the message. The
    // home path is still unaltered at this stage.
    EXPECT_NE(parts.appLog[0].find("opened /home/jane/Downloads"), std::string::npos);
    EXPECT_EQ(parts.lastError, "exit 1 at 203.0.113.9");
    EXPECT_TRUE(parts.enginePrevious.empty());
    EXPECT_EQ(parts.engineCurrent, (std::vector<std::string>{"engine to node.example.net"}));
    EXPECT_EQ(parts.daemon, (std::vector<std::string>{"daemon saw 198.51.100.4"}));

    std::vector<Json> requests;
    for (const auto& request : daemon.requests()) requests.push_back(Json::parse(request));
    // Pins the number, order and content of the requests: status first, then the previous engine
    // log before the current one, then the daemon's with its smaller limit. Parsed objects are
    // compared, so key order does not matter.
    EXPECT_EQ(requests, (std::vector<Json>{
                            {{"cmd", "status"}},
                            {{"cmd", "log"}, {"lines", 1000}, {"previous", true}},
                            {{"cmd", "log"}, {"lines", 1000}, {"previous", false}},
                            {{"cmd", "log"}, {"lines", 100}, {"daemon", true}},
                        }));
}

// The tool's export reads the user's own stores: a home of the test's making, no session bus
// (so no keyring of the machine's), and a resolver whose report line needs no network.
TEST(SupportGatherTest, ToolExportIsAFileTheReaderOpens) {
    const test::TempDir home;
    const TestRecipient recipient = newRecipient();
    const auto config = home.path / "config";
    std::filesystem::create_directories(config);
    std::vector<std::pair<const char*, std::string>> environment{
        {"HOME", home.path.string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"XDG_DATA_HOME", (home.path / "data").string()},
        {"XDG_RUNTIME_DIR", home.path.string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path / "no-bus").string()}};
    // An empty optional means the variable was unset, which differs from set to an empty string
    // and decides between `setenv` and `unsetenv` later.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const auto& [name, value] : environment) {
        const char* before = std::getenv(name);
        // The old value is copied before `setenv`, which may invalidate the pointer returned by
        // `getenv`.
        saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    {
        // The path is looked up after the environment was changed, so it lands in the temporary
        // home. Both stores are destroyed at the end of the block, before the program runs.
        data::SettingsStore store(data::SettingsStore::standardPath());
        store.setString("dns_resolver_id", "yandex-dot");
        data::EventLog events(store);
        events.add(data::EventLog::Kind::connected, "edge 203.0.113.5 (edge.example.com)");
    }
    const auto out = home.path / "support.txt";
    const Finished exported =
        runProgram(home,
                   {NIMBRA_SUPPORTLOG_BIN, "export", "--recipient-key",
                    data::base64Encode(recipient.key.raw), "--out", out.string()},
                   "");
    // Restored before the first assertion: a failed `ASSERT` returns from the test at once and
    // would leave the temporary values to later tests.
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ASSERT_EQ(exported.status, 0) << exported.err;

    const std::string file = readAll(out);
    const auto lines = linesOf(file);
    ASSERT_GT(lines.size(), 9U);
    EXPECT_EQ(lines[0], "Nimbra VPN support log");
    EXPECT_NE(lines[1].find(" · Linux "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], data::SupportLogCipher::beginMarker);

    const Finished opened = openWithReader(home, file, recipient);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("\n--- events ---\n"), std::string::npos) << opened.out;
    // The event itself must survive; otherwise the absence checks below would also pass on a
    // report that had lost it.
    EXPECT_NE(opened.out.find("Connected to edge"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("DNS: Yandex · DoT"), std::string::npos) << opened.out;
    for (const char* gone : {"203.0.113.5", "edge.example.com"}) {
        EXPECT_EQ(opened.out.find(gone), std::string::npos) << gone;
    }
}

}  // namespace
}  // namespace nimbra::vpn
