#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/AppServices.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::test {

// The application's services against the local service, their files in `dir`: no engine beside
// them, no usable network path, no notifications, English. Tests change what they need after.
inline app::AppServices::Options localServiceOptions(core::Clock& clock, data::SecretStore& secrets,
                                                     const devservice::DevService& service,
                                                     const std::filesystem::path& dir) {
    return app::AppServices::Options{
        .clock = clock,
        .settings = std::make_shared<data::InMemoryKeyValueStore>(),
        .secrets = secrets,
        .addresses = service.addresses(),
        .logFile = dir / "app-log.enc",
        .storedTunnels = dir / "service_tunnels.json",
        .builtinTunnels = dir / "none.json",
        .serviceTunnelBinary = dir / "no-engine",
        .serviceTunnelWorkDir = dir / "tunnel",
        .system = {},
        .pathUsable = [] { return false; },
        .notifications = nullptr,
        .group = shared::GroupFolder(std::nullopt),
        .localizationResources = {},
        .preferredLanguages = std::vector<std::string>{"en"},
    };
}

}  // namespace nimbra::test
