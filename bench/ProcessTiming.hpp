#pragma once

// Timing whole programs from the outside: the start-up benchmarks spawn a program and wait for
// the line it prints at its first frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace nimbra::bench {

// Wall time until the program printed its first line; negative when it failed.
inline double firstLineMs(const std::string& command, std::string* line = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[256] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    const auto end = std::chrono::steady_clock::now();
    const int status = ::pclose(pipe);
    if (!got || status != 0) return -1;
    if (line) *line = buffer;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace nimbra::bench
