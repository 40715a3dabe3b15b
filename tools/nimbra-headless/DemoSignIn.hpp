#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Data/Crypto/Pkce.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::headless {

// Signs the demo account in without a browser: loads the authorisation page of `base` for the
// attempt, which the local service approves at once, and takes the code from its redirect to
// the site's redirect address (never loaded). Nothing on any error, on an answer that is not
// such a redirect, or when the redirect's state is not the attempt's.
QCoro::Task<std::optional<std::string>> demoAuthorizationCode(core::Clock& clock,
                                                              const data::PkceRequest& pkce,
                                                              std::string base,
                                                              std::optional<std::string> email,
                                                              core::CancelToken cancel = {});

// The code of a redirect's Location when it goes to the attempt's redirect address and carries
// the attempt's state; nothing otherwise (an "error" redirect included).
std::optional<std::string> authorizationCodeFromRedirect(const data::PkceRequest& pkce,
                                                         std::string_view location);

}  // namespace nimbra::headless
