/*
 * Signs in first, then builds the request from the credentials and sends it; a failed sign-in
 * comes back as the same failure under the caller's result type, and nothing is built or sent.
 */
#pragma once

#include "App/AppServices.hpp"
#include "App/UI/Billing/BillingFlow.hpp"

namespace nimbra::billing {

template <typename T, typename Build>
QCoro::Task<data::ApiResult<T>> BillingFlow::signedSend(QPointer<app::AppState> app,
                                                        core::CancelToken cancel, Build build) {
    // Taken before the first suspension, so nothing after it goes through `this`.
    auto& api = services_.api;
    auto signingIn = credentials(app, cancel);
    auto signedIn = co_await std::move(signingIn);
    if (!signedIn.ok()) co_return signedIn.template failure<T>();
    auto sending = api.template aggregator<T>(build(signedIn.value()), cancel);
    co_return co_await std::move(sending);
}

}  // namespace nimbra::billing
