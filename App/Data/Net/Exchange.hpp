#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QIODevice>
#include <QUrl>

#include "App/Data/Net/NetError.hpp"

namespace nimbra::net {

using Header = std::pair<QByteArray, QByteArray>;

// The most bytes a body may hold, by what it carries; counted as they arrive, after any
// decompression.
namespace bodyCaps {
// API answers, echo and trace pages, probes: everything that names no kind of its own.
inline constexpr qint64 json = 4 * 1024 * 1024;
// An application update package, which goes to a file as it arrives.
inline constexpr qint64 updatePackage = 256 * 1024 * 1024;
}  // namespace bodyCaps

struct Request {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order.
    std::vector<Header> headers;
    // Sent when present, even when empty.
    std::optional<QByteArray> body;
    // Narrow the session's time-outs for this request (Timeouts::narrowedBy).
    std::optional<std::chrono::milliseconds> idleTimeout;
    std::optional<std::chrono::milliseconds> totalTimeout;
    // False: a redirect is the answer, for a caller that wants its Location rather than where
    // it leads (an OAuth redirect address that is no page to load).
    bool followRedirects = true;
    // The most body bytes taken: an answer that announces or brings more ends the exchange with
    // dataLengthExceedsMaximum, and no more of it is read.
    qint64 maxBodyBytes = bodyCaps::json;
    // When set, the body of a 2xx answer is written here as it arrives rather than kept in
    // Response::body (other answers stay in memory, held to the JSON cap as well). The caller
    // keeps it open until the exchange ends.
    QIODevice* sink = nullptr;

    // True when a header of that name (any case) is set.
    bool hasHeader(const QByteArray& name) const;
    // True when it sets Authorization, Cookie or Proxy-Authorization.
    bool carriesCredentials() const;
};

// Any HTTP answer, whatever its status.
struct Response {
    int status = 0;
    std::vector<Header> headers;
    // Empty when it went to the request's sink.
    QByteArray body;
    // After the redirects followed.
    QUrl url;

    // The first header of that name (any case); nothing when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// An HTTP answer or the reason there is none.
class Result {
public:
    // An unknown error, for places that need a value before the outcome is known.
    Result() : value_(Error{}) {}
    Result(Response response) : value_(std::move(response)) {}
    Result(Error error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<Response>(value_); }
    explicit operator bool() const { return ok(); }
    const Response& response() const { return std::get<Response>(value_); }
    Response& response() { return std::get<Response>(value_); }
    const Error& error() const { return std::get<Error>(value_); }

private:
    std::variant<Response, Error> value_;
};

// Whether a request that carries credentials may go to `url`: "https://", or "http://" on a
// loopback host (tests and the local service).
bool mayCarryCredentials(const QUrl& url);

// Same scheme, host and port (a missing port read as the scheme's own).
bool sameOrigin(const QUrl& a, const QUrl& b);

}  // namespace nimbra::net
