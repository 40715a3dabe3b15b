/*
 * Appends to or creates owner-only files, with one open and close per call and no failure
 * reported.
 */
#include "Daemon/Platform/PrivateFile.hpp"

#include "Daemon/Platform/FileIo.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace nimbra::daemon::platform {

void appendPrivate(const std::filesystem::path& file, std::string_view data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The mode counts only when this call creates the file; an existing one keeps its permissions.
    if (fd < 0) fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, data);
    ::close(fd);
}

void createEmptyPrivate(const std::filesystem::path& file, bool truncate) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace nimbra::daemon::platform
