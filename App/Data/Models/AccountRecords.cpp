/*
 * Turns sign-in, profile and error replies from JSON into records, and derives from them the two
 * forms the application keeps. Data flows from PaymenterMeResponse into Profile and from
 * TokenResponse into Tokens; only these two derived records can also be written back to JSON. The
 * error and site-resolution replies are read only.
 */
#include "App/Data/Models/AccountRecords.hpp"

#include <limits>

namespace nimbra::data {

PaymenterMeResponse PaymenterMeResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PaymenterMeResponse{
        decodeRequired<std::string>(o, "email"),
        decodeOptional<std::string>(o, "first_name"),
        decodeOptional<std::string>(o, "last_name"),
    };
}

Profile Profile::from(const PaymenterMeResponse& me) {
    // An empty part still counts: "" and "Lee" give " Lee".
    std::string name;
    // Tracks whether a part was already taken. Testing the name for emptiness instead would lose
    // the space after an empty first part.
    bool first = true;
    for (const auto& part : {me.firstName, me.lastName}) {
        if (part) {
            // "Ann" and "Lee" give "Ann Lee", while a last name alone gives "Lee" without a
            // leading space. With neither part the name stays empty.
            name += first ? *part : " " + *part;
            first = false;
        }
    }
    return Profile{me.email, std::move(name)};
}

Profile Profile::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Profile{decodeRequired<std::string>(o, "email"), decodeRequired<std::string>(o, "name")};
}

Json Profile::encode() const {
    Json out = Json::object();
    encodeRequired(out, "email", email);
    encodeRequired(out, "name", name);
    return out;
}

TokenResponse TokenResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    return TokenResponse{
        decodeRequired<std::string>(o, "access_token"),
        decodeRequired<std::string>(o, "refresh_token"),
        decodeOptional<std::int64_t>(o, "expires_in"),
    };
}

Tokens Tokens::from(const TokenResponse& reply, std::int64_t nowSeconds) {
    // With nowSeconds 1000, a lifetime of 600 gives 1600, and a missing one gives 4600.
    std::int64_t expiresAt = 0;
    // A lifetime the server got wrong must not overflow: the tokens then never expire.
    if (__builtin_add_overflow(nowSeconds, reply.expiresIn.value_or(3600), &expiresAt)) {
        // The sign of the lifetime tells which end of the range was passed: only a negative one
        // can fall below it. The fallback 0 matters just for the sign, and agrees with the
        // positive 3600 used in the sum.
        expiresAt = reply.expiresIn.value_or(0) < 0 ? std::numeric_limits<std::int64_t>::min()
                                                    : std::numeric_limits<std::int64_t>::max();
    }
    return Tokens{reply.accessToken, reply.refreshToken, expiresAt};
}

Tokens Tokens::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The stored form has its own camel-case keys and an absolute expiry, so it is not
    // interchangeable with the server's token reply. Renaming a key here without doing the same in
    // encode would make tokens already stored unreadable.
    return Tokens{
        decodeRequired<std::string>(o, "accessToken"),
        decodeRequired<std::string>(o, "refreshToken"),
        decodeRequired<std::int64_t>(o, "expiresAt"),
    };
}

Json Tokens::encode() const {
    Json out = Json::object();
    encodeRequired(out, "accessToken", accessToken);
    encodeRequired(out, "refreshToken", refreshToken);
    encodeRequired(out, "expiresAt", expiresAt);
    return out;
}

ApiErrorBody::Detail ApiErrorBody::Detail::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Detail{decodeRequired<std::string>(o, "code"),
                  decodeOptional<std::string>(o, "message")};
}

ApiErrorBody ApiErrorBody::decode(const Json& json) {
    return ApiErrorBody{decodeRequired<Detail>(expectObject(json), "error")};
}

std::string decodeSingleText(const Json& json, std::string_view key) {
    return decodeRequired<std::string>(expectObject(json), key);
}

OAuthErrorBody OAuthErrorBody::decode(const Json& json) {
    return OAuthErrorBody{decodeSingleText(json, "error")};
}

ResolveSiteResponse ResolveSiteResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    return ResolveSiteResponse{
        decodeRequired<std::vector<std::string>>(o, "sites"),
        decodeOptional<std::string>(o, "sites_version"),
    };
}

}  // namespace nimbra::data
