#include "App/Data/ApiOperationsShapes.hpp"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace nimbra::data::ops {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

BackendCall get(std::string path, Fields query = {}) {
    return BackendCall{"GET",        std::move(path),  std::nullopt,
                       std::nullopt, std::move(query), std::nullopt};
}

BackendCall account(std::string method, std::string path, const std::string& token,
                    const std::string& site, Fields query = {},
                    std::optional<Json> body = std::nullopt) {
    return BackendCall{std::move(method), std::move(path), token, site,
                       std::move(query),  std::move(body)};
}

std::optional<Json> parsed(std::string_view body) {
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

template <class T>
std::optional<T> decoded(std::string_view body) {
    const auto json = parsed(body);
    if (!json) {
        return std::nullopt;
    }
    try {
        return T::decode(*json);
    } catch (const DecodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> pathSegment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return std::nullopt;
    }
    return percentEncoded(id);
}

std::string formEncode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out.push_back('&');
        }
        out += percentEncoded(name);
        out.push_back('=');
        out += percentEncoded(value);
    }
    return out;
}

std::optional<std::int64_t> invoiceNumber(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // A negative number is refused whatever its size; only the range of positive ones matters.
    if (negative) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1) {
        return std::nullopt;
    }
    return number;
}

std::string filteredLanguageCode(std::string_view code) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data());
    const auto length = static_cast<std::int32_t>(code.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            continue;
        }
        if (c == '-' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            out.append(
                code.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

BackendCall resolveSite(const std::string& email) {
    return get("/resolve-site", {{"email", email}, {"v", "2"}});
}

BackendCall appLanguages() {
    return get("/app-languages", {{"platform", "macos"}, {"channel", "site"}});
}

BackendCall appLanguagePack(std::string_view code, const std::string& version) {
    // Only letters, numbers and "-" are left; non-ASCII letters still need their bytes encoded.
    return get("/app-languages/" + percentEncoded(filteredLanguageCode(code)),
               {{"platform", "macos"}, {"channel", "site"}, {"v", version}});
}

BackendCall appConfig(const std::string& token, const std::string& site) {
    return account("GET", "/app-config", token, site);
}

BackendCall subscription(const std::string& token, const std::string& site,
                         const std::string& deviceId, const std::string& deviceName) {
    return account("GET", "/subscription", token, site,
                   {{"device_id", deviceId}, {"device_name", deviceName}});
}

BackendCall balance(const std::string& token, const std::string& site) {
    return account("GET", "/balance", token, site);
}

BackendCall services(const std::string& token, const std::string& site) {
    return account("GET", "/services", token, site);
}

BackendCall purchases(const std::string& token, const std::string& site) {
    return account("GET", "/purchases", token, site);
}

BackendCall devices(const std::string& token, const std::string& site,
                    const std::string& selfDeviceId) {
    return account("GET", "/devices", token, site, {{"device_id", selfDeviceId}});
}

BackendCall products(const std::string& token, const std::string& site,
                     const std::string& deviceId) {
    return account("GET", "/products", token, site, {{"device_id", deviceId}});
}

Checked<BackendCall> kickDevice(const std::string& token, const std::string& site,
                                std::string_view deviceId, const std::string& selfDeviceId) {
    auto segment = pathSegment(deviceId);
    if (!segment) {
        return Refusal{"validation_error"};
    }
    return account("DELETE", "/devices/" + *segment, token, site,
                   {{"self_device_id", selfDeviceId}});
}

BackendCall invoiceStatus(const std::string& token, const std::string& site,
                          const std::string& invoiceId) {
    return account("GET", "/invoice-status", token, site, {{"invoice_id", invoiceId}});
}

BackendCall cancelPendingUpgrade(const std::string& token, const std::string& site,
                                 const std::string& serviceId) {
    return account("POST", "/cancel-pending-upgrade", token, site, {},
                   Json{{"service_id", serviceId}});
}

BackendCall cancelInvoice(const std::string& token, const std::string& site,
                          const std::string& invoiceId) {
    return account("POST", "/cancel-invoice", token, site, {}, Json{{"invoice_id", invoiceId}});
}

BackendCall cabinetNotifications(const std::string& token, const std::string& site,
                                 std::int64_t limit) {
    return account("GET", "/notifications", token, site, {{"limit", std::to_string(limit)}});
}

BackendCall markCabinetNotificationsRead(const std::string& token, const std::string& site,
                                         const std::optional<std::vector<std::int64_t>>& ids) {
    Json body = Json::object();
    if (ids) {
        body["ids"] = Json(*ids);
    } else {
        body["all"] = true;
    }
    return account("POST", "/notifications/read", token, site, {}, std::move(body));
}

BackendCall paymentMethods(const std::string& token, const std::string& site) {
    return account("GET", "/payment-methods", token, site);
}

Checked<BackendCall> invoicePaymentMethods(const std::string& token, const std::string& site,
                                           std::string_view invoiceId) {
    const auto number = invoiceNumber(invoiceId);
    if (!number) {
        return Refusal{"validation_error"};
    }
    return account("GET", "/invoices/" + std::to_string(*number) + "/payment-methods", token, site);
}

Fields exchangeCodeForm(const SiteConfig& site, const std::string& code,
                        const std::string& verifier) {
    return {{"grant_type", "authorization_code"},
            {"client_id", site.oauthClientId},
            {"redirect_uri", site.oauthRedirectURI},
            {"code", code},
            {"code_verifier", verifier}};
}

Fields refreshTokensForm(const SiteConfig& site, const std::string& refreshToken) {
    return {{"grant_type", "refresh_token"},
            {"client_id", site.oauthClientId},
            {"refresh_token", refreshToken}};
}

Checked<Tokens> tokenAnswer(int status, std::string_view body, std::int64_t nowSeconds) {
    if (status >= 200 && status <= 299) {
        if (auto reply = decoded<TokenResponse>(body)) {
            return Tokens::from(*reply, nowSeconds);
        }
        return Refusal{"bad_response"};
    }
    if (auto error = decoded<OAuthErrorBody>(body)) {
        return Refusal{error->error};
    }
    return Refusal{"server_error"};
}

Checked<Profile> profileAnswer(int status, std::string_view body) {
    if (status == 401) {
        return Refusal{"token_invalid"};
    }
    if (status >= 200 && status <= 299) {
        if (auto me = decoded<PaymenterMeResponse>(body)) {
            return Profile::from(*me);
        }
    }
    return Refusal{"bad_response"};
}

BalanceAnswer BalanceAnswer::decode(const Json& json) {
    return {decodeRequired<std::vector<Balance>>(expectObject(json), "balance")};
}

ServicesAnswer ServicesAnswer::decode(const Json& json) {
    return {decodeRequired<std::vector<Service>>(expectObject(json), "services")};
}

PurchasesAnswer PurchasesAnswer::decode(const Json& json) {
    return {decodeRequired<std::vector<Purchase>>(expectObject(json), "purchases")};
}

DevicesAnswer DevicesAnswer::decode(const Json& json) {
    return {decodeRequired<std::vector<DeviceEntry>>(expectObject(json), "devices")};
}

ProductsAnswer ProductsAnswer::decode(const Json& json) {
    const Json& o = expectObject(json);
    return {decodeRequired<std::vector<Product>>(o, "products"),
            decodeAbsentWhenMalformed<PersonalCoupon>(o, "personal_coupon")};
}

KickDeviceAnswer KickDeviceAnswer::decode(const Json& json) {
    return {decodeOptional<bool>(expectObject(json), "ok")};
}

}  // namespace nimbra::data::ops
