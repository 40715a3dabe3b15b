/*
 * Swaps a file's content by filling a temporary file in the same directory and renaming it over
 * the target, so the data is complete and synced before the name changes. A mount point is
 * truncated and written in place instead, which is also the fallback when the rename is refused as
 * busy or cross-device.
 */
#include "Daemon/Platform/FileReplace.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbra::daemon {

namespace {

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Keeps the inode, so the owner and permissions stay as they were and no mode is applied on this
// path.
bool rewriteInPlace(const std::filesystem::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write.
    return ::close(fd) == 0 && ok;
}

// A file bind-mounted over this path cannot be replaced, only rewritten.
bool isMountRoot(const std::filesystem::path& path) {
    struct statx info {};
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace

bool replaceFile(const std::filesystem::path& path, const std::string& bytes,
                 std::optional<mode_t> mode) {
    if (isMountRoot(path)) return rewriteInPlace(path, bytes);
    // Shared by all calls in the process, so two threads replacing the same file get different
    // temporary names.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int fd = -1;
    // O_EXCL with a fresh name rather than mkstemp, so that the default permissions apply.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // For resolv.conf in process 812 with the counter at 3, the name is
        // .resolv.conf.tmp-812-3.
        temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" +
                                     std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try, with the next counter value.
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // fchmod sets the exact bits, untouched by the umask. fsync must precede the rename, or a
    // crash could leave the name on unwritten data.
    bool ok = writeAll(fd, bytes) && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    // Saved before unlink, which may change errno.
    int renameError = errno;
    ::unlink(temp.c_str());
    if (ok && (renameError == EBUSY || renameError == EXDEV)) return rewriteInPlace(path, bytes);
    return false;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, bool* missing) {
    if (missing) *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace nimbra::daemon
