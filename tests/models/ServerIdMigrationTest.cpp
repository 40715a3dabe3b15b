/*
 * Checks the rule that shortens a long server id starting with "wg-" when its short form is among
 * the available ids.
 */
#include "Shared/Base/ServerIdMigration.hpp"

#include <gtest/gtest.h>

namespace nimbra::shared {
namespace {

TEST(ServerIdMigrationRule, MapsRetiredWireGuardIdsToAvailableShortForms) {
    const std::set<std::string> available{"wg-frankfurt", "wg-a-b", "vless-1"};
    // An empty result means the id is left alone: the Helsinki id has no available short form, and
    // ids that are already short do not change.
    const struct {
        const char* id;
        std::optional<std::string> out;
    } cases[] = {
        {"wg-frankfurt-3f2a9c1e-8d4b-4f6a-9e2d-1c7b5a3e9f00", "wg-frankfurt"},
        {"wg-helsinki-3f2a9c1e-8d4b-4f6a-9e2d-1c7b5a3e9f00", std::nullopt},
        {"wg-frankfurt", std::nullopt},
        {"wg-a-b", std::nullopt},
        {"wg--3f2a9c1e", std::nullopt},
        {"wg-frankfurt-", std::nullopt},
        {"vless-frankfurt-1", std::nullopt},
        {"WG-frankfurt-1", std::nullopt},
        {"wg-", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerIdMigration::migrated(c.id, available), c.out) << c.id;
    }
}

}  // namespace
}  // namespace nimbra::shared
