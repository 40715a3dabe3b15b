#include "Daemon/Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <string>

namespace nimbra::daemon::platform {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    Durability durability) {
    const auto temporary = temporaryBeside(path);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return lastError();

    std::error_code error;
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0 && !error) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno != EINTR) error = lastError();
            continue;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (!error && durability == Durability::synced && fsync(fd) != 0) error = lastError();
    if (close(fd) != 0 && !error) error = lastError();
    if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (error) unlink(temporary.c_str());
    return error;
}

}  // namespace nimbra::daemon::platform
