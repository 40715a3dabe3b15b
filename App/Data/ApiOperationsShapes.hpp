#pragma once

// The shape of every backend and account-site operation, free of any network: the request each
// operation sends (method, path, query, body), the checks made before anything is sent, and the
// decoding of the answers that only these operations read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/SiteConfig.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data::ops {

// Checked before anything is sent: the request, or the client's own error.
template <class T>
using Checked = std::variant<T, ApiError>;

// The invoice number: an optional sign and 1 or more ASCII digits, nothing else, within 64 bits,
// and above 0.
std::optional<std::int64_t> invoiceNumber(std::string_view text);

// The letters and numbers (Unicode categories L and N) and "-" of a language code, in order;
// everything else, and bytes that are not UTF-8, dropped.
std::string filteredLanguageCode(std::string_view code);

// ---- backend requests (below the base ending in "/v1") -----------------------------------------

ApiRequest resolveSiteRequest(const std::string& email);
ApiRequest sitesCatalogRequest();
ApiRequest appLanguagesRequest();
ApiRequest appLanguagePackRequest(std::string_view code, const std::string& version);
ApiRequest appConfigRequest(const std::string& token, const std::string& site);
ApiRequest subscriptionRequest(const std::string& token, const std::string& site,
                               const std::string& deviceId, const std::string& deviceName);
ApiRequest balanceRequest(const std::string& token, const std::string& site);
ApiRequest servicesRequest(const std::string& token, const std::string& site);
ApiRequest purchasesRequest(const std::string& token, const std::string& site);
ApiRequest devicesRequest(const std::string& token, const std::string& site,
                          const std::string& selfDeviceId);
ApiRequest productsRequest(const std::string& token, const std::string& site,
                           const std::string& deviceId);
// "invalid_request" when the id cannot be one path segment (Api::pathSegment).
Checked<ApiRequest> kickDeviceRequest(const std::string& token, const std::string& site,
                                      std::string_view deviceId, const std::string& selfDeviceId);
ApiRequest invoiceStatusRequest(const std::string& token, const std::string& site,
                                const std::string& invoiceId);
ApiRequest cancelPendingUpgradeRequest(const std::string& token, const std::string& site,
                                       const std::string& serviceId);
ApiRequest cancelInvoiceRequest(const std::string& token, const std::string& site,
                                const std::string& invoiceId);
ApiRequest cabinetNotificationsRequest(const std::string& token, const std::string& site,
                                       std::int64_t limit);
// Without ids: every notification.
ApiRequest markCabinetNotificationsReadRequest(const std::string& token, const std::string& site,
                                               const std::optional<std::vector<std::int64_t>>& ids);
ApiRequest paymentMethodsRequest(const std::string& token, const std::string& site);
// "validation_error" unless invoiceNumber() reads the id.
Checked<ApiRequest> invoicePaymentMethodsRequest(const std::string& token, const std::string& site,
                                                 std::string_view invoiceId);

// ---- account-site requests (below the site's payment base) -------------------------------------

ApiRequest exchangeCodeRequest(const SiteConfig& site, const std::string& code,
                               const std::string& verifier);
ApiRequest refreshTokensRequest(const SiteConfig& site, const std::string& refreshToken);
ApiRequest profileRequest(const std::string& accessToken);

// The token endpoint's answer: 2xx a token reply ("bad_response" otherwise), any other status
// the OAuth error text, or "server_error" without one. A 401 is not "token_invalid" here.
Checked<Tokens> tokenAnswer(int status, std::string_view body, std::int64_t nowSeconds);
// The profile's answer: 401 "token_invalid", 2xx a profile ("bad_response" otherwise), any other
// status "bad_response" unread.
Checked<Profile> profileAnswer(int status, std::string_view body);

// ---- answer wrappers ---------------------------------------------------------------------------
// Each reads its required list strictly: one element that does not decode fails the answer.

struct BalanceAnswer {
    std::vector<Balance> balance;
    static BalanceAnswer decode(const Json& json);
};

struct ServicesAnswer {
    std::vector<Service> services;
    static ServicesAnswer decode(const Json& json);
};

struct PurchasesAnswer {
    std::vector<Purchase> purchases;
    static PurchasesAnswer decode(const Json& json);
};

struct DevicesAnswer {
    std::vector<DeviceEntry> devices;
    static DevicesAnswer decode(const Json& json);
};

// A coupon that does not decode is no coupon; the products must decode.
struct ProductsAnswer {
    std::vector<Product> products;
    std::optional<PersonalCoupon> personalCoupon;
    static ProductsAnswer decode(const Json& json);
};

// Read and ignored; "ok" may be absent or null, else it must be a Boolean.
struct KickDeviceAnswer {
    std::optional<bool> ok;
    static KickDeviceAnswer decode(const Json& json);
};

}  // namespace nimbra::data::ops
