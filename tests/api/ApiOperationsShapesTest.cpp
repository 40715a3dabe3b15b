/*
 * Checks, without any network, the functions that turn arguments into an ApiRequest and those that
 * turn a status and body, or parsed JSON, into a typed value or an ApiError. Many of the tests
 * walk a table of inputs and expected results, with SCOPED_TRACE naming the row that failed.
 * Builders that can refuse their input return a Checked value, which unwrap opens for the rows
 * meant to succeed. The tests share only two constant strings and can run in any order.
 */
#include <gtest/gtest.h>

#include "App/Data/ApiOperationsShapes.hpp"
#include "App/Data/Models/LanguagePack.hpp"

namespace nimbra::data::ops {
namespace {

const std::string T = "tok";
const std::string S = "eu";

// A refusal is reported through EXPECT and replaced by an empty request, so the rest of the table
// is still checked, where std::get alone would throw. The failure shows up while the table is
// being built, before a row name is traced.
ApiRequest unwrap(const Checked<ApiRequest>& checked) {
    EXPECT_TRUE(std::holds_alternative<ApiRequest>(checked));
    return std::holds_alternative<ApiRequest>(checked) ? std::get<ApiRequest>(checked)
                                                       : ApiRequest{};
}

// json is optional so that no body at all is told apart from an empty one. query is a vector, so
// the order of the parameters counts too.
struct Shape {
    QByteArray method;
    std::string path;
    std::optional<std::string> token;
    std::optional<std::string> site;
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<Json> json;
};

TEST(ApiOperationsShapes, EveryBackendRequestHasItsMethodPathQueryAndBody) {
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        ApiRequest request;
        Shape expected;
    };
    // An id in the path is percent-encoded into one segment: a/b?c#d%e becomes a%2Fb%3Fc%23d%25e.
    // The invoice id in the query keeps the spaces around 12, while the one in the /invoices path
    // is first read as a number, which makes +17 and 0017 both 17. For marking as read, no list
    // means everything and an empty list means an empty ids array, so selecting nothing can't mark
    // everything.
    const std::vector<Case> cases{
        {"resolveSite",
         resolveSiteRequest("a+b@x.io"),
         {"GET", "/resolve-site", none, none, {{"email", "a+b@x.io"}, {"v", "2"}}, none}},
        {"sitesCatalog", sitesCatalogRequest(), {"GET", "/sites", none, none, {}, none}},
        {"appLanguages",
         appLanguagesRequest(),
         {"GET", "/app-languages", none, none, {{"platform", "macos"}, {"channel", "site"}}, none}},
        {"appLanguagePack",
         appLanguagePackRequest("pt_BR", "7"),
         {"GET",
          "/app-languages/ptBR",
          none,
          none,
          {{"platform", "macos"}, {"channel", "site"}, {"v", "7"}},
          none}},
        {"appConfig", appConfigRequest(T, S), {"GET", "/app-config", T, S, {}, none}},
        {"subscription",
         subscriptionRequest(T, S, "dev-1", "My Laptop"),
         {"GET",
          "/subscription",
          T,
          S,
          {{"device_id", "dev-1"}, {"device_name", "My Laptop"}},
          none}},
        {"balance", balanceRequest(T, S), {"GET", "/balance", T, S, {}, none}},
        {"services", servicesRequest(T, S), {"GET", "/services", T, S, {}, none}},
        {"purchases", purchasesRequest(T, S), {"GET", "/purchases", T, S, {}, none}},
        {"devices",
         devicesRequest(T, S, "me"),
         {"GET", "/devices", T, S, {{"device_id", "me"}}, none}},
        {"products",
         productsRequest(T, S, "me"),
         {"GET", "/products", T, S, {{"device_id", "me"}}, none}},
        {"kickDevice",
         unwrap(kickDeviceRequest(T, S, "a/b?c#d%e", "me")),
         {"DELETE", "/devices/a%2Fb%3Fc%23d%25e", T, S, {{"self_device_id", "me"}}, none}},
        {"invoiceStatus",
         invoiceStatusRequest(T, S, " 12 "),
         {"GET", "/invoice-status", T, S, {{"invoice_id", " 12 "}}, none}},
        {"cancelPendingUpgrade",
         cancelPendingUpgradeRequest(T, S, "42"),
         {"POST", "/cancel-pending-upgrade", T, S, {}, Json{{"service_id", "42"}}}},
        {"cancelInvoice",
         cancelInvoiceRequest(T, S, "17"),
         {"POST", "/cancel-invoice", T, S, {}, Json{{"invoice_id", "17"}}}},
        {"cabinetNotifications",
         cabinetNotificationsRequest(T, S, 20),
         {"GET", "/notifications", T, S, {{"limit", "20"}}, none}},
        {"markRead all",
         markCabinetNotificationsReadRequest(T, S, std::nullopt),
         {"POST", "/notifications/read", T, S, {}, Json{{"all", true}}}},
        {"markRead none",
         markCabinetNotificationsReadRequest(T, S, std::vector<std::int64_t>{}),
         {"POST", "/notifications/read", T, S, {}, Json{{"ids", Json::array()}}}},
        {"markRead 7,3",
         markCabinetNotificationsReadRequest(T, S, std::vector<std::int64_t>{7, 3}),
         {"POST", "/notifications/read", T, S, {}, Json{{"ids", {7, 3}}}}},
        {"paymentMethods",
         paymentMethodsRequest(T, S),
         {"GET", "/payment-methods", T, S, {}, none}},
        {"invoicePaymentMethods +17",
         unwrap(invoicePaymentMethodsRequest(T, S, "+17")),
         {"GET", "/invoices/17/payment-methods", T, S, {}, none}},
        {"invoicePaymentMethods 0017",
         unwrap(invoicePaymentMethodsRequest(T, S, "0017")),
         {"GET", "/invoices/17/payment-methods", T, S, {}, none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.method, c.expected.method);
        EXPECT_EQ(c.request.path, c.expected.path);
        EXPECT_EQ(c.request.token, c.expected.token);
        EXPECT_EQ(c.request.site, c.expected.site);
        EXPECT_EQ(c.request.query, c.expected.query);
        EXPECT_EQ(c.request.json, c.expected.json);
        // These requests carry JSON or no body at all, and all set the platform flag that the
        // account site's requests leave off.
        EXPECT_FALSE(c.request.form);
        EXPECT_TRUE(c.request.platform);
    }
    // Ids go out as JSON strings, never as numbers, however numeric they look.
    EXPECT_TRUE(cancelInvoiceRequest(T, S, "17").json->at("invoice_id").is_string());
    EXPECT_TRUE(cancelPendingUpgradeRequest(T, S, "42").json->at("service_id").is_string());
}

// Percent-encoding leaves dots alone, so . and .. would keep their directory meaning in the path,
// and an empty id would leave no segment at all; all three are refused before a request exists.
// ../admin passes, because its slash becomes %2F and the whole text stays one segment.
TEST(ApiOperationsShapes, DeviceIdsThatCannotBeOneSegmentAreRefused) {
    for (const char* id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::get<ApiError>(kickDeviceRequest(T, S, id, "me")),
                  ApiError::of(ApiError::invalidRequest));
    }
    EXPECT_EQ(unwrap(kickDeviceRequest(T, S, "../admin", "me")).path, "/devices/..%2Fadmin");
}

TEST(ApiOperationsShapes, SiteRequestsCarryNoPlatformAndTheirOwnBodies) {
    const SiteConfig site{"eu", "https://pay.example", "app+id", "nimbra://cb?x=1&y=2"};
    // The form holds raw pairs: c&d=e and the ampersand in the redirect URI stay unescaped here,
    // so the escaping is left to the step that writes the body. The pairs are compared in order.
    const ApiRequest exchange = exchangeCodeRequest(site, "c&d=e", "v v");
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.path, "/oauth/token");
    EXPECT_FALSE(exchange.platform);
    EXPECT_FALSE(exchange.token);
    EXPECT_FALSE(exchange.site);
    EXPECT_FALSE(exchange.json);
    EXPECT_EQ(exchange.form, (std::vector<std::pair<std::string, std::string>>{
                                 {"grant_type", "authorization_code"},
                                 {"client_id", "app+id"},
                                 {"redirect_uri", "nimbra://cb?x=1&y=2"},
                                 {"code", "c&d=e"},
                                 {"code_verifier", "v v"}}));
    EXPECT_EQ(
        refreshTokensRequest(site, "r+/=").form,
        (std::vector<std::pair<std::string, std::string>>{
            {"grant_type", "refresh_token"}, {"client_id", "app+id"}, {"refresh_token", "r+/="}}));
    const ApiRequest profile = profileRequest("acc");
    EXPECT_EQ(profile.method, "GET");
    EXPECT_EQ(profile.path, "/api/me");
    EXPECT_EQ(profile.token, "acc");
    EXPECT_FALSE(profile.site);
    EXPECT_FALSE(profile.platform);
}

