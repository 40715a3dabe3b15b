/*
 * Checks how probe states, listed in trying order, give a winner: the walk waits for earlier slots
 * to settle, while the deadline choice takes the first one alive.
 */
#include <gtest/gtest.h>

#include "App/VPN/ServiceTunnelRoute.hpp"

namespace nimbra::vpn {
namespace {

constexpr auto U = ProbeSlot::unknown;
constexpr auto A = ProbeSlot::alive;
constexpr auto D = ProbeSlot::dead;

TEST(ProbeSlots, TheTryingOrderDecidesAmongThoseThatAnswer) {
    struct Case {
        std::vector<ProbeSlot> states;
        bool decided;
        std::optional<std::size_t> winner;  // while walking
        std::optional<std::size_t> atDeadline;
    };
    const Case cases[] = {
        {{}, true, std::nullopt, std::nullopt},
        {{U, A, A}, false, std::nullopt, 1},  // B and C alive, A still out: not yet
        {{D, A, A}, true, 1, 1},              // A failed: B wins
        {{A, U, U}, true, 0, 0},
        {{D, D, D}, true, std::nullopt, std::nullopt},
        {{D, U, A}, false, std::nullopt, 2},
        {{U, U, U}, false, std::nullopt, std::nullopt},
    };
    // In {D, U, A} the walk stops at slot 1, still unknown, so slot 2 wins only at the deadline.
    // No slots at all counts as decided, without a winner.
    for (const Case& c : cases) {
        const ProbeVerdict verdict = walkProbeSlots(c.states);
        EXPECT_EQ(verdict.decided, c.decided);
        EXPECT_EQ(verdict.winner, c.winner);
        EXPECT_EQ(firstAliveSlot(c.states), c.atDeadline);
    }
}

}  // namespace
}  // namespace nimbra::vpn
