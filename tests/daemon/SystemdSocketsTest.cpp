/*
 * Checks the error raised when systemd has handed over no socket, and the strict reading of a
 * group id from text.
 */
#include "Daemon/DaemonError.hpp"
#include "Daemon/Startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nimbra::daemon;

TEST(SystemdSocketsTest, NoSocketHandedOverIsAnErrorNamingTheSocket) {
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    try {
        systemdSockets("Listener");
        FAIL() << "expected an error";
    } catch (const DaemonError& error) {
        EXPECT_EQ(error.domain(), "nimbra-daemon");
        EXPECT_EQ(error.code(), 0);
        EXPECT_STREQ(error.what(), "sd_listen_fds_with_names(Listener) failed: 0 (Success)");
    }
}

// 4294967295 is the largest 32-bit value and passes; 4294967296 must be refused, not wrapped to 0.
// One leading plus is allowed, blanks are not.
TEST(SystemdSocketsTest, GroupIdParsing) {
    EXPECT_EQ(parseGroupId("72977"), 72977u);
    EXPECT_EQ(parseGroupId("+72977"), 72977u);
    EXPECT_EQ(parseGroupId("4294967295"), 4294967295u);
    for (const char* bad :
         {"", "+", "-1", "4294967296", "12x", " 1", "1 ", "++1", "99999999999999999999999"})
        EXPECT_EQ(parseGroupId(bad), std::nullopt) << bad;
}
