#pragma once

#include <string>

namespace nimbra::data {

// One account site as this application uses it: its pages, payment gateway and OAuth endpoints
// hang below `paymenterBase`.
struct SiteConfig {
    std::string id;
    std::string paymenterBase;
    std::string oauthClientId;
    std::string oauthRedirectURI;

    bool operator==(const SiteConfig&) const = default;
};

}  // namespace nimbra::data
