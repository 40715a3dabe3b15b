#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::daemon::platform {

// Writes every byte, retrying interrupted writes; false (errno set) on any other error.
bool writeAll(int fd, std::string_view data);

// The file's bytes; absent when it cannot be read. `missing` tells a file that does not exist.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         bool* missing = nullptr);

}  // namespace nimbra::daemon::platform
