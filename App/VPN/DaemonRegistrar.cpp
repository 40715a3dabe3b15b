/*
 * Turns a service manager's status and registration steps into one answer for a connect: go ahead,
 * approval needed, or failed. ensureRegistered reads the status, registers only from the two
 * states that call for it, then reads the status again, logging each step with the wording from
 * describe. The steps themselves come from the subclass.
 */
#include "App/VPN/DaemonRegistrar.hpp"

#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::vpn {

namespace {
constexpr auto approval = Connection::Failure::DaemonApprovalRequired;
constexpr auto refused = Connection::Failure::DaemonRegisterFailed;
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

QCoro::Task<std::optional<Connection::Failure>> DaemonRegistrar::ensureRegistered(
    data::AppLog& log) {
    const Status before = co_await status();
    log.write("daemon: " + mechanism() + " status=" + describe(before));
    switch (before) {
        case Status::enabled:
            co_return std::nullopt;
        case Status::requiresApproval:
            co_return approval;
        case Status::notRegistered:
        case Status::notFound:
            break;
        // Status has a fixed int type, so a value such as 7 can arrive here; it ends as refused,
        // with no registration tried.
        default:
            co_return refused;
    }

    if (auto error = co_await registerService()) {
        log.write("daemon: register failed: " + error->description);
        co_return error->needsApproval ? approval : refused;
    }
    // A registration without an error is not enough: only a second reading of enabled lets the
    // connect go on.
    const Status after = co_await status();
    log.write("daemon: registered, status=" + describe(after));
    if (after == Status::enabled) co_return std::nullopt;
    if (after == Status::requiresApproval) co_return approval;
    co_return refused;
}

QCoro::Task<> DaemonRegistrar::unregister(data::AppLog& log) {
    if (auto error = co_await unregisterService())
        log.write("daemon: unregister failed: " + *error);
}

}  // namespace nimbra::vpn
