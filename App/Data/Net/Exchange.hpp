#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include "App/Data/Net/NetError.hpp"

namespace nimbra::net {

using Header = std::pair<QByteArray, QByteArray>;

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
    // The most body bytes taken: a longer answer (announced or received) ends the exchange with
    // badServerResponse.
    std::optional<qint64> maxBodyBytes;

    // True when a header of that name (any case) is set.
    bool hasHeader(const QByteArray& name) const;
};

// Any HTTP answer, whatever its status.
struct Response {
    int status = 0;
    std::vector<Header> headers;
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

}  // namespace nimbra::net
