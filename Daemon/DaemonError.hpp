#pragma once

#include <stdexcept>
#include <string>

namespace nimbra::daemon {

// An error with a domain and a code, whose what() is its full description.
class DaemonError : public std::runtime_error {
public:
    DaemonError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

    // The error of a failed system call: "operation: <system text>", code errno.
    static DaemonError posix(const std::string& operation);

private:
    std::string domain_;
    int code_;
};

inline constexpr const char* daemonErrorDomain = "nimbra-daemon";

}  // namespace nimbra::daemon
