#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace nimbra::daemon::platform {

// Replaces `path` with `content` in one step: a temporary file beside it is written, synced and
// renamed over it, so readers see the old file or the new one, never a part. The new file gets
// the process's default permissions (0666 less the umask). Returns the first error, if any;
// on error the old file is left as it was.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace nimbra::daemon::platform
