#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

class SecretStore;
class KeyValueStore;

// The application's diagnostic log: the last 200 time-stamped lines, in memory and in the
// file "app-log.enc" sealed under a key kept in the secret store. Without a key the log lives
// in memory only for the rest of the process. Every operation is safe from any thread.
class AppLog {
public:
    static constexpr std::size_t maxLines = 200;
    static constexpr std::string_view keyService = "eu.nimbra-vpn.mac.applog";
    static constexpr std::string_view keyAccount = "key";

    AppLog(SecretStore& secrets, KeyValueStore& defaults, std::filesystem::path file,
           const core::Clock& clock = core::Clock::system());

    void write(std::string_view text);
    // Empties the log and deletes the file; the key stays.
    void clear();
    std::vector<std::string> lines();

    // "yyyy-MM-dd HH:mm:ss 'UTC'"; touches no state.
    static std::string stamp(core::Clock::TimePoint when);
    // "yyyy-MM-dd HH:mm:ss.SSS 'UTC'", the stamp of each line.
    static std::string lineStamp(core::Clock::TimePoint when);

    // $XDG_DATA_HOME/eu.nimbra-vpn.mac/app-log.enc
    static std::filesystem::path defaultFile();

    // The process's log. Unless one was installed, made on first use over the Secret Service,
    // standardDefaults() and defaultFile(); install the settings store before the first use.
    // Installing nullptr goes back to that default.
    static std::shared_ptr<AppLog> shared();
    static void install(std::shared_ptr<AppLog> log);

private:
    std::vector<std::string>& loadLocked();
    void persistLocked(const std::vector<std::string>& lines);
    const std::optional<std::string>& keyLocked();

    SecretStore& secrets_;
    KeyValueStore& defaults_;
    const std::filesystem::path file_;
    const core::Clock& clock_;

    std::mutex lock_;
    std::optional<std::vector<std::string>> cache_;
    std::optional<std::string> key_;
    bool keyLoaded_ = false;
};

}  // namespace nimbra::data
