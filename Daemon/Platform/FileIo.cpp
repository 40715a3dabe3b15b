/*
 * Moves whole byte strings through POSIX descriptors, looping because one call may handle only
 * part of the data or be interrupted by a signal.
 */
#include "Daemon/Platform/FileIo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nimbra::daemon::platform {

bool writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A short write is no error: if 60 of 100 bytes go out, done becomes 60 and the next call
        // offers the other 40.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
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
            // Drops the bytes gathered so far, so a partial file is never taken for a whole one.
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace nimbra::daemon::platform
