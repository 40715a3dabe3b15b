#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace nimbra::daemon::platform {

// Replaces `path` with `content` in one step: a temporary file beside it is written and
// renamed over it, so readers see the old file or the new one, never a part. The new file gets
// the process's default permissions (0666 less the umask). Returns the first error, if any;
// on error the old file is left as it was.
// `Durability::synced` also syncs the data to disk before the rename, for files that must survive a
// power loss; files describing state that a reboot clears anyway can skip that wait.
enum class Durability { synced, crashSafeOnly };
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    Durability durability = Durability::synced);

}  // namespace nimbra::daemon::platform
