#pragma once

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Net/Session.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

class AppLog;
class EndpointProbes;
class Endpoints;

// The last route failure, for the sign-in flows' log lines: "URLError -1004 (HTTP 521) at host".
// Only the latest is kept; taking it leaves none. Safe from any thread.
class RouteFailureNote {
public:
    void record(const net::Error& error, const QUrl& url);
    std::optional<std::string> take();
    std::optional<std::string> peek() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> value_;
};

// What the API client needs of the service tunnel (the route lives above this layer and fills
// it in). The route is asked only by the client's routing, in the order Api documents.
class ApiTunnel {
public:
    virtual ~ApiTunnel() = default;
    // A running tunnel inside its use window; never starts one.
    virtual QCoro::Task<std::shared_ptr<net::Session>> recentSession() = 0;
    // A running tunnel, or one started now; nothing when none can be had.
    virtual QCoro::Task<std::shared_ptr<net::Session>> session() = 0;
    // A request through the tunnel got an answer (success or error).
    virtual void noteSuccess(std::string_view trigger) = 0;
    // A request through the tunnel got no answer.
    virtual void stop(std::string_view reason) = 0;
};

// The client of the service's backend API and of the account sites. Operations describe one
// request (ApiRequest) and hand it to their route's entry; each entry runs the whole routing
// order once per call:
//
//   1. a recently used service tunnel, to the route's primary base;
//   2. else, or when that tunnel gave no answer: the direct base in use, and after a dead route
//      one fail-over and at most one more attempt on the new base;
//   3. when no direct base is left: the service tunnel, started if need be, once.
//
// An attempt is dead when no HTTP answer came or the status is one of Endpoints::deadStatuses;
// every other answer ends the call (errors included). A request that may have reached the
// service is never sent again unless it is a GET or HEAD: a POST or DELETE whose answer was lost
// ends with "network" at once. Direct attempts that fail in transport while a VPN tunnel with a
// control bypass runs are retried once through the bypass (same rule), and a success there emits
// tunnelCarriesNoTraffic.
//
// Every request waits 15 s at most for the next byte and 60 s for the whole exchange. An answer
// whose body passes the request's cap (ApiRequest::maxBody, else the JSON cap) is "bad_response",
// logged, and no other route is tried. A request with a token follows no redirect to another
// origin: that ends it with "insecure_request". Main thread only; any number of calls may run
// at once, until close().
class Api : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view backendTrigger = "the aggregator is unreachable directly";
    static constexpr std::string_view siteTrigger = "the site is unreachable directly";
    static constexpr std::string_view tunnelStopReason = "a request through it got no reply";

    struct Services {
        core::Clock& clock;
        const Endpoints& endpoints;
        EndpointProbes& probes;
        AppLog& log;
        RouteFailureNote& failures;
        // The IP-echo services and trace pages.
        ServiceAddresses addresses;
        // Nothing: no service tunnel is ever used.
        ApiTunnel* tunnel = nullptr;
        // The control bypass's API session while a tunnel with the bypass runs, else null.
        std::function<std::shared_ptr<net::Session>()> bypass;
        // The server demanded an update (status 426); called before "upgrade_required" is
        // returned, on every such answer.
        std::function<void()> upgradeDemanded;
        // The client's own direct session; one with the API's time-outs when null.
        std::shared_ptr<net::Session> session;
    };

    explicit Api(Services services, QObject* parent = nullptr);
    ~Api() override;

    // The backend route with the answer mapping: 401 "token_invalid"; 426 upgradeDemanded then
    // "upgrade_required"; another status outside 2xx the error body's code and message, else
    // "server_error"; 2xx decoded by `decode`, else "bad_response". Plus "network",
    // "invalid_request", "insecure_request" and the cancellation from the routing.
    template <class T>
    QCoro::Task<ApiResult<T>> aggregator(ApiRequest request, ApiDecoder<T> decode,
                                         core::CancelToken cancel = {});
    // The same with the record's own T::decode.
    template <class T>
    QCoro::Task<ApiResult<T>> aggregator(ApiRequest request, core::CancelToken cancel = {}) {
        return aggregator<T>(std::move(request),
                             ApiDecoder<T>([](const Json& json) { return T::decode(json); }),
                             std::move(cancel));
    }

    // The backend route, the answer unjudged: any HTTP answer whose status is not dead (the site
    // catalogue). The base is the backend base in use without one trailing "/", plus "/v1".
    QCoro::Task<ApiResult<net::Response>> withBackendRetry(ApiRequest request,
                                                           core::CancelToken cancel = {});
    // An account site's route (its payment host), the answer unjudged: the token endpoint and
    // the profile map it themselves. The base is the site's payment base in use, as it is.
    QCoro::Task<ApiResult<net::Response>> withPaymenterRetry(std::string site, ApiRequest request,
                                                             core::CancelToken cancel = {});

    // For an owner about to go: every call still running ends now as cancelled, its exchanges
    // aborted (the fail-over's probes too) and its coroutines resumed inside this call, while
    // what they resume into exists; a call waiting for the service tunnel stops waiting, and the
    // tunnel's own work runs on without it. From then on every call ends as cancelled and sends
    // nothing (no fail-over, no retry).
    void close();

    // The client's public address: the first well-formed answer of the three IP-echo services
    // asked at once; the others are aborted and awaited before it returns. Never fails; nothing
    // when none answers within 6 s.
    QCoro::Task<std::optional<std::string>> externalIP(core::CancelToken cancel = {});
    // The "ip" line of the first trace page, else of the second.
    QCoro::Task<std::optional<std::string>> externalIPNoDNS(core::CancelToken cancel = {});
    // The "loc" line of the first trace page, else of the second: two characters, not "XX".
    QCoro::Task<std::optional<std::string>> exitCountryCode(core::CancelToken cancel = {});

    // An id as one path segment ("/", "?", "#", "%" and the rest percent-encoded); nothing for
    // an empty id, "." or "..".
    static std::optional<std::string> pathSegment(std::string_view id);

    // The build's version ("0.1.18"); never "0".
    static const std::string& appVersionHeader();
    // The running system's name and version from /etc/os-release: "Debian GNU/Linux 12".
    static const std::string& osVersionHeader();
    // The same from an os-release text: NAME and VERSION_ID, else PRETTY_NAME, else "Linux".
    static std::string osVersionFrom(std::string_view osRelease);

    // An IP-echo answer, trimmed, when it is a well-formed address text (1 to 45 characters of
    // "0123456789abcdefABCDEF.:").
    static std::optional<std::string> acceptEchoAnswer(const QByteArray& body);
    // The value of the first line "key=..." of a trace page, trimmed of spaces and tabs;
    // nothing when there is no such line or its value is empty.
    static std::optional<std::string> traceField(const QByteArray& body, std::string_view key);

