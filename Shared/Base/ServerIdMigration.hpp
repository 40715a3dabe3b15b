#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nimbra::shared {

// Maps a saved server id of the retired WireGuard form ("wg-" name "-" unique suffix) to the
// current one ("wg-" name).
class ServerIdMigration {
public:
    // The id to use instead, or absent when nothing is to change.
    static std::optional<std::string> migrated(std::string_view id,
                                               const std::set<std::string>& available);
};

}  // namespace nimbra::shared
