/*
 * Hides the HTTP layer behind a plain function. directBodyFetch makes one session and captures it,
 * and calls of the returned function share it; each runs fetchBody, which sends a request and
 * reduces the outcome to a body or nothing.
 */
#include "App/Data/Net/BodyFetch.hpp"

#include <memory>

#include "App/Data/Net/Session.hpp"

namespace nimbra::net {

namespace {

// Parameters are taken by value because they live in the coroutine's frame: the shared session
// stays alive across co_await even if the BodyFetch is destroyed meanwhile.
QCoro::Task<std::optional<QByteArray>> fetchBody(std::shared_ptr<Session> session, QUrl url,
                                                 bool followRedirects, qint64 maxBodyBytes,
                                                 core::CancelToken cancel) {
    Request request;
    request.url = std::move(url);
    request.maxBodyBytes = maxBodyBytes;
    request.followRedirects = followRedirects;
    auto sending = session->send(std::move(request), std::move(cancel));
    const Result result = co_await sending;
    if (!result) co_return std::nullopt;
    const Response& response = result.response();
    if (response.status < 200 || response.status > 299 || response.body.isEmpty())
        co_return std::nullopt;
    co_return response.body;
}

}  // namespace

BodyFetch directBodyFetch(core::Clock& clock, std::chrono::milliseconds limit) {
    auto session = Session::direct(clock, Timeouts{limit, limit});
    return [session](QUrl url, bool followRedirects, qint64 maxBodyBytes,
                     core::CancelToken cancel) {
        // The lambda is no coroutine itself, so its captures need not outlive this call.
        return fetchBody(session, std::move(url), followRedirects, maxBodyBytes, std::move(cancel));
    };
}

}  // namespace nimbra::net
