/*
 * Writes one log line per call to standard output, stamped in UTC, with a lock held so that lines
 * from different threads never mix.
 */
#include "Log.hpp"

#include <ctime>
#include <iostream>
#include <mutex>

namespace fakesingbox {

void logLine(const char* level, const std::string& message) {
    static std::mutex lock;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::lock_guard hold(lock);
    std::cout << "+0000 " << stamp << " " << level << " " << message << std::endl;
}

}  // namespace fakesingbox
