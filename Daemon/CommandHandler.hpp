#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace nimbra::daemon {

class SingboxProcess;

// A request read into what it asks for; keys of the wrong type take their defaults.
namespace command {
struct Ping {};
struct Status {};
struct Connect {
    // The request's own "config" object: the request outlives the command.
    std::reference_wrapper<const nlohmann::json> config;
    std::vector<std::string> controlHosts;
    bool killSwitch = false;
};
struct Disconnect {};
struct Hold {};
struct Reload {
    std::string reason;
};
struct Log {
    std::size_t lines = 80;
    bool daemon = false;
    bool previous = false;
};
struct LogClear {};
// Answered with "bad_request" and the detail.
struct Invalid {
    std::string detail;
};
}  // namespace command

using Command =
    std::variant<command::Ping, command::Status, command::Connect, command::Disconnect,
                 command::Hold, command::Reload, command::Log, command::LogClear, command::Invalid>;

Command parseCommand(const nlohmann::json& request);

// The socket protocol's dispatcher: one request in, one reply out, on the handler queue.
class CommandHandler {
public:
    explicit CommandHandler(std::shared_ptr<SingboxProcess> supervisor);

    nlohmann::json handle(const nlohmann::json& request);
    // Sees every request on its connection's thread before it is queued.
    void interrupt(const nlohmann::json& request);

private:
    std::shared_ptr<SingboxProcess> supervisor_;
};

}  // namespace nimbra::daemon
