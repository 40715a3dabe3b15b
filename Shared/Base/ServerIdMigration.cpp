#include "Shared/Base/ServerIdMigration.hpp"

namespace nimbra::shared {

std::optional<std::string> ServerIdMigration::migrated(std::string_view id,
                                                       const std::set<std::string>& available) {
    if (!id.starts_with("wg-") || available.contains(std::string(id))) {
        return std::nullopt;
    }
    // Split at the first two hyphens: "wg", the name, and the suffix with its own hyphens.
    const auto second = id.find('-', 3);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = id.substr(3, second - 3);
    const std::string_view suffix = id.substr(second + 1);
    if (name.empty() || suffix.empty()) {
        return std::nullopt;
    }
    std::string candidate = "wg-" + std::string(name);
    if (!available.contains(candidate)) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace nimbra::shared
