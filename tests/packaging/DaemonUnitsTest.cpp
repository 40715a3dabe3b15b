#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/Base/DaemonProtocol.hpp"
#include "tests/fakes/SystemdUnit.hpp"

namespace nimbra {
namespace {

// The application connects where systemd listens, and the daemon asks for the socket by name.
TEST(DaemonUnitsTest, TheSocketUnitListensWhereTheApplicationConnects) {
    const std::filesystem::path unit = NIMBRA_SOURCE_DIR "/packaging/nimbra-daemon.socket";
    EXPECT_EQ(test::unitWords(unit, "ListenStream"),
              std::vector<std::string>{protocol::socketPath});
    EXPECT_EQ(test::unitWords(unit, "FileDescriptorName"),
              std::vector<std::string>{protocol::listenerName});
}

}  // namespace
}  // namespace nimbra
