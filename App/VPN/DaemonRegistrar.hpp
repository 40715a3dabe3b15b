#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "App/VPN/Connection.hpp"

namespace nimbra::data {
class AppLog;
}

namespace nimbra::vpn {

// Keeps the privileged daemon registered with the machine's service manager. The status and
// registration steps are the service manager's; what they mean for a connect is decided here,
// once for every kind of registration.
class DaemonRegistrar {
public:
    // Other values may come from a service manager; they read as "unknown(n)".
    enum class Status : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    struct RegisterError {
        std::string description;
        // The user has not (yet) allowed the registration.
        bool needsApproval = false;
    };

    virtual ~DaemonRegistrar() = default;

    // "notRegistered", "enabled", "requiresApproval", "notFound", or "unknown(n)".
    static std::string describe(Status status);

    // Nothing when the daemon is enabled, else DaemonApprovalRequired or DaemonRegisterFailed.
    // The steps are written to `log`.
    QCoro::Task<std::optional<Connection::Failure>> ensureRegistered(data::AppLog& log);
    // Unregisters the daemon; a failure is only logged.
    QCoro::Task<> unregister(data::AppLog& log);

protected:
    // The service manager's name in log lines.
    virtual std::string mechanism() const = 0;
    virtual QCoro::Task<Status> status() = 0;
    virtual QCoro::Task<std::optional<RegisterError>> registerService() = 0;
    // An error description, or nothing on success.
    virtual QCoro::Task<std::optional<std::string>> unregisterService() = 0;
};

}  // namespace nimbra::vpn
