#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace nimbra::daemon {

// Replaces a file's bytes so that readers see either the old or the new content: a new file is
// written beside it and renamed over it. The new file gets `mode`, or the process's default
// permissions when none is given. A file that is a mount point (a bind-mounted resolv.conf, as in
// containers and namespaces) cannot be renamed over and is rewritten in place instead.
bool replaceFile(const std::filesystem::path& path, const std::string& bytes,
                 std::optional<mode_t> mode = std::nullopt);

// The file's bytes; absent when it cannot be read. `missing` tells a file that does not exist.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         bool* missing = nullptr);

}  // namespace nimbra::daemon