TEST(ApiOperationsShapes, InvoiceNumbersArePositiveDecimalsWithin64Bits) {
    // The limit is tested on both sides: 9223372036854775807 is the largest signed 64-bit value
    // and is accepted, one more is refused instead of wrapping to a negative number. A leading
    // plus and leading zeros are allowed; zero in any spelling, minus signs, surrounding spaces,
    // exponents and fractions are not.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"17", 17},
        {"+17", 17},
        {"0017", 17},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"+0", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {" 17", std::nullopt},
        {"17 ", std::nullopt},
        {"1e3", std::nullopt},
        {"17.0", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit is not ASCII
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(invoiceNumber(text), expected);
        // A refused number must also stop the request builder, which returns the validation error
        // in place of a request.
        if (!expected) {
            EXPECT_EQ(std::get<ApiError>(invoicePaymentMethodsRequest(T, S, text)),
                      ApiError::of(ApiError::validationError));
        }
    }
}

TEST(ApiOperationsShapes, LanguageCodesKeepLettersNumbersAndHyphens) {
    // Characters outside the allowed set are dropped, not replaced: de?x=1#y loses ?, = and # and
    // becomes dex1y. Letters and digits are not limited to ASCII, so the Arabic-Indic digit
    // refused in an invoice number is kept here and percent-encoded in the path. The byte FF never
    // occurs in valid UTF-8 and is dropped. Its literal is split in two, since a hex escape takes
    // in every hex digit that follows and would swallow the c.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        // code, filtered, path
        {"pt_BR", "ptBR", "/app-languages/ptBR"},
        {"zh-Hans", "zh-Hans", "/app-languages/zh-Hans"},
        {"../..", "", "/app-languages/"},
        {"de?x=1#y", "dex1y", "/app-languages/dex1y"},
        {"\xD1\x80\xD1\x83", "\xD1\x80\xD1\x83", "/app-languages/%D1%80%D1%83"},
        {"ab\xFF"
         "c",
         "abc", "/app-languages/abc"},
        {"x\xD9\xA1", "x\xD9\xA1", "/app-languages/x%D9%A1"},
    };
    // A code with nothing left after filtering gives the bare /app-languages/ path, not an error.
    for (const auto& [code, filtered, path] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(filteredLanguageCode(code), filtered);
        EXPECT_EQ(appLanguagePackRequest(code, "1").path, path);
    }
}

