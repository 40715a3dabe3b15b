#pragma once

#include <list>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include "App/Core/CancelToken.hpp"
#include "App/Data/Net/Exchange.hpp"
#include "App/Data/Net/Timeouts.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::net {

// A local proxy on 127.0.0.1: the control bypass, or the service tunnel's port. The user name
// and password answer its challenge; both empty for a proxy that asks for none.
struct LocalProxy {
    int port = 0;
    QString username;
    QString password;

    bool operator==(const LocalProxy&) const = default;
};

// Every HTTP exchange of the application goes through a session. A session is direct or goes
// through one local proxy, and a proxied session never falls back to a direct connection: the
// proxy is set on its own manager, so a proxy that is gone or refuses fails the request. No
// cookies, no cache, no stored credentials; TLS peers are always verified (IP literals too);
// redirects are followed (unless the request says not to) except to plain "http://" from
// "https://". A request that carries credentials (Request::carriesCredentials) goes only where
// mayCarryCredentials() allows, and follows a redirect only within its origin: one to another
// scheme, host or port ends it with insecureRequestRefused.
// A header that would not stay on its own line (a line break or NUL) refuses the request.
// Every body is held to its request's cap (Request::maxBodyBytes) as it arrives.
//
// Time-outs are measured on the clock given (Timeouts.hpp). Main thread only; keep the session
// in a shared_ptr: a running exchange holds it.
class Session : public std::enable_shared_from_this<Session> {
public:
    static std::shared_ptr<Session> direct(core::Clock& clock, Timeouts timeouts);
    static std::shared_ptr<Session> throughProxy(core::Clock& clock, LocalProxy proxy,
                                                 Timeouts timeouts);

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One exchange. Every HTTP answer is a response, 4xx and 5xx included; anything else is an
    // error. Cancelling the token aborts the exchange at once with ErrorCode::cancelled.
    QCoro::Task<Result> send(Request request, core::CancelToken cancel = {});
    // Ends every running exchange sent with `cancel` (or a copy of it) inside this call: their
    // awaiting coroutines resume before it returns, for an owner that goes right after. Each ends
    // as cancelled, except one whose reply had already finished: it resumes with that result (an
    // answer that came is not taken back). Cancelling the token alone lets them resume only on a
    // later turn of the loop.
    void abort(const core::CancelToken& cancel);

    const std::optional<LocalProxy>& proxy() const { return proxy_; }
    const Timeouts& timeouts() const { return timeouts_; }

private:
    Session(core::Clock& clock, std::optional<LocalProxy> proxy, Timeouts timeouts);

    // One request and its answer, redirects not followed.
    QCoro::Task<Result> exchange(const Request& request, Timeouts limits,
                                 const core::CancelToken& cancel);

    struct Running;

    core::Clock& clock_;
    std::optional<LocalProxy> proxy_;
    Timeouts timeouts_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::list<Running*> running_;
};

}  // namespace nimbra::net
