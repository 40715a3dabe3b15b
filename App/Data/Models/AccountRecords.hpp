#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// The account site's reply to the signed-in user's profile request.
struct PaymenterMeResponse {
    std::string email;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;

    static PaymenterMeResponse decode(const Json& json);
    bool operator==(const PaymenterMeResponse&) const = default;
};

// The signed-in user as the application keeps and caches it.
struct Profile {
    std::string email;
    // May be empty.
    std::string name;

    // The name is the present ones of first and last name joined by one space.
    static Profile from(const PaymenterMeResponse& me);
    static Profile decode(const Json& json);
    Json encode() const;
    bool operator==(const Profile&) const = default;
};

// The OAuth token endpoint's success reply.
struct TokenResponse {
    std::string accessToken;
    std::string refreshToken;
    std::optional<std::int64_t> expiresIn;

    static TokenResponse decode(const Json& json);
    bool operator==(const TokenResponse&) const = default;
};

// The signed-in user's OAuth tokens as the application keeps and stores them.
struct Tokens {
    std::string accessToken;
    std::string refreshToken;
    // Whole seconds since 1970-01-01T00:00:00Z.
    std::int64_t expiresAt = 0;

    // Expires `expires_in` seconds (3600 without one) after `nowSeconds`.
    static Tokens from(const TokenResponse& reply, std::int64_t nowSeconds);
    static Tokens decode(const Json& json);
    Json encode() const;
    bool operator==(const Tokens&) const = default;
};

// The backend's error envelope.
struct ApiErrorBody {
    struct Detail {
        std::string code;
        std::optional<std::string> message;

        static Detail decode(const Json& json);
        bool operator==(const Detail&) const = default;
    };

    Detail error;

    static ApiErrorBody decode(const Json& json);
    bool operator==(const ApiErrorBody&) const = default;
};

// The OAuth token endpoint's error reply.
struct OAuthErrorBody {
    std::string error;

    static OAuthErrorBody decode(const Json& json);
    bool operator==(const OAuthErrorBody&) const = default;
};

// The reply of the site-resolution request at sign-in.
struct ResolveSiteResponse {
    std::vector<std::string> sites;
    std::optional<std::string> sitesVersion;

    static ResolveSiteResponse decode(const Json& json);
    bool operator==(const ResolveSiteResponse&) const = default;
};

// The decoding shared by records made of exactly one required text member.
std::string decodeSingleText(const Json& json, std::string_view key);

}  // namespace nimbra::data