signals:
    // A direct request got no answer through the VPN tunnel but one through the control bypass.
    void tunnelCarriesNoTraffic();

private:
    struct Route;
    struct Attempt;
    struct Send;

    // The status rules of the backend answer; a 2xx answer's parsed body, else the error.
    std::variant<Json, ApiError> judge(const net::Response& response) const;
    QCoro::Task<ApiResult<net::Response>> routed(Route route, ApiRequest request,
                                                 core::CancelToken cancel);
    QCoro::Task<Attempt> attempt(const Route& route, const ApiRequest& request,
                                 const std::string& base,
                                 const std::shared_ptr<net::Session>& tunnel,
                                 const core::CancelToken& cancel);
    QCoro::Task<Attempt> usual(const Route& route, const ApiRequest& request,
                               const core::CancelToken& cancel);
    // Every routed exchange goes through here, so that close() can end it.
    QCoro::Task<net::Result> send(std::shared_ptr<net::Session> session, net::Request request,
                                  const core::CancelToken& cancel);
    QCoro::Task<Send> dataAroundDeadTunnel(net::Request request, bool resendable,
                                           const core::CancelToken& cancel);
    // A public-address page's body (status 200), on a fresh session of its own.
    QCoro::Task<std::optional<QByteArray>> fetchBody(std::string address, core::CancelToken cancel);
    QCoro::Task<std::optional<std::string>> fetchIP(std::string address, core::CancelToken cancel);
    QCoro::Task<std::optional<std::string>> fetchTraceField(std::string address, std::string key,
                                                            core::CancelToken cancel);

    struct Sending {
        std::shared_ptr<net::Session> session;
        core::CancelToken cancel;
    };

    Services services_;
    std::shared_ptr<net::Session> session_;
    std::shared_ptr<net::Session> addressSession_;
    std::list<Sending> sending_;
    bool closed_ = false;
    // Cancelled by close(): ends the waits on work outside the client.
    core::CancelToken closing_;
};

template <class T>
QCoro::Task<ApiResult<T>> Api::aggregator(ApiRequest request, ApiDecoder<T> decode,
                                          core::CancelToken cancel) {
    ApiResult<net::Response> answer = co_await withBackendRetry(std::move(request), cancel);
    if (!answer.ok()) co_return answer.template failure<T>();
    auto judged = judge(answer.value());
    if (auto* error = std::get_if<ApiError>(&judged)) co_return ApiResult<T>(std::move(*error));
    try {
        co_return ApiResult<T>(decode(std::get<Json>(judged)));
    } catch (const std::exception&) {
        co_return ApiResult<T>(ApiError::of(ApiError::badResponse));
    }
}

}  // namespace nimbra::data
