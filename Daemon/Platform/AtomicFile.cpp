/*
 * Replaces a file by writing a temporary one in the same directory and renaming it over the
 * target. The first failure is kept and the steps after it are skipped, but the descriptor is
 * still closed and the temporary file removed. A mount point can instead be truncated and
 * rewritten, which gives up the single-step switch for readers.
 */
#include "Daemon/Platform/AtomicFile.hpp"

#include "Daemon/Platform/FileIo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace nimbra::daemon::platform {

namespace {

// Call it straight after the failing call, before anything else can change errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// The same directory keeps the rename within one filesystem; process id and counter keep names
// apart, as in .resolv.conf.tmp-812-0 and then .resolv.conf.tmp-812-1.
std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

bool isMountRoot(const std::filesystem::path& path) {
    struct statx info {};
    // The mask tells whether the kernel reports this attribute at all. Where it does not, the
    // answer is false and a busy error from rename leads to the in-place rewrite instead.
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

std::error_code rewriteInPlace(const std::filesystem::path& path, std::string_view content,
                               bool synced) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code error;
    if (!writeAll(fd, content) || (synced && ::fsync(fd) != 0)) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    return error;
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    const WriteOptions& options) {
    const bool synced = options.durability == Durability::synced;
    if (options.rewriteMountPoint && isMountRoot(path))
        return rewriteInPlace(path, content, synced);

    // O_EXCL with a fresh name rather than mkstemp, so that the asked-for or default permissions
    // apply.
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryBeside(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    options.mode.value_or(0666));
        // Only a name already taken is worth another try, such as a leftover of an earlier process
        // with the same id.
        if (fd < 0 && errno != EEXIST) return lastError();
    }
    if (fd < 0) return lastError();

    std::error_code error;
    // The umask may have narrowed the asked-for mode at creation.
    if (options.mode && ::fchmod(fd, *options.mode) != 0) error = lastError();
    if (!error && !writeAll(fd, content)) error = lastError();
    // Synced before the rename, or a power loss could leave the new name on a file without its
    // data.
    if (!error && synced && ::fsync(fd) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before unlink can overwrite errno.
        error = lastError();
        ::unlink(temporary.c_str());
        if (options.rewriteMountPoint &&
            (error == std::errc::device_or_resource_busy || error == std::errc::cross_device_link))
            return rewriteInPlace(path, content, synced);
        return error;
    }
    if (error) ::unlink(temporary.c_str());
    return error;
}

}  // namespace nimbra::daemon::platform
