/*
 * Checks how PKCE attempts are made and turned into an authorize address. Fresh attempts are
 * random, so they are tested for length, alphabet and uniqueness, and the challenge is recomputed
 * from the verifier. The derivation itself is pinned by a published example, and the address by a
 * request with fixed values whose full text can be compared.
 */
#include "App/Data/Crypto/Pkce.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nimbra::data {
namespace {

const SiteConfig kSite{"eu", "https://my.example", "7c3e5d21-8b4a-4f6c-a2d9-5e1f0b7c8d36",
                       "https://my.example/oauth/app-callback"};

// This is the base64url alphabet without "=", so padded text fails as well. Empty text passes,
// which is why the lengths are checked separately.
bool urlSafe(const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789-_") == std::string::npos;
}

TEST(Pkce, FreshAttemptsHaveTheirLengthsAlphabetAndOwnChallenge) {
    std::set<std::string> verifiers;
    std::set<std::string> states;
    for (int i = 0; i < 50; ++i) {
        const PkceRequest pkce = newPkce(kSite);
        EXPECT_EQ(pkce.verifier.size(), 64u);
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per character that takes 43
        // characters without padding.
        EXPECT_EQ(pkce.challenge.size(), 43u);
        EXPECT_EQ(pkce.state.size(), 22u);
        EXPECT_TRUE(urlSafe(pkce.verifier)) << pkce.verifier;
        EXPECT_TRUE(urlSafe(pkce.challenge)) << pkce.challenge;
        EXPECT_TRUE(urlSafe(pkce.state)) << pkce.state;
        EXPECT_EQ(pkce.challenge, pkceChallenge(pkce.verifier));
        EXPECT_EQ(pkce.site, kSite);
        verifiers.insert(pkce.verifier);
        states.insert(pkce.state);
    }
    // A set drops duplicates, so a size of 50 means that no value came up twice.
    EXPECT_EQ(verifiers.size(), 50u);
    EXPECT_EQ(states.size(), 50u);

    EXPECT_EQ(randomURLSafe(0), "");
    // The argument counts random bytes, not characters: 32 bytes give 43 characters.
    EXPECT_EQ(randomURLSafe(32).size(), 43u);
}

TEST(Pkce, ChallengeIsS256OverTheVerifierText) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, AuthorizeUrlItemsInOrder) {
    PkceRequest pkce{"v", "CHAL-_", "ST_-", kSite};
    // Comparing the whole text fixes the order of the items as well as their escaping; "-" and "_"
    // stay as they are.
    const std::string eight =
        "?client_id=7c3e5d21-8b4a-4f6c-a2d9-5e1f0b7c8d36"
        "&redirect_uri=https%3A%2F%2Fmy.example%2Foauth%2Fapp-callback"
        "&response_type=code&scope=profile&state=ST_-&code_challenge=CHAL-_"
        "&code_challenge_method=S256&embed=1";
    struct Case {
        const char* why;
        std::string base;
        std::optional<std::string> email;
        std::string url;
    };
    const std::vector<Case> cases{
        {"no e-mail", "https://pay.example", std::nullopt,
         "https://pay.example/oauth/authorize" + eight},
        {"an empty e-mail adds nothing", "https://pay.example", "",
         "https://pay.example/oauth/authorize" + eight},
        {"the e-mail is escaped and last", "https://pay.example", "a+b&c=d@x.example",
         "https://pay.example/oauth/authorize" + eight + "&email=a%2Bb%26c%3Dd%40x.example"},
        {"the base is used as given, trailing slash too", "http://127.0.0.1:9/", std::nullopt,
         "http://127.0.0.1:9//oauth/authorize" + eight},
        {"a base with a path", "https://pay.example/cabinet", "",
         "https://pay.example/cabinet/oauth/authorize" + eight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(authorizeURL(pkce, c.base, c.email), c.url);
    }
}

}  // namespace
}  // namespace nimbra::data
