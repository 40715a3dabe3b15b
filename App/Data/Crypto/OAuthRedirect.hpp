#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Crypto/Pkce.hpp"

namespace nimbra::data {

// Recognising an attempt's OAuth redirect, for every caller alike (the window's web view, the
// headless sign-in). Addresses are compared parsed, never by a text prefix: a prefix of another
// host's address or of a longer path is another page.

// Whether `address` is the redirect address `redirect` itself: the same scheme, host (in any
// case), port (the scheme's default filled in) and path, exactly; a host is required. The query
// and fragment are not looked at.
bool isRedirectAddress(std::string_view address, std::string_view redirect);

// What a redirect carries for the attempt whose state is `expectedState`: one value per name
// (the first), an item without a value read as empty.
struct RedirectItems {
    // "state" equals `expectedState` exactly (an empty expected state matches nothing).
    bool stateMatches = false;
    // "code", when present and not empty.
    std::optional<std::string> code;
};
RedirectItems redirectItems(std::string_view address, std::string_view expectedState);

// The authorisation code of `address` when it is `pkce`'s redirect address and carries its
// state and a code; nothing otherwise (an "error" redirect included).
std::optional<std::string> authorizationCode(const PkceRequest& pkce, std::string_view address);

}  // namespace nimbra::data