TEST(ApiOperationsShapes, TokenAnswersMapToTokensOrTheOAuthError) {
    // The time is passed in, so expiry is plain arithmetic: expires_in 60 gives 1700000060.
    const std::int64_t now = 1'700'000'000;
    struct Case {
        int status;
        const char* body;
        Checked<Tokens> expected;
    };
    // A missing or null lifetime counts as 3600 seconds, but 0 is taken literally and gives tokens
    // that expire at now. A lifetime sent as text, or a missing refresh token, spoils the whole
    // answer. Outside the 2xx range a textual error becomes the code and its description is
    // dropped; an error that is an object, or a body that isn't JSON, falls back to the server
    // error.
    const std::vector<Case> cases{
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":60})",
         Tokens{"a", "r", now + 60}},
        {200, R"({"access_token":"a","refresh_token":"r"})", Tokens{"a", "r", now + 3600}},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":null})",
         Tokens{"a", "r", now + 3600}},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":0})", Tokens{"a", "r", now}},
        {201, R"({"access_token":"a","refresh_token":"r","expires_in":1})",
         Tokens{"a", "r", now + 1}},
        {200, R"({"access_token":"a"})", ApiError::of(ApiError::badResponse)},
        {200, "", ApiError::of(ApiError::badResponse)},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":"60"})",
         ApiError::of(ApiError::badResponse)},
        {400, R"({"error":"invalid_grant","error_description":"used"})",
         ApiError{"invalid_grant", std::nullopt}},
        {401, R"({"error":"invalid_client"})", ApiError{"invalid_client", std::nullopt}},
        {400, "<html>bad</html>", ApiError::of(ApiError::serverError)},
        {500, R"({"error":{"code":"x"}})", ApiError::of(ApiError::serverError)},
        {302, "", ApiError::of(ApiError::serverError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(tokenAnswer(c.status, c.body, now), c.expected);
    }
}

