#pragma once

#include "Daemon/CoreDigest.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::daemon {

// Capture of the engine's output: cuts it into lines, feeds the current run's digest, appends
// what the digest returns to "sing-box.log" and renders either run for the "log" command.
class SingboxLogStream {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::size_t maxPartial = 65536;

    explicit SingboxLogStream(std::filesystem::path errorFile);

    void ingest(std::string_view chunk);
    // Handles the unfinished line; the caller holds lock().
    void flushPartialLocked();
    void rotate(bool keepInfoCoreLines);
    void clear();
    std::vector<std::string> render(bool previous, bool running, std::size_t count);
    // The last n core lines of the current run; the caller holds lock().
    std::vector<std::string> coreTailLocked(std::size_t n) const;

    std::mutex& lock() { return lock_; }

private:
    void feedLocked(std::string_view bytes);
    void appendToFile(const std::string& line);

    std::mutex lock_;
    CoreDigest current_;
    std::optional<CoreDigest> previous_;
    std::string partial_;
    std::filesystem::path errorFile_;
};

}  // namespace nimbra::daemon
