/*
 * Carries API requests to the backend or to an account site and looks for a route that answers.
 * withBackendRetry() and withPaymenterRetry() feed routed(), which orders the tunnel and direct
 * tries; usual() handles the direct bases with their fail-over, attempt() builds and classifies
 * one request, and send() performs it. An Attempt tells the caller above whether to stop or go on,
 * and its resendable flag keeps a request that may have acted from going out twice. close() sets
 * closed_, which the coroutines check after their waits before doing more.
 */
#include "App/Data/Api.hpp"

#include <coroutine>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Stores/AppLog.hpp"

#ifndef NIMBRA_APP_VERSION
#error "NIMBRA_APP_VERSION comes from the project's version in CMake"
#endif

namespace nimbra::data {

namespace {

using namespace std::chrono_literals;

// Decides whether a request may be repeated after its answer was lost. The comparison is
// case-sensitive, so "get" counts as not repeatable.
bool isIdempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD";
}

// Both conditions count: a cancelled error while the caller's token is still live is treated by
// attempt() as an ordinary transport failure.
bool cancelledByUs(const net::Error& error, const core::CancelToken& cancel) {
    return error.code == net::ErrorCode::cancelled && cancel.isCancelled();
}

// Percent-encodes everything but the unreserved characters, so "+", "&" and "=" in a value
// cannot be read as delimiters.
QByteArray encodedPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    QByteArray out;
    for (const auto& [name, value] : pairs) {
        // The separator goes before each pair but the first: a = "1&2" and b = "c d" give
        // a=1%262&b=c%20d.
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(QString::fromStdString(name));
        out += '=';
        out += QUrl::toPercentEncoding(QString::fromStdString(value));
    }
    return out;
}

