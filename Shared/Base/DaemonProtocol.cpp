/*
 * Translates failure codes to and from the names used on the wire and builds the error reply
 * around them. One table serves both directions, so the two cannot drift apart.
 */
#include "Shared/Base/DaemonProtocol.hpp"

#include <array>
#include <utility>

namespace nimbra::protocol {

const char* const daemonVersion = NIMBRA_PROJECT_VERSION;

namespace {

// A new entry also needs the array size raised.
constexpr std::array<std::pair<Failure, std::string_view>, 9> failureNames{{
    {Failure::badRequest, "bad_request"},
    {Failure::cancelled, "cancelled"},
    {Failure::singboxMissing, "singbox_missing"},
    {Failure::configWriteFailed, "config_write_failed"},
    {Failure::badConfig, "bad_config"},
    {Failure::killSwitchFailed, "killswitch_failed"},
    {Failure::killSwitchNoServers, "killswitch_no_servers"},
    {Failure::startFailed, "start_failed"},
    {Failure::forbidden, "forbidden"},
}};

}  // namespace

std::string_view wireName(Failure failure) {
    for (const auto& [value, name] : failureNames)
        if (value == failure) return name;
    // Reached only for a value that has no entry in the table.
    return "bad_request";
}

// Matches the exact spelling; an unknown name gives no value instead of badRequest.
std::optional<Failure> failureFromWire(std::string_view text) {
    for (const auto& [value, name] : failureNames)
        if (name == text) return value;
    return std::nullopt;
}

nlohmann::json failureReply(Failure failure, const std::optional<std::string>& detail) {
    nlohmann::json reply = {{key::ok, false}, {key::error, std::string(wireName(failure))}};
    // Without a detail the key is left out, not set to null.
    if (detail) reply[key::detail] = *detail;
    return reply;
}

}  // namespace nimbra::protocol
