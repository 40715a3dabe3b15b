#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::data {

// Which store bills a subscription.
enum class StoreKind { appStore, googlePlay, other };

// Classifies a service's "renewal_source". Absent for no source and for "site" (billed by the
// account site). The match is exact: letter case counts and nothing is trimmed.
std::optional<StoreKind> storeKindFromRenewalSource(
    const std::optional<std::string>& renewalSource);

// The store a backend error code names: codes beginning with "managed_by_" ("managed_by_app_store",
// "managed_by_google_play", any other one a store of its own). Absent for every other code. The
// match is exact, as for the renewal source.
std::optional<StoreKind> storeKindFromErrorCode(std::string_view code);

}  // namespace nimbra::data
