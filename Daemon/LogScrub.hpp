#pragma once

#include "Shared/Base/LogScrub.hpp"

#include <filesystem>

namespace nimbra::daemon {

// The shared log scrub, with the rewrite of the engine's log files that only the daemon does.
class LogScrub : public shared::LogScrub {
public:
    // Rewrites an engine log file scrubbed (atomically, only when that changes it) and makes
    // it private to its owner. A missing file stays missing.
    static void file(const std::filesystem::path& location);
};

}  // namespace nimbra::daemon
