/*
 * Checks that subscription replies survive decoding and caching, that each server keeps its
 * outbound configuration as JSON text, and that a value JSON cannot express stops encoding. The
 * cases come from subscription.json, where withServers first replaces a marker with the shared
 * server list.
 */
#include "App/Data/Models/Subscription.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

// The fixture writes "@servers" where its shared server list belongs.
Json withServers(Json cases, const Json& servers) {
    // The cases are a private copy, so the fixture stays unchanged. Input and expected output
    // receive the same list.
    for (auto& c : cases) {
        for (const char* side : {"in", "out"}) {
            // The contains test has to come first, because indexing a non-const JSON object with a
            // missing key would add a null member to the case.
            if (c.contains(side) && c[side].is_object() &&
                c[side].value("servers", Json()) == "@servers") {
                c[side]["servers"] = servers;
            }
        }
    }
    return cases;
}

TEST(Subscription, ReplyDecodesAndCaches) {
    const Json fixture = modelFixture("subscription.json");
    test::runStoredCases<SubscriptionResponse>(withServers(fixture["reply"], fixture["servers"]));
}

TEST(Subscription, ServersKeepTheirOutbound) {
    const Json fixture = modelFixture("subscription.json");
    const auto reply =
        SubscriptionResponse::decode(Json{{"updated_at", "u"}, {"servers", fixture["servers"]}});
    ASSERT_EQ(reply.servers.size(), 2u);
    EXPECT_EQ(reply.servers[0].id, "de-1");
    EXPECT_EQ(reply.servers[0].outbound.parsed(), fixture["servers"][0]["outbound"]);
    // A server without a usable outbound holds the text "null", which is still valid JSON, and not
    // an empty string.
    EXPECT_EQ(reply.servers[1].outbound.data, "null");
    EXPECT_EQ(reply.servers[1].locked, true);
}

TEST(Subscription, NonFiniteAmountCannotBeCached) {
    SubscriptionResponse reply{"u",
                               {},
                               RenewalInfo{"1", std::nullopt, 1, "EUR", std::nullopt, std::nullopt},
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
    // Encoding must succeed first; this shows that the later error comes from the infinite amount
    // and not from another field.
    EXPECT_NO_THROW(reply.encode());
    // JSON has no notation for infinity, so encoding throws instead of caching an altered amount.
    reply.renewal->creditApplied = std::numeric_limits<double>::infinity();
    EXPECT_THROW(reply.encode(), EncodeError);
}

}  // namespace
}  // namespace nimbra::data
