#pragma once

#include <string>

namespace fakesingbox {

// "+0000 2025-03-01 08:05:09 LEVEL message", the engine's line form with timestamps on. Safe
// from any thread: proxy connections log beside the main loop.
void logLine(const char* level, const std::string& message);

}  // namespace fakesingbox
