#pragma once

#include <string>

namespace nimbra::daemon {

// `value` in fixed notation with `digits` fraction digits ("1.50"), independent of the locale:
// the one number formatter of the daemon's log lines.
std::string fixed(double value, int digits);

}  // namespace nimbra::daemon
