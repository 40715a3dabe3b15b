#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/SiteConfig.hpp"

namespace nimbra::data {

// One OAuth sign-in or registration attempt (PKCE, method S256). Never stored, never reused: a
// new attempt makes a new one.
struct PkceRequest {
    std::string verifier;   // 48 random bytes, base64url without padding: 64 characters
    std::string challenge;  // S256 of the verifier text: 43 characters
    std::string state;      // 16 random bytes, base64url without padding: 22 characters
    SiteConfig site;

    bool operator==(const PkceRequest&) const = default;
};

// A fresh attempt for `site`. Throws only when the system's random generator fails, so no
// attempt is ever made from bytes it did not deliver.
PkceRequest newPkce(const SiteConfig& site);

// The address of the authorisation page below `base` (used as given, "/oauth/authorize"
// appended) with the request's site's client id and redirect address. The e-mail goes last, and
// only when not empty.
std::string authorizeURL(const PkceRequest& request, std::string_view base,
                         std::optional<std::string> email);

// RFC 7636 S256: base64url without padding of SHA-256 over the verifier's text.
std::string pkceChallenge(std::string_view verifier);

// `bytes` bytes of the system's secure random generator as base64url without padding.
std::string randomURLSafe(std::size_t bytes);

}  // namespace nimbra::data
