/*
 * Turns errno into an error value, copying it first because building the text may change it.
 */
#include "Daemon/DaemonError.hpp"

#include <cerrno>
#include <cstring>

namespace nimbra::daemon {

DaemonError DaemonError::posix(const std::string& operation) {
    int code = errno;
    return DaemonError("posix", code, operation + ": " + std::strerror(code));
}

}  // namespace nimbra::daemon
