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

#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/JsonCoding.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/SiteConfig.hpp"

namespace nimbra::data::ops {

// Name-value pairs, sent in this order (the backend promises nothing about order).
using Fields = std::vector<std::pair<std::string, std::string>>;

// One backend request below the versioned base ("…/v1"). The path is ready to be appended:
// ids in it are already encoded as one segment each.
struct BackendCall {
    std::string method;
    std::string path;
    std::optional<std::string> token;
    std::optional<std::string> site;
    Fields query;
    std::optional<Json> body;

    bool operator==(const BackendCall&) const = default;
};

// An operation refused before any request, with the client's own error code.
struct Refusal {
    std::string code;

    bool operator==(const Refusal&) const = default;
};

template <class T>
using Checked = std::variant<T, Refusal>;

// ---- encoding ----------------------------------------------------------------------------------

// `id` as one path segment: every byte but ASCII letters, digits and "-._~" percent-encoded, so
// "/", "?", "#" and "%" cannot change which resource is meant. Empty, "." and ".." name no
// resource of their own and are refused.
std::optional<std::string> pathSegment(std::string_view id);

// application/x-www-form-urlencoded with every byte but ASCII letters, digits and "-._~"
// percent-encoded ("+", "&" and "=" in a value included), pairs in the order given.
std::string formEncode(const Fields& fields);

// The invoice number: an optional sign and 1 or more ASCII digits, nothing else, within 64 bits,
// and above 0.
std::optional<std::int64_t> invoiceNumber(std::string_view text);

// The letters and numbers (Unicode categories L and N) and "-" of a language code, in order;
// everything else, and bytes that are not UTF-8, dropped.
std::string filteredLanguageCode(std::string_view code);

// ---- backend requests --------------------------------------------------------------------------

BackendCall resolveSite(const std::string& email);
BackendCall appLanguages();
BackendCall appLanguagePack(std::string_view code, const std::string& version);
BackendCall appConfig(const std::string& token, const std::string& site);
BackendCall subscription(const std::string& token, const std::string& site,
                         const std::string& deviceId, const std::string& deviceName);
BackendCall balance(const std::string& token, const std::string& site);
BackendCall services(const std::string& token, const std::string& site);
BackendCall purchases(const std::string& token, const std::string& site);
BackendCall devices(const std::string& token, const std::string& site,
                    const std::string& selfDeviceId);
BackendCall products(const std::string& token, const std::string& site,
                     const std::string& deviceId);
// Refused with "validation_error" when the id cannot be one path segment.
Checked<BackendCall> kickDevice(const std::string& token, const std::string& site,
                                std::string_view deviceId, const std::string& selfDeviceId);
BackendCall invoiceStatus(const std::string& token, const std::string& site,
                          const std::string& invoiceId);
BackendCall cancelPendingUpgrade(const std::string& token, const std::string& site,
                                 const std::string& serviceId);
BackendCall cancelInvoice(const std::string& token, const std::string& site,
                          const std::string& invoiceId);
BackendCall cabinetNotifications(const std::string& token, const std::string& site,
                                 std::int64_t limit);
// Without ids: every notification.
BackendCall markCabinetNotificationsRead(const std::string& token, const std::string& site,
                                         const std::optional<std::vector<std::int64_t>>& ids);
BackendCall paymentMethods(const std::string& token, const std::string& site);
// Refused with "validation_error" unless invoiceNumber() reads the id.
Checked<BackendCall> invoicePaymentMethods(const std::string& token, const std::string& site,
                                           std::string_view invoiceId);

// ---- account-site requests ---------------------------------------------------------------------

inline constexpr std::string_view tokenPath = "/oauth/token";
inline constexpr std::string_view profilePath = "/api/me";

Fields exchangeCodeForm(const SiteConfig& site, const std::string& code,
                        const std::string& verifier);
Fields refreshTokensForm(const SiteConfig& site, const std::string& refreshToken);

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
