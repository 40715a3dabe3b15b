#pragma once

#include <filesystem>
#include <string_view>

namespace nimbra::daemon::platform {

// Small file operations for the daemon's private files (mode 0600 from their creation).

// Appends data to the file; a file that cannot be opened is created with data as its content.
void appendPrivate(const std::filesystem::path& file, std::string_view data);
// Creates the file empty (emptying it when truncate is set and it exists).
void createEmptyPrivate(const std::filesystem::path& file, bool truncate);

}  // namespace nimbra::daemon::platform
