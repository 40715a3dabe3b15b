/*
 * Turns each backend or account-site operation into one coroutine that builds a request with an
 * ops function, sends it by a route of Api and returns a typed result. The usual route is
 * api_.aggregator, with a decoder from unwrapped where the wanted value sits inside a larger
 * answer. The token and profile calls go through withPaymenterRetry instead and let ops functions
 * map status and body, while sitesCatalog hands both on as they came. Arguments are taken by value
 * so that they outlive each suspension. The object itself must outlive its running calls, as
 * postToken reads clock_ after its wait.
 */
#include "App/Data/ApiOperations.hpp"

#include <chrono>

namespace nimbra::data {

namespace {

// Builds a decoder that reads the whole Wrapper and keeps only what take picks from it. The
// decoder's result type is whatever take returns, so a lambda returning std::move(reply.x) yields
// a value of its own, not a reference into the wrapper.
template <class Wrapper, class F>
ApiDecoder<std::invoke_result_t<F, Wrapper&&>> unwrapped(F take) {
    // take is captured by copy because the decoder runs after this function has returned. The
    // decoded wrapper is a temporary, so take may move out of it.
    return [take](const Json& json) { return take(Wrapper::decode(json)); };
}

// A view into the response's own bytes, without a copy: the response must stay alive and unchanged
// while the view is in use. The length is explicit, so a zero byte does not cut the text short.
std::string_view bodyText(const net::Response& response) {
    return {response.body.constData(), static_cast<std::size_t>(response.body.size())};
}

}  // namespace

// The answer is the result type itself, so no decoder is passed; the operations below without
// unwrapped work the same way.
QCoro::Task<ApiResult<ResolveSiteResponse>> ApiOperations::resolveSite(std::string email,
                                                                       core::CancelToken cancel) {
    auto call =
        api_.aggregator<ResolveSiteResponse>(ops::resolveSiteRequest(email), std::move(cancel));
    co_return co_await call;
}

// Leaves out the aggregator's decoding, so the caller receives the raw body together with the
// status it needs to judge it.
QCoro::Task<std::optional<ApiOperations::SitesReply>> ApiOperations::sitesCatalog(
    core::CancelToken cancel) {
    auto routing = api_.withBackendRetry(ops::sitesCatalogRequest(), std::move(cancel));
    auto answer = co_await routing;
    // Whatever kept the answer away, the caller sees the same empty optional; the reason is not
    // passed on.
    if (!answer.ok()) co_return std::nullopt;
    co_return SitesReply{answer.value().status, answer.value().body};
}

// The answer wraps the list in an object; only its languages member reaches the caller.
QCoro::Task<ApiResult<std::vector<AppLanguageItem>>> ApiOperations::appLanguages(
    core::CancelToken cancel) {
    auto call = api_.aggregator<std::vector<AppLanguageItem>>(
        ops::appLanguagesRequest(),
        unwrapped<AppLanguagesResponse>(
            [](AppLanguagesResponse&& reply) { return std::move(reply.languages); }),
        std::move(cancel));
    co_return co_await call;
}

// code and version both go into the request; nothing here compares the version with the one in the
// answer.
QCoro::Task<ApiResult<LanguagePackPayload>> ApiOperations::appLanguagePack(
    std::string code, std::string version, core::CancelToken cancel) {
    auto call = api_.aggregator<LanguagePackPayload>(ops::appLanguagePackRequest(code, version),
                                                     std::move(cancel));
    co_return co_await call;
}

QCoro::Task<ApiResult<AppConfigResponse>> ApiOperations::appConfig(std::string token,
                                                                   std::string site,
                                                                   core::CancelToken cancel) {
    auto call =
        api_.aggregator<AppConfigResponse>(ops::appConfigRequest(token, site), std::move(cancel));
    co_return co_await call;
}

// Only builds the request; sending, dating and mapping the answer are postToken's work, shared
// with refreshTokens.
QCoro::Task<ApiResult<Tokens>> ApiOperations::exchangeCode(SiteConfig site, std::string code,
                                                           std::string verifier,
                                                           core::CancelToken cancel) {
    // site is copied rather than moved, since the request builder reads it in the same argument
    // list and the order in which arguments are evaluated is not fixed.
    auto posting =
        postToken(site, ops::exchangeCodeRequest(site, code, verifier), std::move(cancel));
    co_return co_await posting;
}

// Differs from exchangeCode only in the request, so a refreshed set of tokens is dated and checked
// by the same steps.
QCoro::Task<ApiResult<Tokens>> ApiOperations::refreshTokens(SiteConfig site,
                                                            std::string refreshToken,
                                                            core::CancelToken cancel) {
    auto posting =
        postToken(site, ops::refreshTokensRequest(site, refreshToken), std::move(cancel));
    co_return co_await posting;
}

// The common end of both token operations. It can fail in two places: no answer came from the
// route, or the answer that came was mapped to an ApiError.
QCoro::Task<ApiResult<Tokens>> ApiOperations::postToken(SiteConfig site, ApiRequest request,
                                                        core::CancelToken cancel) {
    auto routing = api_.withPaymenterRetry(site.id, std::move(request), std::move(cancel));
    auto answer = co_await routing;
    // Carries the failure over to the Tokens result type, so the caller still learns why there was
    // no answer.
    if (!answer.ok()) co_return answer.failure<Tokens>();
    // Dated when the answer came, as the expiry counts from then.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    // Status and body go in together, so the mapping decides what counts as success. now is in
    // whole seconds, cut rather than rounded: 100.9 becomes 100. The body view is good here
    // because answer lives to the end of the coroutine.
    auto mapped = ops::tokenAnswer(answer.value().status, bodyText(answer.value()), now);
    // mapped holds either an ApiError or the tokens. Once the error is ruled out, the std::get
    // below cannot throw.
    if (auto* error = std::get_if<ApiError>(&mapped)) co_return std::move(*error);
    co_return std::get<Tokens>(std::move(mapped));
}

// Follows the steps of postToken with a profile mapping, but needs no clock since nothing in the
// result is dated here.
QCoro::Task<ApiResult<Profile>> ApiOperations::me(SiteConfig site, std::string accessToken,
                                                  core::CancelToken cancel) {
    auto routing =
        api_.withPaymenterRetry(site.id, ops::profileRequest(accessToken), std::move(cancel));
    auto answer = co_await routing;
    if (!answer.ok()) co_return answer.failure<Profile>();
    // As with the tokens, a bad status reaches the mapping rather than being turned away here.
    auto mapped = ops::profileAnswer(answer.value().status, bodyText(answer.value()));
    if (auto* error = std::get_if<ApiError>(&mapped)) co_return std::move(*error);
    co_return std::get<Profile>(std::move(mapped));
}

QCoro::Task<ApiResult<SubscriptionResponse>> ApiOperations::subscription(std::string token,
                                                                         std::string site,
                                                                         std::string deviceId,
                                                                         std::string deviceName,
                                                                         core::CancelToken cancel) {
    auto call = api_.aggregator<SubscriptionResponse>(
        ops::subscriptionRequest(token, site, deviceId, deviceName), std::move(cancel));
    co_return co_await call;
}

// One site may report several balances, hence a list; the wrapper around it stays inside this
// call.
QCoro::Task<ApiResult<std::vector<Balance>>> ApiOperations::balance(std::string token,
                                                                    std::string site,
                                                                    core::CancelToken cancel) {
    auto call = api_.aggregator<std::vector<Balance>>(
        ops::balanceRequest(token, site),
        unwrapped<ops::BalanceAnswer>(
            [](ops::BalanceAnswer&& reply) { return std::move(reply.balance); }),
        std::move(cancel));
    co_return co_await call;
}

QCoro::Task<ApiResult<std::vector<Service>>> ApiOperations::services(std::string token,
                                                                     std::string site,
                                                                     core::CancelToken cancel) {
    auto call = api_.aggregator<std::vector<Service>>(
        ops::servicesRequest(token, site),
        unwrapped<ops::ServicesAnswer>(
            [](ops::ServicesAnswer&& reply) { return std::move(reply.services); }),
        std::move(cancel));
    co_return co_await call;
}

// The list is handed on in the order it was decoded, with no sorting or filtering here.
QCoro::Task<ApiResult<std::vector<Purchase>>> ApiOperations::purchases(std::string token,
                                                                       std::string site,
                                                                       core::CancelToken cancel) {
    auto call = api_.aggregator<std::vector<Purchase>>(
        ops::purchasesRequest(token, site),
        unwrapped<ops::PurchasesAnswer>(
            [](ops::PurchasesAnswer&& reply) { return std::move(reply.purchases); }),
        std::move(cancel));
    co_return co_await call;
}

// selfDeviceId only goes into the request; the caller's own device is not taken out of the list
// here.
QCoro::Task<ApiResult<std::vector<DeviceEntry>>> ApiOperations::devices(std::string token,
                                                                        std::string site,
                                                                        std::string selfDeviceId,
                                                                        core::CancelToken cancel) {
    auto call = api_.aggregator<std::vector<DeviceEntry>>(
        ops::devicesRequest(token, site, selfDeviceId),
        unwrapped<ops::DevicesAnswer>(
            [](ops::DevicesAnswer&& reply) { return std::move(reply.devices); }),
        std::move(cancel));
    co_return co_await call;
}

// Two members are wanted from one answer, so the lambda gathers them in a ProductsReply, the same
// type the aggregator is asked for. An absent coupon stays an empty optional.
QCoro::Task<ApiResult<ApiOperations::ProductsReply>> ApiOperations::products(
    std::string token, std::string site, std::string deviceId, core::CancelToken cancel) {
    auto call = api_.aggregator<ProductsReply>(
        ops::productsRequest(token, site, deviceId),
        unwrapped<ops::ProductsAnswer>([](ops::ProductsAnswer&& reply) {
            return ProductsReply{std::move(reply.products), std::move(reply.personalCoupon)};
        }),
        std::move(cancel));
    co_return co_await call;
}

// The request builder may refuse the ids, so its result is a variant that has to be opened before
// anything is sent.
QCoro::Task<ApiResult<std::monostate>> ApiOperations::kickDevice(std::string token,
                                                                 std::string site,
                                                                 std::string deviceId,
                                                                 std::string selfDeviceId,
                                                                 core::CancelToken cancel) {
    auto request = ops::kickDeviceRequest(token, site, deviceId, selfDeviceId);
    // Leaves before the aggregator is called, so a refused id costs no network traffic.
    if (auto* error = std::get_if<ApiError>(&request)) co_return std::move(*error);
    auto call = api_.aggregator<std::monostate>(
        std::get<ApiRequest>(std::move(request)),
        unwrapped<ops::KickDeviceAnswer>([](ops::KickDeviceAnswer&&) { return std::monostate{}; }),
        std::move(cancel));
    co_return co_await call;
}

// Asks once and returns; a caller waiting for a payment has to repeat the call itself.
QCoro::Task<ApiResult<InvoiceStatus>> ApiOperations::invoiceStatus(std::string token,
                                                                   std::string site,
                                                                   std::string invoiceId,
                                                                   core::CancelToken cancel) {
    auto call = api_.aggregator<InvoiceStatus>(ops::invoiceStatusRequest(token, site, invoiceId),
                                               std::move(cancel));
    co_return co_await call;
}

// The result is the server's MutationResponse as decoded. A value here means that an answer was
// read, so the caller must look inside it for the outcome.
QCoro::Task<ApiResult<MutationResponse>> ApiOperations::cancelPendingUpgrade(
    std::string token, std::string site, std::string serviceId, core::CancelToken cancel) {
    auto call = api_.aggregator<MutationResponse>(
        ops::cancelPendingUpgradeRequest(token, site, serviceId), std::move(cancel));
    co_return co_await call;
}

// Like cancelPendingUpgrade, this changes state on the server; cancelling the token ends the wait
// and does not undo a request already received.
QCoro::Task<ApiResult<MutationResponse>> ApiOperations::cancelInvoice(std::string token,
                                                                      std::string site,
                                                                      std::string invoiceId,
                                                                      core::CancelToken cancel) {
    auto call = api_.aggregator<MutationResponse>(ops::cancelInvoiceRequest(token, site, invoiceId),
                                                  std::move(cancel));
    co_return co_await call;
}

// limit reaches the request builder as given, with no clamping here, zero and negative numbers
// included.
QCoro::Task<ApiResult<CabinetNotificationsResponse>> ApiOperations::cabinetNotifications(
    std::string token, std::string site, std::int64_t limit, core::CancelToken cancel) {
    auto call = api_.aggregator<CabinetNotificationsResponse>(
        ops::cabinetNotificationsRequest(token, site, limit), std::move(cancel));
    co_return co_await call;
}

QCoro::Task<ApiResult<CabinetReadResponse>> ApiOperations::markCabinetNotificationsRead(
    std::string token, std::string site, std::optional<std::vector<std::int64_t>> ids,
    core::CancelToken cancel) {
    // The optional is passed whole, so the builder can tell absent ids from an empty list;
    // flattening it to a vector would lose that difference.
    auto call = api_.aggregator<CabinetReadResponse>(
        ops::markCabinetNotificationsReadRequest(token, site, ids), std::move(cancel));
    co_return co_await call;
}

// Asks for the methods of the site as a whole; invoicePaymentMethods asks for those of one invoice
// and returns another type.
QCoro::Task<ApiResult<SitePaymentMethods>> ApiOperations::paymentMethods(std::string token,
                                                                         std::string site,
                                                                         core::CancelToken cancel) {
    auto call = api_.aggregator<SitePaymentMethods>(ops::paymentMethodsRequest(token, site),
                                                    std::move(cancel));
    co_return co_await call;
}

QCoro::Task<ApiResult<InvoicePaymentMethods>> ApiOperations::invoicePaymentMethods(
    std::string token, std::string site, std::string invoiceId, core::CancelToken cancel) {
    auto request = ops::invoicePaymentMethodsRequest(token, site, invoiceId);
    // The id is checked while the request is built: "12" goes on to the aggregator, while "0" or
    // "12a" ends here with the builder's error.
    if (auto* error = std::get_if<ApiError>(&request)) co_return std::move(*error);
    // std::get is sound only after the check above. The request is moved out, so the variant must
    // not be read again.
    auto call = api_.aggregator<InvoicePaymentMethods>(std::get<ApiRequest>(std::move(request)),
                                                       std::move(cancel));
    co_return co_await call;
}

}  // namespace nimbra::data
