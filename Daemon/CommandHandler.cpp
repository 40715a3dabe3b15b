/*
 * Turns one JSON request into a typed command, runs it on the supervisor and gives back a JSON
 * reply. parseCommand does the reading of keys, so handle sees either a command with its values
 * filled in or an Invalid that carries the reason for refusal. handle then picks one branch by
 * command type. interrupt stands apart from this path: it looks only at the command name and tells
 * the supervisor of a disconnect without going through handle.
 */
#include "Daemon/CommandHandler.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/SingboxProcess.hpp"

#include "Shared/Base/DaemonProtocol.hpp"

#include <algorithm>
#include <cmath>

namespace nimbra::daemon {

namespace key = protocol::key;
namespace cmd = protocol::cmd;
using nlohmann::json;

namespace {

// Request keys count only with the expected JSON type; anything else takes the default.
std::string textKey(const json& request, const char* name, const std::string& fallback) {
    auto it = request.find(name);
    return it != request.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool boolKey(const json& request, const char* name, bool fallback) {
    auto it = request.find(name);
    return it != request.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An integral JSON number, clamped into [low, high]; fallback for anything else.
long long integerKey(const json& request, const char* name, long long fallback, long long low,
                     long long high) {
    auto it = request.find(name);
    if (it == request.end() || !it->is_number()) return fallback;
    // The comparison is made as unsigned, before the cast, because a value above the long long
    // range would turn negative and end up at low instead of high. With the bounds 1 and 1000,
    // 5000 gives 1000 and 0 gives 1. This relies on high not being negative.
    if (it->is_number_unsigned()) {
        auto value = it->get<unsigned long long>();
        return value > static_cast<unsigned long long>(high)
                   ? high
                   : std::max(static_cast<long long>(value), low);
    }
    if (it->is_number_integer()) return std::clamp(it->get<long long>(), low, high);
    double value = it->get<double>();
    // A whole number written as a float counts, so 80.0 is read as 80, while 2.5 takes the
    // fallback. The clamp must come before the cast, as casting a double outside the integer's
    // range is undefined.
    if (!std::isfinite(value) || std::trunc(value) != value) return fallback;
    return static_cast<long long>(
        std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

std::vector<std::string> textListKey(const json& request, const char* name) {
    auto it = request.find(name);
    if (it == request.end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& element : *it) {
        // One element of another type discards the whole list, so the caller gets the complete
        // list or an empty one.
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace

Command parseCommand(const json& request) {
    const std::string name = textKey(request, key::cmd, "");
    if (name == cmd::ping) return command::Ping{};
    if (name == cmd::status) return command::Status{};
    if (name == cmd::connect) {
        auto config = request.find(key::config);
        if (config == request.end() || !config->is_object())
            return command::Invalid{"config object required"};
        // The command refers to the object inside request and does not copy it, so request must
        // stay alive and unchanged until the command has run.
        return command::Connect{std::cref(*config), textListKey(request, key::controlHosts),
                                boolKey(request, key::killSwitchWanted, false)};
    }
    if (name == cmd::disconnect) return command::Disconnect{};
    if (name == cmd::hold) return command::Hold{};
    if (name == cmd::reload) return command::Reload{textKey(request, key::reason, "app request")};
    if (name == cmd::log)
        return command::Log{static_cast<std::size_t>(integerKey(request, key::lines, 80, 1, 1000)),
                            boolKey(request, key::daemon, false),
                            boolKey(request, key::previous, false)};
    if (name == cmd::logClear) return command::LogClear{};
    return command::Invalid{"unknown cmd " + name};
}

CommandHandler::CommandHandler(std::shared_ptr<SingboxProcess> supervisor)
    : supervisor_(std::move(supervisor)) {}

void CommandHandler::interrupt(const json& request) {
    if (textKey(request, key::cmd, "") == cmd::disconnect) supervisor_->disconnectRequested();
}

json CommandHandler::handle(const json& request) {
    SingboxProcess& supervisor = *supervisor_;
    auto ok = [](json reply = json::object()) {
        reply[key::ok] = true;
        return reply;
    };
    return std::visit(
        [&](auto&& c) -> json {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::Ping>) {
                return ok({{key::pong, true}});
            } else if constexpr (std::is_same_v<C, command::Status>) {
                // This reply and the one from connect go out as the supervisor built them, without
                // the ok key being added here.
                return supervisor.status();
            } else if constexpr (std::is_same_v<C, command::Connect>) {
                return supervisor.connect(c.config.get(), std::move(c.controlHosts), c.killSwitch);
            } else if constexpr (std::is_same_v<C, command::Disconnect>) {
                supervisor.disconnect();
                return ok();
            } else if constexpr (std::is_same_v<C, command::Hold>) {
                return ok({{key::killSwitch, supervisor.hold()}});
            } else if constexpr (std::is_same_v<C, command::Reload>) {
                return {{key::ok, supervisor.reloadNow(c.reason)}};
            } else if constexpr (std::is_same_v<C, command::Log>) {
                // The daemon flag wins: when it is set, previous is not looked at.
                if (c.daemon) return ok({{key::lines, DaemonLog::lastDetails(c.lines)}});
                return ok({{key::lines, supervisor.engineLog(c.previous, c.lines)}});
            } else if constexpr (std::is_same_v<C, command::LogClear>) {
                supervisor.clearLog();
                return ok();
            } else {
                return protocol::failureReply(protocol::Failure::badRequest, c.detail);
            }
        },
        parseCommand(request));
}

}  // namespace nimbra::daemon
