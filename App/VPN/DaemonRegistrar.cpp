#include "App/VPN/DaemonRegistrar.hpp"

#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::vpn {

namespace {
void log(const std::string& line) {
    data::AppLog::shared()->write(line);
}
}  // namespace

std::string DaemonRegistrar::describe(Status status) {
    switch (status) {
        case Status::notRegistered:
            return "notRegistered";
        case Status::enabled:
            return "enabled";
        case Status::requiresApproval:
            return "requiresApproval";
        case Status::notFound:
            return "notFound";
    }
    return "unknown(" + std::to_string(static_cast<int>(status)) + ")";
}

QCoro::Task<std::optional<std::string>> DaemonRegistrar::ensureRegistered() {
    const Status before = co_await status();
    log("daemon: " + mechanism() + " status=" + describe(before));
    switch (before) {
        case Status::enabled:
            co_return std::nullopt;
        case Status::requiresApproval:
            co_return "daemon_approval_required";
        case Status::notRegistered:
        case Status::notFound:
            break;
        default:
            co_return "daemon_register_failed";
    }

    if (auto error = co_await registerService()) {
        log("daemon: register failed: " + error->description);
        co_return error->needsApproval ? "daemon_approval_required" : "daemon_register_failed";
    }
    const Status after = co_await status();
    log("daemon: registered, status=" + describe(after));
    if (after == Status::enabled) co_return std::nullopt;
    if (after == Status::requiresApproval) co_return "daemon_approval_required";
    co_return "daemon_register_failed";
}

QCoro::Task<> DaemonRegistrar::unregister() {
    if (auto error = co_await unregisterService()) log("daemon: unregister failed: " + *error);
}

}  // namespace nimbra::vpn
