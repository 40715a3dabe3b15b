#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "App/Shell/QuitSignals.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::shell {
namespace {

// A signal seen in events handled before the event loop starts would be lost to quit(): the
// entry asks requested() before starting the loop.
TEST(QuitSignals, ASignalHandledBeforeTheLoopIsKeptForTheEntry) {
    nimbra::test::ensureApp();
    QuitSignals quit;
    std::vector<int> seen;
    QObject::connect(&quit, &QuitSignals::quitRequested,
                     [&](int signal) { seen.push_back(signal); });
    EXPECT_FALSE(quit.requested());

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(nimbra::test::pumpUntil([&] { return quit.requested(); }));
    EXPECT_EQ(seen, std::vector<int>{SIGTERM});
}

}  // namespace
}  // namespace nimbra::shell
