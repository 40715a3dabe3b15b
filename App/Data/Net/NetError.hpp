#pragma once

#include <optional>

#include <QNetworkReply>
#include <QString>

namespace nimbra::net {

// Why an exchange gave no usable HTTP answer. The names and numbers follow the URL-loading error
// domain the application's texts and route-failure notes speak of.
enum class ErrorCode {
    cancelled,                   // -999
    badURL,                      // -1000
    timedOut,                    // -1001
    unsupportedURL,              // -1002
    cannotFindHost,              // -1003
    cannotConnectToHost,         // -1004
    networkConnectionLost,       // -1005
    httpTooManyRedirects,        // -1007
    notConnectedToInternet,      // -1009
    badServerResponse,           // -1011
    userAuthenticationRequired,  // -1013
    insecureRequestRefused,      // -1022: credentials to a plain-text address, or a downgrade
    dataLengthExceedsMaximum,    // -1103: a body past the cap of its kind
    secureConnectionFailed,      // -1200
    cannotWriteToFile,           // -3003: a body bound for a file could not be written
    unknown,                     // -1
};

// Whether the service can have seen the request. `no` is a promise: nothing of the request left
// for the service (name resolution, refused connection, connect time-out, TLS handshake, a
// local refusal), so resending it elsewhere cannot act twice.
enum class Reached { no, yes, unknown };

struct Error {
    ErrorCode code = ErrorCode::unknown;
    Reached reachedServer = Reached::unknown;
    // The HTTP status behind an error made from an answer (a dead status), when there is one.
    std::optional<int> status;
    // Free text for logs: the loader's own message, or which time-out ran out.
    QString detail;

    static constexpr const char* domain = "URLError";
    int platformCode() const { return platformCode(code); }
    static int platformCode(ErrorCode code);
    // "URLError -1004 (HTTP 521)": domain, code and the status when there is one.
    QString describe() const;
    bool neverReachedServer() const { return reachedServer == Reached::no; }
};

// How a finished reply's loader error reads; `requestSent` and `answerStarted` say how far the
// exchange got.
Error errorFromReply(QNetworkReply::NetworkError error, const QString& text, bool requestSent,
                     bool answerStarted);

}  // namespace nimbra::net
