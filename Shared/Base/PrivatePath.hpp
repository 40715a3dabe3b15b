#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::data {

// Folders and files that hold the user's account data (the settings suite, the sealed log):
// created private from the start (mode given at creation, whatever the umask allows at most),
// never created open and made private afterwards.
namespace PrivatePath {

struct Result {
    bool ok = false;       // the folder or file exists afterwards
    std::string narrowed;  // "0755 -> 0700" when an existing one was narrowed, else empty
};

// Makes every missing folder of `folder` with mode 0700. When `folder` itself exists with access
// for group or others, belongs to this user and is no shared folder (sticky bit, as /tmp), it is
// narrowed to 0700.
Result ensureFolder(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when it is missing (never following a symbolic link at the
// last component); an existing file of this user with access for group or others is narrowed to
// 0600. Its folder must exist.
Result ensureFile(const std::filesystem::path& file);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);
// Writes every byte to `fd`, repeating after interruptions.
bool writeAll(int fd, std::string_view bytes);
// A whole new file beside `path`, created 0600, synced, then renamed over it: readers see the old
// or the new contents, and the file is never readable by others, not even for a moment. A
// failure leaves the old file as it was.
bool writePrivateAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace PrivatePath

}  // namespace nimbra::data
