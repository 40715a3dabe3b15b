/*
 * Translates Qt network failures into the application's own error codes, and those codes into
 * fixed numbers for display. errorFromReply picks the code from Qt's error, then combines the kind
 * of failure with what the caller observed to judge whether the request reached the service.
 * Error::describe later joins the domain, the number and an HTTP status if there is one.
 */
#include "App/Data/Net/NetError.hpp"

namespace nimbra::net {

int Error::platformCode(ErrorCode code) {
    // Without a default label the compiler can warn when a new ErrorCode has no number here. The
    // return after the switch covers a value outside the enumerators.
    switch (code) {
        case ErrorCode::cancelled:
            return -999;
        case ErrorCode::badURL:
            return -1000;
        case ErrorCode::timedOut:
            return -1001;
        case ErrorCode::unsupportedURL:
            return -1002;
        case ErrorCode::cannotFindHost:
            return -1003;
        case ErrorCode::cannotConnectToHost:
            return -1004;
        case ErrorCode::networkConnectionLost:
            return -1005;
        case ErrorCode::httpTooManyRedirects:
            return -1007;
        case ErrorCode::notConnectedToInternet:
            return -1009;
        case ErrorCode::badServerResponse:
            return -1011;
        case ErrorCode::userAuthenticationRequired:
            return -1013;
        case ErrorCode::insecureRequestRefused:
            return -1022;
        case ErrorCode::dataLengthExceedsMaximum:
            return -1103;
        case ErrorCode::secureConnectionFailed:
            return -1200;
        case ErrorCode::cannotWriteToFile:
            return -3003;
        case ErrorCode::unknown:
            return -1;
    }
    return -1;
}

QString Error::describe() const {
    QString text = QString::fromLatin1(domain) + QLatin1Char(' ') + QString::number(platformCode());
    if (status) text += QStringLiteral(" (HTTP %1)").arg(*status);
    return text;
}

// Qt's error alone does not tell how far the exchange got, so the caller supplies it: requestSent
// and answerStarted affect the reached value, not the code.
Error errorFromReply(QNetworkReply::NetworkError error, const QString& text, bool requestSent,
                     bool answerStarted) {
    using E = QNetworkReply::NetworkError;
    ErrorCode code = ErrorCode::unknown;
    // Failures before the request could leave for the service.
    bool beforeSending = false;
    switch (error) {
        case E::ConnectionRefusedError:
        case E::ProxyConnectionRefusedError:
            code = ErrorCode::cannotConnectToHost;
            // A refused connection, an unknown host, a failed TLS handshake and a proxy wanting a
            // login all stop the attempt before the request can go out to the service.
            beforeSending = true;
            break;
        case E::HostNotFoundError:
        case E::ProxyNotFoundError:
            code = ErrorCode::cannotFindHost;
            beforeSending = true;
            break;
        case E::SslHandshakeFailedError:
            code = ErrorCode::secureConnectionFailed;
            beforeSending = true;
            break;
        case E::ProxyAuthenticationRequiredError:
            code = ErrorCode::userAuthenticationRequired;
            beforeSending = true;
            break;
        case E::TimeoutError:
        case E::ProxyTimeoutError:
            // beforeSending stays false because a time-out can strike while connecting or while
            // waiting for the answer, and the error does not say which.
            code = ErrorCode::timedOut;
            break;
        case E::OperationCanceledError:
            code = ErrorCode::cancelled;
            break;
        case E::RemoteHostClosedError:
        case E::ProxyConnectionClosedError:
        // A request that may have been acted on lost its connection; it is not sent again.
        case E::ContentReSendError:
        case E::TemporaryNetworkFailureError:
            code = ErrorCode::networkConnectionLost;
            break;
        case E::NetworkSessionFailedError:
        case E::BackgroundRequestNotAllowedError:
            code = ErrorCode::notConnectedToInternet;
            break;
        case E::TooManyRedirectsError:
            code = ErrorCode::httpTooManyRedirects;
            break;
        case E::InsecureRedirectError:
            code = ErrorCode::insecureRequestRefused;
            break;
        case E::ProtocolUnknownError:
            code = ErrorCode::unsupportedURL;
            break;
        case E::ProtocolInvalidOperationError:
        case E::ProtocolFailure:
            code = ErrorCode::badServerResponse;
            break;
        // Qt's errors for HTTP statuses, such as ContentNotFoundError for a 404, also end here, as
        // do its unknown errors.
        default:
            code = ErrorCode::unknown;
            break;
    }
    Reached reached = Reached::unknown;
    // The start of an answer outweighs the kind of error, since it shows the request arrived. A
    // connection closed halfway through the body gives yes; a refused first attempt gives no; a
    // refusal after requestSent became true stays unknown, as does a time-out with no answer.
    if (answerStarted) {
        reached = Reached::yes;
    } else if (beforeSending && !requestSent) {
        // A request Qt sent once and resent after a dropped connection may have been seen.
        reached = Reached::no;
    }
    return Error{code, reached, std::nullopt, text};
}

}  // namespace nimbra::net
