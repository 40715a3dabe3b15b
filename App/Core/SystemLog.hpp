#pragma once

#include <string_view>

namespace nimbra::core {

// A line for the system's log rather than the application's own: standard error, which the
// journal keeps for a desktop session's programs.
void systemLog(std::string_view line);

}  // namespace nimbra::core
