// The daemon options the application and nimbra-headless share.

#include "App/VPN/DaemonChoice.hpp"

#include <gtest/gtest.h>

#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "App/VPN/SystemdDaemonRegistrar.hpp"

namespace nimbra::vpn::test {
namespace {

TEST(DaemonChoiceTest, TheInstalledDaemonUnlessADevelopmentOneIsNamedInFull) {
    auto& clock = core::Clock::system();
    const auto installed = DaemonChoice::from({}, clock);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->socket, DaemonClient::defaultPath);
    // The cast shows which kind of registrar was chosen.
    EXPECT_TRUE(dynamic_cast<SystemdDaemonRegistrar*>(installed->registrar.get()));

    // A socket of one's own changes only the path, the registrar stays the systemd one, and an
    // option that is not known here is ignored, not refused.
    const auto socket = DaemonChoice::from({{"--socket", "/run/x.sock"}, {"--other", "y"}}, clock);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->socket, "/run/x.sock");
    EXPECT_TRUE(dynamic_cast<SystemdDaemonRegistrar*>(socket->registrar.get()));

    const auto development = DaemonChoice::from(
        {{"--dev-daemon", "/bin/d"}, {"--engine", "/bin/e"}, {"--run-dir", "/run/dev"}}, clock);
    ASSERT_TRUE(development);
    auto* direct = dynamic_cast<DirectDaemonRegistrar*>(development->registrar.get());
    ASSERT_TRUE(direct);
    // The development socket is not given but taken from the registrar, which places it directly
    // in the run directory.
    EXPECT_EQ(development->socket, direct->socketPath().string());
    EXPECT_EQ(direct->socketPath().parent_path(), "/run/dev");

    // The first three sets each lack at least one of the three development options. The last has
    // them all but also names a socket, which would compete with the one derived from the run
    // directory.
    const std::vector<std::map<std::string, std::string>> incomplete{
        {{"--dev-daemon", "/bin/d"}},
        {{"--dev-daemon", "/bin/d"}, {"--engine", "/bin/e"}},
        {{"--engine", "/bin/e"}, {"--run-dir", "/run/dev"}},
        {{"--dev-daemon", "/bin/d"},
         {"--engine", "/bin/e"},
         {"--run-dir", "/r"},
         {"--socket", "/s"}},
    };
    for (const auto& options : incomplete) {
        const auto choice = DaemonChoice::from(options, clock);
        ASSERT_FALSE(choice);
        // A refusal has to carry a text that can be shown to the user.
        EXPECT_FALSE(choice.error().empty());
    }
    EXPECT_TRUE(DaemonChoice::isOption("--run-dir"));
    EXPECT_FALSE(DaemonChoice::isOption("--hidden"));
}

}  // namespace
}  // namespace nimbra::vpn::test
