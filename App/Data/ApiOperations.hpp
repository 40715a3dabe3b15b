#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Data/Api.hpp"
#include "App/Data/ApiOperationsShapes.hpp"
#include "App/Data/Models/AccountNotification.hpp"
#include "App/Data/Models/AppConfig.hpp"
#include "App/Data/Models/LanguagePack.hpp"
#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/Payment.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

// Every operation of the backend and of the account sites, each one request on its route (Api):
// the sign-in, site and language operations and the account operations. Results carry the
// value, an ApiError (the answer mapping's codes, "network" when no route answered, and the
// checks made before sending) or the caller's cancellation. Nothing is kept between calls.
// Main thread only; any number of calls may run at once.
class ApiOperations {
public:
    struct SitesReply {
        int status = 0;
        QByteArray body;
    };
    struct ProductsReply {
        std::vector<Product> products;
        std::optional<PersonalCoupon> personalCoupon;
    };

    // `clock` dates the tokens' expiry.
    ApiOperations(Api& api, core::Clock& clock) : api_(api), clock_(clock) {}

    // ---- sign-in, site and language operations ----
    QCoro::Task<ApiResult<ResolveSiteResponse>> resolveSite(std::string email,
                                                            core::CancelToken cancel = {});
    // Any answer whose status is not dead, unjudged; nothing when no route gave one.
    QCoro::Task<std::optional<SitesReply>> sitesCatalog(core::CancelToken cancel = {});
    QCoro::Task<ApiResult<std::vector<AppLanguageItem>>> appLanguages(
        core::CancelToken cancel = {});
    QCoro::Task<ApiResult<LanguagePackPayload>> appLanguagePack(std::string code,
                                                                std::string version,
                                                                core::CancelToken cancel = {});
    QCoro::Task<ApiResult<AppConfigResponse>> appConfig(std::string token, std::string site,
                                                        core::CancelToken cancel = {});
    QCoro::Task<ApiResult<Tokens>> exchangeCode(SiteConfig site, std::string code,
                                                std::string verifier,
                                                core::CancelToken cancel = {});
    // The refresh token is sent once: a lost answer gives "network", never a second try.
    QCoro::Task<ApiResult<Tokens>> refreshTokens(SiteConfig site, std::string refreshToken,
                                                 core::CancelToken cancel = {});
    QCoro::Task<ApiResult<Profile>> me(SiteConfig site, std::string accessToken,
                                       core::CancelToken cancel = {});

    // ---- account operations ----
    QCoro::Task<ApiResult<SubscriptionResponse>> subscription(std::string token, std::string site,
                                                              std::string deviceId,
                                                              std::string deviceName,
                                                              core::CancelToken cancel = {});
    QCoro::Task<ApiResult<std::vector<Balance>>> balance(std::string token, std::string site,
                                                         core::CancelToken cancel = {});
    QCoro::Task<ApiResult<std::vector<Service>>> services(std::string token, std::string site,
                                                          core::CancelToken cancel = {});
    QCoro::Task<ApiResult<std::vector<Purchase>>> purchases(std::string token, std::string site,
                                                            core::CancelToken cancel = {});
    QCoro::Task<ApiResult<std::vector<DeviceEntry>>> devices(std::string token, std::string site,
                                                             std::string selfDeviceId,
                                                             core::CancelToken cancel = {});
    QCoro::Task<ApiResult<ProductsReply>> products(std::string token, std::string site,
                                                   std::string deviceId,
                                                   core::CancelToken cancel = {});
    // "invalid_request" without a request when the id cannot be one path segment.
    QCoro::Task<ApiResult<std::monostate>> kickDevice(std::string token, std::string site,
                                                      std::string deviceId,
                                                      std::string selfDeviceId,
                                                      core::CancelToken cancel = {});
    QCoro::Task<ApiResult<InvoiceStatus>> invoiceStatus(std::string token, std::string site,
                                                        std::string invoiceId,
                                                        core::CancelToken cancel = {});
    QCoro::Task<ApiResult<MutationResponse>> cancelPendingUpgrade(std::string token,
                                                                  std::string site,
                                                                  std::string serviceId,
                                                                  core::CancelToken cancel = {});
    QCoro::Task<ApiResult<MutationResponse>> cancelInvoice(std::string token, std::string site,
                                                           std::string invoiceId,
                                                           core::CancelToken cancel = {});
    QCoro::Task<ApiResult<CabinetNotificationsResponse>> cabinetNotifications(
        std::string token, std::string site, std::int64_t limit, core::CancelToken cancel = {});
    // Without ids: all of them.
    QCoro::Task<ApiResult<CabinetReadResponse>> markCabinetNotificationsRead(
        std::string token, std::string site, std::optional<std::vector<std::int64_t>> ids,
        core::CancelToken cancel = {});
    QCoro::Task<ApiResult<SitePaymentMethods>> paymentMethods(std::string token, std::string site,
                                                              core::CancelToken cancel = {});
    // "validation_error" without a request unless the id is a positive decimal number.
    QCoro::Task<ApiResult<InvoicePaymentMethods>> invoicePaymentMethods(
        std::string token, std::string site, std::string invoiceId, core::CancelToken cancel = {});

private:
    QCoro::Task<ApiResult<Tokens>> postToken(SiteConfig site, ApiRequest request,
                                             core::CancelToken cancel);

    Api& api_;
    core::Clock& clock_;
};

}  // namespace nimbra::data
