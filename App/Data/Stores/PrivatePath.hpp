#pragma once

#include <filesystem>
#include <string>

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

}  // namespace PrivatePath

}  // namespace nimbra::data
