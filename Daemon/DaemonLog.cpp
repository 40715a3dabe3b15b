/*
 * Keeps two records behind one mutex: a log file with a single older generation, and a bounded
 * list of details held in memory only. Setup stores the path that write needs, so lines written
 * earlier are dropped, while details are accepted from the start. The legacy wipe belongs before
 * setup, because setup narrows the file modes by which the wipe recognises old logs.
 */
#include "Daemon/DaemonLog.hpp"

#include "Daemon/Platform/PrivateFile.hpp"
#include "Shared/Base/Text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace nimbra::daemon {

namespace fs = std::filesystem;
using platform::appendPrivate;
using platform::createEmptyPrivate;

namespace {

// Guards the path and the entries below, and also rotation and appending, so no line lands between
// the rename and the new file.
std::mutex logLock;
std::optional<fs::path> logUrl;
std::deque<std::string> detailEntries;

const char* const legacyLogs[] = {"daemon.log", "daemon.old.log", "sing-box.log",
                                  "sing-box.old.log", "sing-box.stderr.log"};

// True when group or others have any permission: 0644 & 077 leaves 044, while 0600 leaves 0. A
// file that stat cannot examine counts as closed.
bool tooOpen(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    return (st.st_mode & 077) != 0;
}

void createWorkDir(const fs::path& dir) {
    std::error_code ec;
    // A directory that exists keeps the mode its owner gave it.
    if (fs::create_directories(dir, ec) && !ec) ::chmod(dir.c_str(), 0755);
}

// The caller holds logLock, which is not recursive. The previous older log is lost, and a failed
// step is ignored.
void rotateLocked(const fs::path& log) {
    fs::path old = log.parent_path() / "daemon.old.log";
    std::error_code ec;
    fs::remove(old, ec);
    fs::rename(log, old, ec);
}

std::string maskUuids(const std::string& message) {
    static std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("\\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-"
                                         "f]{4}-[0-9A-Fa-f]{12}\\b"),
            0, parseError, status));
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    if (!pattern) return message;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must outlive the replacement.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(message);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return message;
    icu::UnicodeString replaced =
        matcher->replaceAll(icu::UnicodeString::fromUTF8("<uuid>"), status);
    if (U_FAILURE(status)) return message;
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

}  // namespace

std::string DaemonLog::timestamp(std::chrono::system_clock::time_point when) {
    return nimbra::text::utcTimestamp(when);
}

void DaemonLog::wipeLegacyLogs(const fs::path& workDir) {
    bool open = tooOpen(workDir / "daemon.log") || tooOpen(workDir / "daemon.old.log");
    std::error_code ec;
    // The marker makes the wipe a one-time step, yet a log open to others triggers it again even
    // when the marker exists.
    if (!open && fs::exists(workDir / "logs-v2.marker", ec)) return;
    for (const char* name : legacyLogs) fs::remove(workDir / name, ec);
    createWorkDir(workDir);
    createEmptyPrivate(workDir / "logs-v2.marker", true);
}

void DaemonLog::setup(const fs::path& workDir) {
    createWorkDir(workDir);
    std::lock_guard guard(logLock);
    fs::path log = workDir / "daemon.log";
    logUrl = log;
    std::error_code ec;
    auto size = fs::file_size(log, ec);
    if (!ec && size > maxLogSize) rotateLocked(log);
    if (!fs::exists(log, ec)) createEmptyPrivate(log, false);
    // Files that already existed may carry wider modes, so both generations are narrowed to the
    // owner.
    for (const fs::path& file : {log, workDir / "daemon.old.log"}) {
        if (fs::exists(file, ec)) ::chmod(file.c_str(), 0600);
    }
}

void DaemonLog::write(const std::string& message) {
    auto now = std::chrono::system_clock::now();
    std::lock_guard guard(logLock);
    if (!logUrl) return;
    // Rotating here too keeps a long-running daemon's log bounded, not only at start-up.
    std::error_code ec;
    auto size = fs::file_size(*logUrl, ec);
    if (!ec && size > maxLogSize) {
        rotateLocked(*logUrl);
        createEmptyPrivate(*logUrl, false);
    }
    appendPrivate(*logUrl, timestamp(now) + "  " + message + "\n");
}

void DaemonLog::detail(const std::string& message) {
    auto now = std::chrono::system_clock::now();
    std::lock_guard guard(logLock);
    // Masking happens before storage, so the readers can copy entries as they are.
    detailEntries.push_back(timestamp(now) + "  " + maskUuids(message));
    while (detailEntries.size() > maxDetails) detailEntries.pop_front();
}

std::vector<std::string> DaemonLog::details() {
    std::lock_guard guard(logLock);
    return {detailEntries.begin(), detailEntries.end()};
}

std::vector<std::string> DaemonLog::lastDetails(std::size_t count) {
    std::lock_guard guard(logLock);
    // With 200 entries and a count of 50, 150 are skipped; the comparison keeps the unsigned
    // subtraction from wrapping when count is larger.
    std::size_t skip = detailEntries.size() > count ? detailEntries.size() - count : 0;
    return {detailEntries.begin() + static_cast<std::ptrdiff_t>(skip), detailEntries.end()};
}

void DaemonLog::resetForTesting() {
    std::lock_guard guard(logLock);
    logUrl.reset();
    detailEntries.clear();
}

}  // namespace nimbra::daemon
