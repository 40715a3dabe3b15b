#include "App/Data/Models/StoreKind.hpp"

namespace nimbra::data {

std::optional<StoreKind> storeKindFromRenewalSource(
    const std::optional<std::string>& renewalSource) {
    if (!renewalSource || *renewalSource == "site") return std::nullopt;
    if (*renewalSource == "app_store") return StoreKind::appStore;
    if (*renewalSource == "google_play") return StoreKind::googlePlay;
    return StoreKind::other;
}

}  // namespace nimbra::data
