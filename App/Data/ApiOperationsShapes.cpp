/*
 * Turns plain arguments into ApiRequest values and answer bodies into records or an ApiError.
 * Requests start from one of three bases: get() without credentials, account() with a token and a
 * site, and tokenRequest() with a form body; profileRequest() fills in its own. Ids that go into a
 * path are checked first, so those builders can return an error in place of a request, while ids
 * in a query or body are passed on as given. On the way back, decoded() reduces unreadable JSON
 * and a wrong shape to one empty result, and the caller picks the error code from the HTTP status.
 * No state is kept between calls.
 */
#include "App/Data/ApiOperationsShapes.hpp"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "App/Data/Api.hpp"
#include "App/Data/Models/LanguagePack.hpp"

namespace nimbra::data::ops {
namespace {

// Leaves token and site unset, so the request carries neither an "Authorization" nor an
// "X-Nimbra-Site" header.
ApiRequest get(std::string path, std::vector<std::pair<std::string, std::string>> query = {}) {
    ApiRequest request;
    request.method = "GET";
    request.path = std::move(path);
    request.query = std::move(query);
    return request;
}

// Sets token and site whatever their content. An empty token is still a present optional and so
// still produces an "Authorization" header. Without the json argument the request has no body.
ApiRequest account(QByteArray method, std::string path, const std::string& token,
                   const std::string& site,
                   std::vector<std::pair<std::string, std::string>> query = {},
                   std::optional<Json> json = std::nullopt) {
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    request.token = token;
    request.site = site;
    request.json = std::move(json);
    return request;
}

// Gives an empty result both for text that is not JSON and for JSON that T::decode rejects, so
// callers cannot tell the two apart. Exceptions of other types pass through to the caller.
template <class T>
std::optional<T> decoded(std::string_view body) {
    const Json json = parseJson(body);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    try {
        return T::decode(json);
    } catch (const DecodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> invoiceNumber(std::string_view text) {
    std::string_view digits = text;
    // The sign is remembered before it is stripped, because the digits alone no longer show it.
    const bool negative = !digits.empty() && digits.front() == '-';
    // std::from_chars takes no leading "+", so the sign is removed by hand. One sign at most goes:
    // "+-5" leaves "-5", which the digit check then refuses.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Refuses an empty text, a lone sign, spaces and decimal points, so the conversion below sees
    // digits alone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // A negative number is refused whatever its size; only the range of positive ones matters.
    if (negative) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // "9223372036854775808" is one above the 64-bit maximum and ends with an out-of-range error.
    // "0" and "000" convert well but fail the lower bound, while "+007" passes as 7.
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1) {
        return std::nullopt;
    }
    return number;
}

// Walks the text one code point at a time and keeps or drops each whole. "../zh-Hans" becomes
// "zh-Hans" and "pt_BR" becomes "ptBR"; a text with nothing to keep gives an empty string.
std::string filteredLanguageCode(std::string_view code) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data());
    const auto length = static_cast<std::int32_t>(code.size());
    std::int32_t i = 0;
    while (i < length) {
        // U8_NEXT moves i past the character it reads, so its first byte has to be noted
        // beforehand.
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative value and has already moved i
        // forward, so skipping it cannot stall the loop.
        if (c < 0) {
            continue;
        }
        if (c == '-' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            // Copies the original bytes of the character, so nothing is re-encoded, normalised or
            // changed in case.
            out.append(
                code.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

ApiRequest resolveSiteRequest(const std::string& email) {
    return get("/resolve-site", {{"email", email}, {"v", "2"}});
}

ApiRequest sitesCatalogRequest() {
    return get("/sites");
}

ApiRequest appLanguagesRequest() {
    return get("/app-languages", {{"platform", "macos"}, {"channel", "site"}});
}

ApiRequest appLanguagePackRequest(std::string_view code, const std::string& version) {
    // The filter leaves no "." or "/", but letters beyond ASCII still need their bytes encoded;
    // a code with nothing left asks for the empty last segment.
    const std::string filtered = filteredLanguageCode(code);
    ApiRequest request = get("/app-languages/" + Api::pathSegment(filtered).value_or(std::string()),
                             {{"platform", "macos"}, {"channel", "site"}, {"v", version}});
    // Replaces the default of 0, which would apply the general JSON cap to the language pack.
    request.maxBody = maxLanguagePackBytes;
    return request;
}

ApiRequest appConfigRequest(const std::string& token, const std::string& site) {
    return account("GET", "/app-config", token, site);
}

// Id and name are passed unescaped, because query values are percent-encoded when the address is
// formed. Encoding them here would do it twice.
ApiRequest subscriptionRequest(const std::string& token, const std::string& site,
                               const std::string& deviceId, const std::string& deviceName) {
    return account("GET", "/subscription", token, site,
                   {{"device_id", deviceId}, {"device_name", deviceName}});
}

ApiRequest balanceRequest(const std::string& token, const std::string& site) {
    return account("GET", "/balance", token, site);
}

ApiRequest servicesRequest(const std::string& token, const std::string& site) {
    return account("GET", "/services", token, site);
}

ApiRequest purchasesRequest(const std::string& token, const std::string& site) {
    return account("GET", "/purchases", token, site);
}

ApiRequest devicesRequest(const std::string& token, const std::string& site,
                          const std::string& selfDeviceId) {
    return account("GET", "/devices", token, site, {{"device_id", selfDeviceId}});
}

ApiRequest productsRequest(const std::string& token, const std::string& site,
                           const std::string& deviceId) {
    return account("GET", "/products", token, site, {{"device_id", deviceId}});
}

// The device to remove is named in the path and must pass as a single segment; the caller's own
// device goes in the query, where it needs no such check.
Checked<ApiRequest> kickDeviceRequest(const std::string& token, const std::string& site,
                                      std::string_view deviceId, const std::string& selfDeviceId) {
    auto segment = Api::pathSegment(deviceId);
    if (!segment) {
        return ApiError::of(ApiError::invalidRequest);
    }
    return account("DELETE", "/devices/" + *segment, token, site,
                   {{"self_device_id", selfDeviceId}});
}

ApiRequest invoiceStatusRequest(const std::string& token, const std::string& site,
                                const std::string& invoiceId) {
    return account("GET", "/invoice-status", token, site, {{"invoice_id", invoiceId}});
}

ApiRequest cancelPendingUpgradeRequest(const std::string& token, const std::string& site,
                                       const std::string& serviceId) {
    // The empty braces fill the query position so that the JSON lands in the body parameter. The
    // nested braces make an object with one member, as a JSON body has to be an object.
    return account("POST", "/cancel-pending-upgrade", token, site, {},
                   Json{{"service_id", serviceId}});
}

ApiRequest cancelInvoiceRequest(const std::string& token, const std::string& site,
                                const std::string& invoiceId) {
    return account("POST", "/cancel-invoice", token, site, {}, Json{{"invoice_id", invoiceId}});
}

ApiRequest cabinetNotificationsRequest(const std::string& token, const std::string& site,
                                       std::int64_t limit) {
    return account("GET", "/notifications", token, site, {{"limit", std::to_string(limit)}});
}

// An absent list and an empty one differ: no list sends {"all": true}, while an empty list sends
// {"ids": []} and does not widen to all notifications.
ApiRequest markCabinetNotificationsReadRequest(
    const std::string& token, const std::string& site,
    const std::optional<std::vector<std::int64_t>>& ids) {
    Json body = Json::object();
    if (ids) {
        body["ids"] = Json(*ids);
    } else {
        body["all"] = true;
    }
    return account("POST", "/notifications/read", token, site, {}, std::move(body));
}

ApiRequest paymentMethodsRequest(const std::string& token, const std::string& site) {
    return account("GET", "/payment-methods", token, site);
}

Checked<ApiRequest> invoicePaymentMethodsRequest(const std::string& token, const std::string& site,
                                                 std::string_view invoiceId) {
    const auto number = invoiceNumber(invoiceId);
    if (!number) {
        return ApiError::of(ApiError::validationError);
    }
    // The path is built from the parsed number and not from the caller's text, so "+007" asks for
    // "/invoices/7/payment-methods" and no segment check is needed.
    return account("GET", "/invoices/" + std::to_string(*number) + "/payment-methods", token, site);
}

namespace {

// Shared base of both token grants. The fields travel as a form, and token and site stay unset
// since the grant itself is the credential.
ApiRequest tokenRequest(std::vector<std::pair<std::string, std::string>> form) {
    ApiRequest request;
    request.method = "POST";
    request.path = "/oauth/token";
    request.form = std::move(form);
    // Leaves out the "X-Nimbra-Platform" header, which is on by default.
    request.platform = false;
    return request;
}

}  // namespace

// Under OAuth with PKCE, the verifier must belong to the challenge sent when this code was
// requested, and the redirect URI must be the same one as then.
ApiRequest exchangeCodeRequest(const SiteConfig& site, const std::string& code,
                               const std::string& verifier) {
    return tokenRequest({{"grant_type", "authorization_code"},
                         {"client_id", site.oauthClientId},
                         {"redirect_uri", site.oauthRedirectURI},
                         {"code", code},
                         {"code_verifier", verifier}});
}

ApiRequest refreshTokensRequest(const SiteConfig& site, const std::string& refreshToken) {
    return tokenRequest({{"grant_type", "refresh_token"},
                         {"client_id", site.oauthClientId},
                         {"refresh_token", refreshToken}});
}

// Does not go through account(), which would also set a site and leave the platform header on.
ApiRequest profileRequest(const std::string& accessToken) {
    ApiRequest request;
    request.method = "GET";
    request.path = "/api/me";
    request.token = accessToken;
    request.platform = false;
    return request;
}

// The current time is handed in, so the result depends on the arguments alone.
Checked<Tokens> tokenAnswer(int status, std::string_view body, std::int64_t nowSeconds) {
    if (status >= 200 && status <= 299) {
        if (auto reply = decoded<TokenResponse>(body)) {
            return Tokens::from(*reply, nowSeconds);
        }
        return ApiError::of(ApiError::badResponse);
    }
    if (auto error = decoded<OAuthErrorBody>(body)) {
        // The server's error text becomes the code itself: a body whose error is "invalid_grant"
        // gives that code with no message. Callers can therefore meet codes outside the constants
        // of ApiError.
        return ApiError{error->error, std::nullopt};
    }
    return ApiError::of(ApiError::serverError);
}

Checked<Profile> profileAnswer(int status, std::string_view body) {
    if (status == 401) {
        return ApiError::of(ApiError::tokenInvalid);
    }
    if (status >= 200 && status <= 299) {
        if (auto me = decoded<PaymenterMeResponse>(body)) {
            return Profile::from(*me);
        }
    }
    // Reached by a 2xx whose body does not decode as well as by statuses such as 503.
    return ApiError::of(ApiError::badResponse);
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
    // The values fill the struct by position, so their order must follow the fields: products,
    // then coupon.
    return {decodeRequired<std::vector<Product>>(o, "products"),
            decodeAbsentWhenMalformed<PersonalCoupon>(o, "personal_coupon")};
}

KickDeviceAnswer KickDeviceAnswer::decode(const Json& json) {
    return {decodeOptional<bool>(expectObject(json), "ok")};
}

}  // namespace nimbra::data::ops
