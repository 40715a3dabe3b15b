/*
 * Stores small values as files, one per key, in a folder that must belong to this user with mode
 * exactly 0700. GroupDefaults checks the key, asks its GroupFolder for the folder, then reads,
 * replaces or unlinks the file named after the key. Writing goes through open, which makes missing
 * folders; reading and removing go through existing, which creates nothing. Folder owner and mode
 * are checked again on each call.
 */
#include "Shared/Qt/GroupFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Shared/Base/PrivatePath.hpp"

namespace nimbra::shared {

namespace {

// Makes missing ancestors with mode 0700 but leaves the mode of existing ones alone, since they
// may be shared with other programs.
bool makeParents(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !makeParents(parent)) return false;
    return ::mkdir(folder.c_str(), S_IRWXU) == 0 || errno == EEXIST;
}

}  // namespace

GroupFolder::GroupFolder(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
    // An empty path counts as no folder, so the other methods need only test path_ itself.
    if (path_ && path_->empty()) path_.reset();
}

GroupFolder GroupFolder::standard() {
    std::filesystem::path base;
    // Relative values are passed over, as they would make the location depend on the working
    // directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return GroupFolder(std::nullopt);
    }
    return GroupFolder(base / std::string(groupId));
}

// lstat does not follow a symbolic link in the last component, so a link to a private folder is
// refused. The mode must match in full: 0750 fails, and so does 0500.
bool GroupFolder::isPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == S_IRWXU;
}

bool GroupFolder::ensurePrivateFolder(const std::filesystem::path& folder) {
    // An existing entry is no error here; the check below decides whether it will do, and its mode
    // is never repaired.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
    return isPrivateFolder(folder);
}

std::optional<std::filesystem::path> GroupFolder::open() const {
    if (!path_) return std::nullopt;
    const auto parent = path_->parent_path();
    if (!parent.empty() && !makeParents(parent)) return std::nullopt;
    if (!ensurePrivateFolder(*path_)) return std::nullopt;
    return path_;
}

std::optional<std::filesystem::path> GroupFolder::existing() const {
    if (!path_ || !isPrivateFolder(*path_)) return std::nullopt;
    return path_;
}

// Gives the contents only after read reports the end of the file, so an error midway yields
// nothing, not a part. An empty file gives an empty string.
std::optional<std::string> GroupFolder::readFile(const std::filesystem::path& file,
                                                 std::size_t maxBytes) {
    // Without O_NONBLOCK, opening a pipe left in the folder would wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // Checked on the open descriptor, so the answers hold for the file being read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        std::uintmax_t(st.st_size) <= maxBytes) {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                out = std::move(bytes);
                break;
            }
            bytes.append(buffer, std::size_t(n));
            // It grew while being read.
            if (bytes.size() > maxBytes) break;
        }
    }
    ::close(fd);
    return out;
}

bool GroupFolder::writeFile(const std::filesystem::path& file, std::string_view bytes) {
    return data::PrivatePath::writePrivateAtomically(file, bytes);
}

GroupDefaults::GroupDefaults(GroupFolder folder) : folder_(std::move(folder)) {}

// The key becomes a file name. Without "/" or "." it cannot lead out of the folder, nor equal the
// name of a temporary file from writeFile, which contains a dot.
bool GroupDefaults::validKey(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    for (const char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::optional<std::string> GroupDefaults::data(std::string_view key) const {
    if (!validKey(key)) return std::nullopt;
    const auto folder = folder_.existing();
    if (!folder) return std::nullopt;
    return GroupFolder::readFile(*folder / std::string(key), maxValueBytes);
}

bool GroupDefaults::setData(std::string_view key, std::string_view bytes) const {
    if (!validKey(key)) return false;
    const auto folder = folder_.open();
    return folder && GroupFolder::writeFile(*folder / std::string(key), bytes);
}

bool GroupDefaults::remove(std::string_view key) const {
    if (!validKey(key)) return false;
    const auto folder = folder_.existing();
    if (!folder) return false;
    // A value that was not there counts as removed, whereas a missing or unsuitable folder gives
    // false above.
    return ::unlink((*folder / std::string(key)).c_str()) == 0 || errno == ENOENT;
}

}  // namespace nimbra::shared
