#pragma once

#include <optional>
#include <string>

namespace nimbra::data {

// Which store bills a subscription.
enum class StoreKind { appStore, googlePlay, other };

// Classifies a service's "renewal_source". Absent for no source and for "site" (billed by the
// account site). The match is exact: letter case counts and nothing is trimmed.
std::optional<StoreKind> storeKindFromRenewalSource(
    const std::optional<std::string>& renewalSource);

}  // namespace nimbra::data
