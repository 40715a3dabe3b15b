/*
 * Keeps folders and files private and replaces file contents in one step. ensureFolder recurses
 * towards the root until it meets a folder that exists, then makes the missing ones on the way
 * back down. writePrivateAtomically passes its bytes through writeAll into a temporary file and
 * renames that over the target.
 */
#include "Shared/Base/PrivatePath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace nimbra::data::PrivatePath {

namespace {

constexpr mode_t groupOrOthers = S_IRWXG | S_IRWXO;

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string change(mode_t from, mode_t to) {
    return octal(from) + " -> " + octal(to);
}

}  // namespace

Result ensureFolder(const std::filesystem::path& folder) {
    Result result;
    if (folder.empty()) return result;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return result;
        const auto parent = folder.parent_path();
        if (!parent.empty() && parent != folder && !ensureFolder(parent).ok) return result;
        // EEXIST means someone else made it since the first stat; the stat below decides whether
        // it is a folder.
        if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return result;
        result.ok = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return result;
    }
    if (!S_ISDIR(st.st_mode)) return result;
    result.ok = true;
    if ((st.st_mode & groupOrOthers) != 0 && (st.st_mode & S_ISVTX) == 0 &&
        st.st_uid == ::geteuid()) {
        // Keeps the owner's bits, so 0755 becomes 0700 and 0550 becomes 0500. If chmod fails, ok
        // stays true and narrowed stays empty.
        const mode_t narrowed = st.st_mode & 07700;
        if (::chmod(folder.c_str(), narrowed) == 0) result.narrowed = change(st.st_mode, narrowed);
    }
    return result;
}

Result ensureFile(const std::filesystem::path& file) {
    Result result;
    const int fd =
        ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return result;
    result.ok = true;
    struct stat st {};
    // Checked and changed through the descriptor, so both steps concern the file that was opened,
    // even if its name is moved meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & groupOrOthers) != 0 &&
        st.st_uid == ::geteuid()) {
        const mode_t narrowed = st.st_mode & (S_IRUSR | S_IWUSR);
        if (::fchmod(fd, narrowed) == 0) result.narrowed = change(st.st_mode, narrowed);
    }
    ::close(fd);
    return result;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writePrivateAtomically(const std::filesystem::path& path, std::string_view bytes) {
    // Made in the target's own folder because rename replaces atomically only within one file
    // system.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Synced before the rename, so a crash does not leave the new name on contents that never
    // reached the disk.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace nimbra::data::PrivatePath
