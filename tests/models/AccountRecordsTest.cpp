/*
 * Runs the cases of one JSON fixture through the account records' decoders. A case holds the input
 * together with either the expected values or an expected failure, and each test picks its branch
 * by the keys that the case has. Profile and Tokens are built from a decoded reply and must also
 * survive being encoded and decoded again.
 */
#include "App/Data/Models/AccountRecords.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"

namespace nimbra::data {
namespace {

using test::expectDecodeError;
using test::modelFixture;
using test::optionalText;

// Kept for the whole run, so the loops below can iterate its members without the document being
// destroyed under them. It loads before main, so a missing fixture ends the program instead of
// failing one test.
const Json kRecordCases = modelFixture("account_records.json");

TEST(AccountRecords, ProfileFromMeJoinsThePresentNamesAndRoundTrips) {
    for (const auto& c : kRecordCases["PaymenterMeResponse"]) {
        SCOPED_TRACE(c.dump());
        // The case is const, and reading an absent key of a const document with [] is not allowed,
        // so the key is looked up first.
        if (c.contains("error")) {
            expectDecodeError(&PaymenterMeResponse::decode, c);
            continue;
        }
        const Profile profile = Profile::from(PaymenterMeResponse::decode(c["in"]));
        EXPECT_EQ(profile.email, "a@b.c");
        EXPECT_EQ(profile.name, c["name"]);
        EXPECT_EQ(Profile::decode(profile.encode()), profile);
    }
}

TEST(AccountRecords, TokensExpireAfterTheReplysLifetimeOrAnHour) {
    for (const auto& c : kRecordCases["TokenResponse"]) {
        SCOPED_TRACE(c.dump());
        if (c.contains("error")) {
            expectDecodeError(&TokenResponse::decode, c);
            continue;
        }
        // A fixed starting moment lets the fixture give expiresAt as an absolute number.
        const Tokens tokens = Tokens::from(TokenResponse::decode(c["in"]), 1000000);
        EXPECT_EQ(tokens, (Tokens{"A", "R", c["expiresAt"].get<std::int64_t>()}));
        // The comparison covers the whole object, so an extra or renamed member fails it too.
        const Json stored = tokens.encode();
        EXPECT_EQ(
            stored,
            Json({{"accessToken", "A"}, {"refreshToken", "R"}, {"expiresAt", tokens.expiresAt}}));
        EXPECT_EQ(Tokens::decode(stored), tokens);
    }
}

TEST(AccountRecords, ApiErrorBody) {
    for (const auto& c : kRecordCases["ApiErrorBody"]) {
        SCOPED_TRACE(c.dump());
        if (!c.contains("code")) {
            expectDecodeError(&ApiErrorBody::decode, c);
            continue;
        }
        const auto body = ApiErrorBody::decode(c["in"]);
        EXPECT_EQ(body.error.code, c["code"]);
        // The case must carry "message" even when no text is expected: null stands for absent.
        EXPECT_EQ(body.error.message, optionalText(c["message"]));
    }
}

TEST(AccountRecords, OAuthErrorBody) {
    for (const auto& c : kRecordCases["OAuthErrorBody"]) {
        SCOPED_TRACE(c.dump());
        if (c.contains("code")) {
            EXPECT_EQ(OAuthErrorBody::decode(c["in"]).error, c["code"]);
        } else {
            expectDecodeError(&OAuthErrorBody::decode, c);
        }
    }
}

TEST(AccountRecords, ResolveSiteResponse) {
    for (const auto& c : kRecordCases["ResolveSiteResponse"]) {
        SCOPED_TRACE(c.dump());
        if (c.contains("error")) {
            expectDecodeError(&ResolveSiteResponse::decode, c);
            continue;
        }
        const auto reply = ResolveSiteResponse::decode(c["in"]);
        // Vectors compare in order, so the sites must come out in the fixture's order.
        EXPECT_EQ(reply.sites, c["sites"].get<std::vector<std::string>>());
        EXPECT_EQ(reply.sitesVersion, optionalText(c["version"]));
    }
}

}  // namespace
}  // namespace nimbra::data
