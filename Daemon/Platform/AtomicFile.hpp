#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace nimbra::daemon::platform {

// `synced` also syncs the data to disk before the rename, for files that must survive a power
// loss; files describing state that a reboot clears anyway can skip that wait.
enum class Durability { synced, crashSafeOnly };

struct WriteOptions {
    // The new file's permissions from its creation on, whatever the umask; without one it gets
    // the process's default permissions (0666 less the umask).
    std::optional<mode_t> mode = std::nullopt;
    Durability durability = Durability::synced;
    // A target that is a mount point (a bind-mounted resolv.conf, as in containers and
    // namespaces) cannot be renamed over; with this set it is rewritten in place instead.
    bool rewriteMountPoint = false;
};

// Replaces `path` with `content` in one step: a temporary file beside it is written and
// renamed over it, so readers see the old file or the new one, never a part. Returns the first
// error, if any; on error the old file is left as it was and no temporary file remains.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    const WriteOptions& options = {});

}  // namespace nimbra::daemon::platform