// Base and path are joined as plain text, so a base ending in "/v1" needs a path that starts with
// "/". A URL without a host, or with a scheme other than http or https, gives nothing, which
// attempt() turns into invalidRequest.
std::optional<QUrl> requestUrl(const std::string& base, const ApiRequest& request) {
    QUrl url(QString::fromStdString(base + request.path), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (!request.query.empty()) {
        url.setQuery(QString::fromLatin1(encodedPairs(request.query)), QUrl::StrictMode);
        if (!url.isValid()) return std::nullopt;
    }
    return url;
}

std::string trimmedBase(std::string base) {
    // Takes off a single slash: "host/" becomes "host", and usual() then makes it "host/v1".
    if (base.ends_with('/')) base.pop_back();
    return base;
}

// A token cancelled by either of two.
struct ApiEitherCancel {
    // Copies share one cancelled state, so cancelling the copy held in a callback cancels this
    // one. The registrations sit beside it so that both stay in force while the struct lives.
    core::CancelToken token;
    core::CancelToken::Registration first;
    core::CancelToken::Registration second;
};

ApiEitherCancel eitherCancel(const core::CancelToken& first, const core::CancelToken& second) {
    ApiEitherCancel either;
    either.first = first.onCancel([token = either.token]() mutable { token.cancel(); });
    either.second = second.onCancel([token = either.token]() mutable { token.cancel(); });
    return either;
}

// Work outside the client that close() must not sit through: it runs on by itself, and the wait
// for it ends with nothing, inside close(), when the client closes first.
template <class T>
QCoro::Task<std::optional<T>> unlessClosed(QCoro::Task<T> work, const core::CancelToken& closing) {
    // State shared by the work and the waiter. It is held by shared_ptr because the waiter may
    // leave first while the work still has to store its result.
    struct Outcome {
        std::optional<T> value;
        // What the work threw reaches the caller, as it would without the wait.
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
        void wake() {
            // Clears the handle before resuming, so the work's end and a close can both call this
            // and the waiter is resumed once.
            if (const auto handle = std::exchange(waiting, {})) handle.resume();
        }
    };
    struct Wait {
        Outcome& outcome;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { outcome.waiting = handle; }
        void await_resume() const noexcept {}
    };
    const auto outcome = std::make_shared<Outcome>();
    // QCoro tasks start at once, so this wrapper runs up to its first suspension here, and
    // dropping the returned task does not stop it. The lambda captures nothing: its parameters are
    // kept in the coroutine frame, while captures would vanish with the temporary lambda.
    [](QCoro::Task<T> work, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        try {
            T value = co_await std::move(work);
            outcome->value.emplace(std::move(value));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->wake();
    }(std::move(work), outcome);
    // Work that finished straight away has already called wake() with no handle stored, so
    // suspending now would wait for good.
    if (!outcome->value && !outcome->error && !closing.isCancelled()) {
        const auto woken = closing.onCancel([outcome] { outcome->wake(); });
        co_await Wait{*outcome};
    }
    // After a close the error is dropped and the caller gets no exception. Without a close, either
    // a value or an error is present here.
    if (outcome->error && !closing.isCancelled()) std::rethrow_exception(outcome->error);
    co_return std::move(outcome->value);
}

}  // namespace

// ---- RouteFailureNote ---------------------------------------------------------------------------

void RouteFailureNote::record(const net::Error& error, const QUrl& url) {
    std::string text = error.describe().toStdString();
    if (!url.host().isEmpty()) text += " at " + url.host().toStdString();
    const std::lock_guard guard(lock_);
    value_ = std::move(text);
}

std::optional<std::string> RouteFailureNote::take() {
    const std::lock_guard guard(lock_);
    return std::exchange(value_, std::nullopt);
}

std::optional<std::string> RouteFailureNote::peek() const {
    const std::lock_guard guard(lock_);
    return value_;
}

// ---- the pieces of one call ---------------------------------------------------------------------

struct Api::Route {
    // Empty for the backend.
    std::string site;
    bool backend() const { return site.empty(); }
};

// How one attempt on one path ended.
struct Api::Attempt {
    enum class Kind {
        answered,     // an HTTP answer whose status is not dead
        dead,         // no usable answer (RouteDead)
        noRouteLeft,  // only from the usual route: every direct base is exhausted
        failed,       // an error that ends the call as it is
        cancelled,
    };
    Kind kind = Kind::failed;
    // Set for answered only, as error is for failed only; the factories below keep this, and
    // result() dereferences both without a check.
    std::optional<net::Response> response;
    std::optional<ApiError> error;
    // Dead only: whether sending the request again cannot act twice.
    bool resendable = false;

    static Attempt answered(net::Response response) {
        return {Kind::answered, std::move(response), std::nullopt, false};
    }
    static Attempt dead(bool resendable) {
        return {Kind::dead, std::nullopt, std::nullopt, resendable};
    }
    static Attempt noRouteLeft() { return {Kind::noRouteLeft, std::nullopt, std::nullopt, false}; }
    static Attempt failed(std::string_view code) {
        return {Kind::failed, std::nullopt, ApiError::of(code), false};
    }
    static Attempt cancelled() { return {Kind::cancelled, std::nullopt, std::nullopt, false}; }

    // Consumes the attempt, hence the call on an rvalue. dead and noRouteLeft leave the switch
    // together and both become a network error, so routed() can pass on a last dead try as it is.
    ApiResult<net::Response> result() && {
        switch (kind) {
            case Kind::answered:
                return std::move(*response);
            case Kind::cancelled:
                return ApiCancelled{};
            case Kind::failed:
                return std::move(*error);
            case Kind::dead:
            case Kind::noRouteLeft:
                break;
        }
        return ApiError::of(ApiError::network);
    }
};

// What the transport gave: an answer, or the error of its last try.
struct Api::Send {
    std::optional<net::Response> response;
    net::Error error;
};

// ---- Api ----------------------------------------------------------------------------------------

Api::Api(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      session_(services_.session ? services_.session
                                 : net::Session::direct(services_.clock, net::timeouts::api)) {}

Api::~Api() = default;

void Api::close() {
    // Set before anything is cancelled, because the calls resumed below check it to end rather
    // than start another try.
    closed_ = true;
    // Cancels the client's own fail-over probes (their tokens follow closing_), then ends them.
    closing_.cancel();
    services_.probes.abortCancelled();
    // What runs now: each abort resumes its call, which ends and starts nothing new.
    const std::vector<Sending> running(sending_.begin(), sending_.end());
    for (const Sending& sending : running) sending.session->abort(sending.cancel);
}

QCoro::Task<net::Result> Api::send(std::shared_ptr<net::Session> session, net::Request request,
                                   const core::CancelToken& cancel) {
    const auto closedError = [] {
        return net::Error{net::ErrorCode::cancelled, net::Reached::unknown, std::nullopt,
                          QStringLiteral("closed")};
    };
    if (closed_) co_return closedError();
    // The exchange's own token: the caller's cancellation reaches it, and close() finds it.
    core::CancelToken own;
    const auto forward = cancel.onCancel([own]() mutable { own.cancel(); });
    // A list keeps this iterator valid while other calls add and erase their entries during the
    // wait.
    const auto entry = sending_.insert(sending_.end(), Sending{session, own});
    auto sending = session->send(std::move(request), own);
    net::Result result = co_await sending;
    sending_.erase(entry);
    if (closed_) co_return closedError();
    co_return result;
}

QCoro::Task<ApiResult<net::Response>> Api::withBackendRetry(ApiRequest request,
                                                            core::CancelToken cancel) {
    auto routing = routed(Route{}, std::move(request), std::move(cancel));
    co_return co_await routing;
}

QCoro::Task<ApiResult<net::Response>> Api::withPaymenterRetry(std::string site, ApiRequest request,
                                                              core::CancelToken cancel) {
    // An empty id would read as the backend route; the built-in "eu" is what any unknown id
    // resolves to.
    if (site.empty()) site = "eu";
    auto routing = routed(Route{std::move(site)}, std::move(request), std::move(cancel));
    co_return co_await routing;
}

std::variant<Json, ApiError> Api::judge(const net::Response& response) const {
    const int status = response.status;
    // This status and 426 are settled before the body is parsed, so their answers may carry any
    // body.
    if (status == 401) return ApiError::of(ApiError::tokenInvalid);
    if (status == 426) {
        if (services_.upgradeDemanded) services_.upgradeDemanded();
        return ApiError::of(ApiError::upgradeRequired);
    }
    Json body = parseJson(std::string_view(response.body.constData(),
                                           static_cast<std::size_t>(response.body.size())));
    if (status < 200 || status > 299) {
        // A body that is JSON but not of the error shape makes decode() throw; the empty catch
        // then lets it end as serverError, like a body that is no JSON at all.
        if (!body.is_discarded()) {
            try {
                const ApiErrorBody decoded = ApiErrorBody::decode(body);
                return ApiError{decoded.error.code, decoded.error.message};
            } catch (const std::exception&) {
            }
        }
        return ApiError::of(ApiError::serverError);
    }
    if (body.is_discarded()) return ApiError::of(ApiError::badResponse);
    return body;
}

// The whole order, once: a recent tunnel, the direct bases with one fail-over, a started tunnel.
QCoro::Task<ApiResult<net::Response>> Api::routed(Route route, ApiRequest request,
                                                  core::CancelToken cancel) {
    // The parameters are taken by value and live in this frame; usual(), attempt() and the lambdas
    // below refer to them, so their tasks must be awaited before this coroutine ends.
    ApiTunnel* const tunnel = services_.tunnel;
    const std::string_view trigger = route.backend() ? backendTrigger : siteTrigger;
    // Through the tunnel always the primary host, whatever the fail-over chose.
    const auto primary = [&]() -> std::string {
        if (route.backend()) return services_.endpoints.primaryBackendV1();
        return services_.endpoints.paymenterGroup(route.site)
            .primary.value_or(services_.endpoints.builtinPaymenterBase(route.site));
    };
    // An attempt through the tunnel that got an answer (or was cancelled mid-way) credits it;
    // one that got none ends it.
    const auto throughTunnel = [&](std::shared_ptr<net::Session> session) -> QCoro::Task<Attempt> {
        auto trying = attempt(route, request, primary(), session, cancel);
        Attempt tried = co_await trying;
        // Checked first so that a closed client neither stops nor credits the tunnel.
        if (closed_) co_return Attempt::cancelled();
        // A failed attempt, such as one with an oversized answer, matches neither branch and
        // leaves the tunnel as it is.
        if (tried.kind == Attempt::Kind::dead) {
            tunnel->stop(tunnelStopReason);
        } else if (tried.kind == Attempt::Kind::answered ||
                   tried.kind == Attempt::Kind::cancelled) {
            tunnel->noteSuccess(trigger);
        }
        co_return tried;
    };

    // A closed client asks nothing, not even the tunnel (asking may probe and keep it in use).
    if (closed_ || cancel.isCancelled()) co_return ApiCancelled{};
    if (tunnel) {
        auto asking = unlessClosed(tunnel->recentSession(), closing_);
        std::optional<std::shared_ptr<net::Session>> recent = co_await asking;
        // recent is empty only when the wait was cut short by closing_, and close() sets closed_
        // first, so past this check it can be dereferenced. The session inside may still be null,
        // which means no recent tunnel.
        if (closed_ || cancel.isCancelled()) co_return ApiCancelled{};
        if (*recent) {
            auto trying = throughTunnel(std::move(*recent));
            Attempt tried = co_await trying;
            if (tried.kind != Attempt::Kind::dead) co_return std::move(tried).result();
            // It may have been acted on: never sent a second time.
            if (!tried.resendable) co_return ApiError::of(ApiError::network);
        }
    }

    auto direct = usual(route, request, cancel);
    Attempt tried = co_await direct;
    // noRouteLeft comes only after tries that may be repeated. A GET that found no live base goes
    // on to the tunnel; a POST whose answer was lost ends here as a network error.
    if (tried.kind != Attempt::Kind::noRouteLeft) co_return std::move(tried).result();
    if (!tunnel) co_return ApiError::of(ApiError::network);

    // The caller's cancel ends the wait too: a start can take many seconds.
    const ApiEitherCancel waiting = eitherCancel(cancel, closing_);
    auto starting = unlessClosed(tunnel->session(), waiting.token);
    std::optional<std::shared_ptr<net::Session>> started = co_await starting;
    // The wait ends empty on either token, and both are tested here before started is
    // dereferenced.
    if (closed_ || cancel.isCancelled()) co_return ApiCancelled{};
    if (!*started) co_return ApiError::of(ApiError::network);
    auto trying = throughTunnel(std::move(*started));
    Attempt last = co_await trying;
    co_return std::move(last).result();
}

// The direct bases: the one in use, and after a dead route one fail-over and one more try.
QCoro::Task<Api::Attempt> Api::usual(const Route& route, const ApiRequest& request,
                                     const core::CancelToken& cancel) {
    // Evaluated anew for each try, because a fail-over may change the base that the endpoints
    // give.
    const auto base = [&] {
        if (route.backend()) return trimmedBase(services_.endpoints.backendBase()) + "/v1";
        return services_.endpoints.paymenterBase(route.site);
    };
    auto first = attempt(route, request, base(), nullptr, cancel);
    Attempt tried = co_await first;
    if (tried.kind != Attempt::Kind::dead) co_return tried;
    // Ends as failed and not as dead, so that routed() does not send the request again through the
    // tunnel.
    if (!tried.resendable) co_return Attempt::failed(ApiError::network);

    const ApiEitherCancel probing = eitherCancel(cancel, closing_);
    auto failingOver = route.backend()
                           ? services_.probes.failoverBackend(probing.token)
                           : services_.probes.failoverPaymenter(route.site, probing.token);
    const Endpoints::Failover outcome = co_await failingOver;
    if (closed_ || cancel.isCancelled()) co_return Attempt::cancelled();
    switch (outcome) {
        // The service tunnel is not tried in this case either: only noRouteLeft leads routed()
        // there.
        case Endpoints::Failover::unchanged:
            co_return Attempt::failed(ApiError::network);
        case Endpoints::Failover::noneAlive:
            co_return Attempt::noRouteLeft();
        case Endpoints::Failover::switched:
            break;
    }
    auto second = attempt(route, request, base(), nullptr, cancel);
    Attempt again = co_await second;
    if (again.kind != Attempt::Kind::dead) co_return again;
    // There is no second fail-over. If the first try never reached the server and this one lost
    // its answer, a POST ends as failed, while a GET goes on to noRouteLeft.
    co_return again.resendable ? Attempt::noRouteLeft() : Attempt::failed(ApiError::network);
}

// One request at one base: through the tunnel's session when one is given, else directly.
QCoro::Task<Api::Attempt> Api::attempt(const Route& route, const ApiRequest& request,
                                       const std::string& base,
                                       const std::shared_ptr<net::Session>& tunnel,
                                       const core::CancelToken& cancel) {
    if (closed_ || cancel.isCancelled()) co_return Attempt::cancelled();
    if (request.json && request.form) co_return Attempt::failed(ApiError::invalidRequest);
    const auto url = requestUrl(base, request);
    if (!url) co_return Attempt::failed(ApiError::invalidRequest);

    net::Request outgoing;
    outgoing.method = request.method;
    outgoing.url = *url;
    outgoing.totalTimeout = 60s;
    // Zero leaves the request's default cap in place.
    if (request.maxBody != 0) outgoing.maxBodyBytes = static_cast<qint64>(request.maxBody);
    auto& headers = outgoing.headers;
    headers.emplace_back("Accept", "application/json");
    if (request.token) {
        headers.emplace_back("Authorization",
                             "Bearer " + QByteArray::fromStdString(*request.token));
    }
    if (request.site)
        headers.emplace_back("X-Nimbra-Site", QByteArray::fromStdString(*request.site));
    // Names the way the request goes: through the tunnel the URL's host with "; service" after it,
    // directly the bare host of the base in use.
    if (tunnel) {
        headers.emplace_back("X-Nimbra-Via", url->host().toUtf8() + "; service");
    } else {
        const std::string via = Endpoints::hostOf(
            route.backend() ? services_.endpoints.backendBase() : std::string_view(base));
        headers.emplace_back("X-Nimbra-Via", QByteArray::fromStdString(via));
    }
    if (request.platform) headers.emplace_back("X-Nimbra-Platform", "macos");
    headers.emplace_back("X-Nimbra-App-Version", QByteArray::fromStdString(appVersionHeader()));
    headers.emplace_back("X-Nimbra-App-Channel", "site/manual");
    headers.emplace_back("X-Nimbra-Os-Version", QByteArray::fromStdString(osVersionHeader()));
    if (request.json) {
        if (!request.json->is_object()) co_return Attempt::failed(ApiError::invalidRequest);
        // dump() throws when a string holds invalid UTF-8.
        try {
            outgoing.body = QByteArray::fromStdString(request.json->dump());
        } catch (const Json::exception&) {
            // Nothing goes out without its body.
            co_return Attempt::failed(ApiError::invalidRequest);
        }
        headers.emplace_back("Content-Type", "application/json");
    } else if (request.form) {
        outgoing.body = encodedPairs(*request.form);
        headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }

    const bool idempotent = isIdempotent(request.method);
    Send sent;
    // Only a direct send can get the bypass retry; one through the service tunnel has a single
    // try.
    if (tunnel) {
        auto sending = send(tunnel, outgoing, cancel);
        net::Result result = co_await sending;
        if (result) {
            sent.response = std::move(result.response());
        } else {
            sent.error = result.error();
        }
    } else {
        auto sending = dataAroundDeadTunnel(outgoing, idempotent, cancel);
        sent = co_await sending;
    }
    // Comes before failures are recorded, so a closed client leaves no failure note.
    if (closed_) co_return Attempt::cancelled();

    if (sent.response) {
        const int status = sent.response->status;
        if (!Endpoints::isDeadStatus(status))
            co_return Attempt::answered(std::move(*sent.response));
        // The front answered for an origin it could not reach: the service never saw it.
        services_.failures.record(
            net::Error{net::ErrorCode::cannotConnectToHost, net::Reached::no, status, {}}, *url);
        co_return Attempt::dead(true);
    }
    const net::Error& error = sent.error;
    if (cancelledByUs(error, cancel)) co_return Attempt::cancelled();
    // The errors named here end the call and are not recorded as route failures, since the route
    // is not to blame; the rest fall through to dead.
    switch (error.code) {
        case net::ErrorCode::dataLengthExceedsMaximum:
            // An answer came: not a dead route, and no other base is asked the same.
            services_.log.write("api: the answer of " + url->host().toStdString() +
                                " was refused: " + error.detail.toStdString());
            co_return Attempt::failed(ApiError::badResponse);
        case net::ErrorCode::insecureRequestRefused:
            co_return Attempt::failed(ApiError::insecureRequest);
        case net::ErrorCode::badURL:
        case net::ErrorCode::unsupportedURL:
            co_return Attempt::failed(ApiError::invalidRequest);
        default:
            break;
    }
    services_.failures.record(error, *url);
    // A GET that timed out is resendable; a POST that timed out is so only when the error shows it
    // never reached the server.
    co_return Attempt::dead(idempotent || error.neverReachedServer());
}

// The client's own session, and once more through the control bypass when the first try got no
// answer while a VPN tunnel with a bypass runs: that tunnel may carry nothing.
QCoro::Task<Api::Send> Api::dataAroundDeadTunnel(net::Request request, bool resendable,
                                                 const core::CancelToken& cancel) {
    auto first = send(session_, request, cancel);
    net::Result result = co_await first;
    if (result) co_return Send{std::move(result.response()), {}};
    const net::Error error = result.error();
    if (closed_ || cancelledByUs(error, cancel)) co_return Send{std::nullopt, error};
    // The same rule as between bases: a POST that may have arrived is not repeated through the
    // bypass.
    if (!resendable && !error.neverReachedServer()) co_return Send{std::nullopt, error};
    // Another path would not change these errors, so the bypass is not asked.
    if (error.code == net::ErrorCode::insecureRequestRefused ||
        error.code == net::ErrorCode::dataLengthExceedsMaximum ||
        error.code == net::ErrorCode::badURL || error.code == net::ErrorCode::unsupportedURL) {
        co_return Send{std::nullopt, error};
    }
    const std::shared_ptr<net::Session> bypass =
        services_.bypass ? services_.bypass() : std::shared_ptr<net::Session>();
    if (!bypass) co_return Send{std::nullopt, error};

    // Read now, as the request is moved into the second send.
    const QString host = request.url.host();
    services_.log.write("api: no reply through the tunnel — retrying around it (" +
                        (host.isEmpty() ? std::string("?") : host.toStdString()) + ")");
    auto second = send(bypass, std::move(request), cancel);
    net::Result retried = co_await second;
    // The second error replaces the first, so attempt() judges resending by the latest try: a POST
    // that never left at first and was lost on the bypass is not sent again.
    if (!retried) co_return Send{std::nullopt, retried.error()};
    // Raised for an HTTP answer of any status, dead ones included, because attempt() looks at the
    // status only afterwards.
    emit tunnelCarriesNoTraffic();
    co_return Send{std::move(retried.response()), {}};
}

// ---- headers and ids ------------------------------------------------------------------------

const std::string& Api::appVersionHeader() {
    static const std::string version = NIMBRA_APP_VERSION;
    return version;
}

const std::string& Api::osVersionHeader() {
    // Runs once, on the first call, and the result is kept for the life of the process.
    static const std::string version = [] {
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
            std::ifstream file(path);
            if (!file) continue;
            std::stringstream text;
            text << file.rdbuf();
            // The first file that opens decides, even when it holds none of the wanted fields; the
            // second is read only if the first cannot be opened.
            return osVersionFrom(text.str());
        }
        return std::string("Linux");
    }();
    return version;
}

std::string Api::osVersionFrom(std::string_view osRelease) {
    std::map<std::string, std::string> fields;
    std::istringstream lines{std::string(osRelease)};
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        // The length test keeps a lone quote from being taken as a pair. For 12 in quotes, four
        // characters, substr(1, 2) leaves 12. Backslash escapes inside are kept as they stand.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Header values must stay on one line.
        std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
        // emplace() keeps the first value when a key appears twice.
        fields.emplace(line.substr(0, equals), std::move(value));
    }
    // A missing key reads as an empty string, so absent and empty fields are treated alike below.
    const auto field = [&](const char* key) -> std::string {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    };
    if (!field("NAME").empty() && !field("VERSION_ID").empty()) {
        return field("NAME") + " " + field("VERSION_ID");
    }
    if (!field("PRETTY_NAME").empty()) return field("PRETTY_NAME");
    if (!field("NAME").empty()) return field("NAME");
    return "Linux";
}

std::optional<std::string> Api::pathSegment(std::string_view id) {
    // Percent-encoding leaves dots alone, so "." and ".." would survive as path steps and point
    // the request elsewhere. Other ids stay one segment: "a/b" becomes a%2Fb.
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    return QUrl::toPercentEncoding(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())))
        .toStdString();
}

}  // namespace nimbra::data