TEST(ApiOperationsShapes, ProfileAnswersMapToAProfileOrTheClientsCodes) {
    struct Case {
        int status;
        const char* body;
        Checked<Profile> expected;
    };
    // The names are joined with a space when both are present, even if the first is empty, which
    // leaves a space before Lee; a missing last name adds none. Only the email is required. The
    // status is judged before the body: 403 with a readable profile is still a bad response, and
    // the code inside the 401 body is ignored.
    const std::vector<Case> cases{
        {200, R"({"email":"a@b.c","first_name":"Ann","last_name":"Lee"})",
         Profile{"a@b.c", "Ann Lee"}},
        {200, R"({"email":"a@b.c","first_name":"Ann"})", Profile{"a@b.c", "Ann"}},
        {200, R"({"email":"a@b.c","first_name":"","last_name":"Lee"})", Profile{"a@b.c", " Lee"}},
        {200, R"({"email":"a@b.c"})", Profile{"a@b.c", ""}},
        {200, R"({"first_name":"Ann"})", ApiError::of(ApiError::badResponse)},
        {200, "not json", ApiError::of(ApiError::badResponse)},
        {401, R"({"error":{"code":"expired"}})", ApiError::of(ApiError::tokenInvalid)},
        {403, R"({"email":"a@b.c"})", ApiError::of(ApiError::badResponse)},
        {426, "", ApiError::of(ApiError::badResponse)},
        {500, "", ApiError::of(ApiError::badResponse)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(profileAnswer(c.status, c.body), c.expected);
    }
}

// Only a DecodeError counts as a refusal; another exception leaves the function and fails the
// test, so it can't pass for a rejection. Inside this template T is the type to decode, not the
// string constant above.
template <class T>
bool decodes(const char* text) {
    try {
        T::decode(Json::parse(text));
        return true;
    } catch (const DecodeError&) {
        return false;
    }
}

TEST(ApiOperationsShapes, AnswerWrappersNeedTheirKeyAndEveryElement) {
    // An empty list is a valid answer, while a missing key, a misspelt one, null or a bare array
    // is refused, so a malformed answer can't be taken for an empty balance.
    EXPECT_TRUE(BalanceAnswer::decode(Json::parse(R"({"balance":[]})")).balance.empty());
    EXPECT_FALSE(decodes<BalanceAnswer>("{}"));
    EXPECT_FALSE(decodes<BalanceAnswer>(R"({"balances":[]})"));
    EXPECT_FALSE(decodes<BalanceAnswer>(R"({"balance":null})"));
    EXPECT_FALSE(decodes<BalanceAnswer>("[]"));
    EXPECT_EQ(
        BalanceAnswer::decode(Json::parse(R"({"balance":[{"currency":"EUR","amount":"2.5"}]})"))
            .balance,
        (std::vector<Balance>{{"EUR", 2.5}}));

    EXPECT_EQ(DevicesAnswer::decode(Json::parse(R"({"devices":[{"device_id":"d","name":"n"}]})"))
                  .devices.size(),
              1u);
    // One bad element refuses the whole list instead of being skipped.
    EXPECT_FALSE(
        decodes<DevicesAnswer>(R"({"devices":[{"device_id":"d","name":"n"},{"name":1}]})"));
    EXPECT_FALSE(decodes<ServicesAnswer>(R"({"service":[]})"));
    EXPECT_FALSE(decodes<PurchasesAnswer>(R"({"purchases":{}})"));

    // The coupon is the lenient part: an object without the fields it needs counts as no coupon
    // and the products are kept. A missing products key still refuses the answer, coupon or not.
    const auto products =
        ProductsAnswer::decode(Json::parse(R"({"products":[{"id":1}],"personal_coupon":{"x":1}})"));
    EXPECT_EQ(products.products.size(), 1u);
    EXPECT_FALSE(products.personalCoupon);
    EXPECT_EQ(ProductsAnswer::decode(
                  Json::parse(R"({"products":[],"personal_coupon":{"code":"HELLO","percent":10}})"))
                  .personalCoupon->code,
              "HELLO");
    EXPECT_FALSE(decodes<ProductsAnswer>(R"({"personal_coupon":{"code":"HELLO"}})"));

    // ok may be missing, but if it is there it has to be a boolean.
    EXPECT_FALSE(KickDeviceAnswer::decode(Json::parse("{}")).ok);
    EXPECT_EQ(KickDeviceAnswer::decode(Json::parse(R"({"ok":false})")).ok, false);
    EXPECT_FALSE(decodes<KickDeviceAnswer>(R"({"ok":"yes"})"));
}

TEST(ApiOperationsShapes, LanguageRecordsAreLenientWhereTheyPromiseTo) {
    // Five entries go in and three come out: the one without a code and the bare 7 are skipped.
    // For ar the missing name falls back to the code, the unusable rtl and size become empty, and
    // the integer version 5 turns into text. The fractional 1.5 for fr gives version 0.
    const auto list = AppLanguagesResponse::decode(Json::parse(R"({"languages":[
        {"code":"de","name":"Deutsch","rtl":false,"version":"3","size":10,"min_app_version":"1.2"},
        {"code":"ar","rtl":"yes","version":5,"size":"big"},
        {"code":"fr","version":1.5},
        {"name":"no code"},
        7]})"));
    ASSERT_EQ(list.languages.size(), 3u);
    EXPECT_EQ(list.languages[0], (AppLanguageItem{"de", "Deutsch", false, "3", 10, "1.2"}));
    EXPECT_EQ(list.languages[1],
              (AppLanguageItem{"ar", "ar", std::nullopt, "5", std::nullopt, std::nullopt}));
    EXPECT_EQ(list.languages[2].version, "0");
    // A languages value of the wrong type gives an empty list, but the root itself has to be an
    // object.
    EXPECT_TRUE(
        AppLanguagesResponse::decode(Json::parse(R"({"languages":"x"})")).languages.empty());
    EXPECT_FALSE(decodes<AppLanguagesResponse>("[]"));

    const auto pack = LanguagePackPayload::decode(Json::parse(R"({"code":"de","version":4,
        "strings":{"a":"A","b":"B"},"plurals":{"n":{"one":"1","other":"n"}}})"));
    EXPECT_EQ(pack,
              (LanguagePackPayload{
                  "de", "4", {{"a", "A"}, {"b", "B"}}, {{"n", {{"one", "1"}, {"other", "n"}}}}}));
    // One value that isn't text empties the whole strings map, the good entry a included, so no
    // partial map comes back. A boolean version becomes empty text and a plurals array counts as
    // no plurals; the code is what can't be missing.
    const auto lenient = LanguagePackPayload::decode(
        Json::parse(R"({"code":"de","version":true,"strings":{"a":"A","b":2},"plurals":[]})"));
    EXPECT_EQ(lenient, (LanguagePackPayload{"de", "", {}, {}}));
    EXPECT_FALSE(decodes<LanguagePackPayload>(R"({"version":"1"})"));
}

}  // namespace
}  // namespace nimbra::data::ops
