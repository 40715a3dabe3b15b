/*
 * Creates folders and files with owner-only access, and narrows existing ones that belong to the
 * effective user. Folders are handled by path, with missing parents made first by recursion; a
 * file is opened once and then inspected and changed through its descriptor. Both report success
 * and, when a mode was changed, its old and new value.
 */
#include "App/Data/Stores/PrivatePath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
        // EEXIST means something else made the entry since the stat above; the second stat then
        // confirms that it is a folder.
        if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return result;
        result.ok = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return result;
    }
    if (!S_ISDIR(st.st_mode)) return result;
    result.ok = true;
    if ((st.st_mode & groupOrOthers) != 0 && (st.st_mode & S_ISVTX) == 0 &&
        st.st_uid == ::geteuid()) {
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
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & groupOrOthers) != 0 &&
        st.st_uid == ::geteuid()) {
        // The owner's execute bit goes as well, so 0755 becomes 0600; no bit is added, so 0444
        // becomes 0400.
        const mode_t narrowed = st.st_mode & (S_IRUSR | S_IWUSR);
        if (::fchmod(fd, narrowed) == 0) result.narrowed = change(st.st_mode, narrowed);
    }
    ::close(fd);
    return result;
}

}  // namespace nimbra::data::PrivatePath
