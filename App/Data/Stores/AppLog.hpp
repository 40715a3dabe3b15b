#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Qt/Clock.hpp"

class QTimer;

namespace nimbra::data {

class SecretStore;
class KeyValueStore;

// The application's diagnostic log: the last 200 time-stamped lines, in memory and in the
// file "app-log.enc" sealed under a key kept in the secret store. Without a key the log lives
// in memory only for the rest of the process. Every operation is safe from any thread.
//
// Writing only keeps the line: the file is read and rewritten `flushDelay` after the first line
// it lacks (on the event loop of the thread that made the log), at flush() and when the log
// goes, so a burst of lines costs one sealing and a start touches neither the key nor the file
// before its first frame. A crash loses at most the last delay's lines. Without an event loop
// there to wait on, each write goes to the file at once.
class AppLog {
public:
    static constexpr std::size_t maxLines = 200;
    static constexpr std::chrono::milliseconds flushDelay{2000};
    static constexpr std::string_view keyService = "eu.nimbra-vpn.mac.applog";
    static constexpr std::string_view keyAccount = "key";

    AppLog(SecretStore& secrets, KeyValueStore& defaults, std::filesystem::path file,
           const core::Clock& clock = core::Clock::system());
    // Writes what is still waiting; on the thread that made it.
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    void write(std::string_view text);
    // Writes the lines still waiting to the file now (the application quitting).
    void flush();
    // Empties the log and deletes the file at once, lines still waiting among them; the key
    // stays.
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
    void flushLocked();
    void persistLocked(const std::vector<std::string>& lines);
    const std::optional<std::string>& keyLocked();
    // Starts the flush timer, from whichever thread wrote; false when no event loop can run it.
    bool scheduleFlush();

    SecretStore& secrets_;
    KeyValueStore& defaults_;
    const std::filesystem::path file_;
    const core::Clock& clock_;

    std::mutex lock_;
    // The lines in memory once the file has been read; until then, the lines written since
    // the start, put after the file's when it is read.
    std::optional<std::vector<std::string>> cache_;
    std::vector<std::string> unread_;
    // Lines the file does not hold yet, and whether a flush is on its way for them.
    bool dirty_ = false;
    bool flushDue_ = false;
    std::optional<std::string> key_;
    bool keyLoaded_ = false;
    // Lives in the thread that made the log.
    std::unique_ptr<QTimer> flushTimer_;
};

}  // namespace nimbra::data
