#include <gtest/gtest.h>

#include "App/Data/ApiOperationsShapes.hpp"
#include "App/Data/Models/LanguagePack.hpp"

namespace nimbra::data::ops {
namespace {

const std::string T = "tok";
const std::string S = "eu";

BackendCall unwrap(const Checked<BackendCall>& checked) {
    EXPECT_TRUE(std::holds_alternative<BackendCall>(checked));
    return std::holds_alternative<BackendCall>(checked) ? std::get<BackendCall>(checked)
                                                        : BackendCall{};
}

TEST(ApiOperationsShapes, EveryBackendRequestHasItsMethodPathQueryAndBody) {
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        BackendCall call;
        BackendCall expected;
    };
    const std::vector<Case> cases{
        {"resolveSite",
         resolveSite("a+b@x.io"),
         {"GET", "/resolve-site", none, none, {{"email", "a+b@x.io"}, {"v", "2"}}, none}},
        {"appLanguages",
         appLanguages(),
         {"GET", "/app-languages", none, none, {{"platform", "macos"}, {"channel", "site"}}, none}},
        {"appLanguagePack",
         appLanguagePack("pt_BR", "7"),
         {"GET",
          "/app-languages/ptBR",
          none,
          none,
          {{"platform", "macos"}, {"channel", "site"}, {"v", "7"}},
          none}},
        {"appConfig", appConfig(T, S), {"GET", "/app-config", T, S, {}, none}},
        {"subscription",
         subscription(T, S, "dev-1", "My Laptop"),
         {"GET",
          "/subscription",
          T,
          S,
          {{"device_id", "dev-1"}, {"device_name", "My Laptop"}},
          none}},
        {"balance", balance(T, S), {"GET", "/balance", T, S, {}, none}},
        {"services", services(T, S), {"GET", "/services", T, S, {}, none}},
        {"purchases", purchases(T, S), {"GET", "/purchases", T, S, {}, none}},
        {"devices", devices(T, S, "me"), {"GET", "/devices", T, S, {{"device_id", "me"}}, none}},
        {"products", products(T, S, "me"), {"GET", "/products", T, S, {{"device_id", "me"}}, none}},
        {"kickDevice",
         unwrap(kickDevice(T, S, "a/b?c#d%e", "me")),
         {"DELETE", "/devices/a%2Fb%3Fc%23d%25e", T, S, {{"self_device_id", "me"}}, none}},
        {"invoiceStatus",
         invoiceStatus(T, S, " 12 "),
         {"GET", "/invoice-status", T, S, {{"invoice_id", " 12 "}}, none}},
        {"cancelPendingUpgrade",
         cancelPendingUpgrade(T, S, "42"),
         {"POST", "/cancel-pending-upgrade", T, S, {}, Json{{"service_id", "42"}}}},
        {"cancelInvoice",
         cancelInvoice(T, S, "17"),
         {"POST", "/cancel-invoice", T, S, {}, Json{{"invoice_id", "17"}}}},
        {"cabinetNotifications",
         cabinetNotifications(T, S, 20),
         {"GET", "/notifications", T, S, {{"limit", "20"}}, none}},
        {"markRead all",
         markCabinetNotificationsRead(T, S, std::nullopt),
         {"POST", "/notifications/read", T, S, {}, Json{{"all", true}}}},
        {"markRead none",
         markCabinetNotificationsRead(T, S, std::vector<std::int64_t>{}),
         {"POST", "/notifications/read", T, S, {}, Json{{"ids", Json::array()}}}},
        {"markRead 7,3",
         markCabinetNotificationsRead(T, S, std::vector<std::int64_t>{7, 3}),
         {"POST", "/notifications/read", T, S, {}, Json{{"ids", {7, 3}}}}},
        {"paymentMethods", paymentMethods(T, S), {"GET", "/payment-methods", T, S, {}, none}},
        {"invoicePaymentMethods +17",
         unwrap(invoicePaymentMethods(T, S, "+17")),
         {"GET", "/invoices/17/payment-methods", T, S, {}, none}},
        {"invoicePaymentMethods 0017",
         unwrap(invoicePaymentMethods(T, S, "0017")),
         {"GET", "/invoices/17/payment-methods", T, S, {}, none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call.method, c.expected.method);
        EXPECT_EQ(c.call.path, c.expected.path);
        EXPECT_EQ(c.call.token, c.expected.token);
        EXPECT_EQ(c.call.site, c.expected.site);
        EXPECT_EQ(c.call.query, c.expected.query);
        EXPECT_EQ(c.call.body, c.expected.body);
    }
    // Ids go out as JSON strings, never as numbers, however numeric they look.
    EXPECT_TRUE(cancelInvoice(T, S, "17").body->at("invoice_id").is_string());
    EXPECT_TRUE(cancelPendingUpgrade(T, S, "42").body->at("service_id").is_string());
}

TEST(ApiOperationsShapes, PathIdsAreOneSegmentAndDotSegmentsAreRefused) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"3f2a-9b_c.d~e", "3f2a-9b_c.d~e"},
        {"a/b", "a%2Fb"},
        {"../admin", "..%2Fadmin"},
        {"a?b#c", "a%3Fb%23c"},
        {"100%", "100%25"},
        {"%2F", "%252F"},
        {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
        {"\xC3\xBC", "%C3%BC"},
        {"...", "..."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(pathSegment(id), expected);
    }
    EXPECT_EQ(std::get<Refusal>(kickDevice(T, S, "..", "me")), Refusal{"validation_error"});
    EXPECT_EQ(std::get<Refusal>(kickDevice(T, S, "", "me")), Refusal{"validation_error"});
}

TEST(ApiOperationsShapes, InvoiceNumbersArePositiveDecimalsWithin64Bits) {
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
        if (!expected) {
            EXPECT_EQ(std::get<Refusal>(invoicePaymentMethods(T, S, text)),
                      Refusal{"validation_error"});
        }
    }
}

TEST(ApiOperationsShapes, LanguageCodesKeepLettersNumbersAndHyphens) {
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
    for (const auto& [code, filtered, path] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(filteredLanguageCode(code), filtered);
        EXPECT_EQ(appLanguagePack(code, "1").path, path);
    }
}

TEST(ApiOperationsShapes, TokenFormsEscapeEveryDelimiter) {
    const SiteConfig site{"eu", "https://pay.example", "app+id", "nimbra://cb?x=1&y=2"};
    EXPECT_EQ(formEncode(exchangeCodeForm(site, "c&d=e", "v v")),
              "grant_type=authorization_code&client_id=app%2Bid"
              "&redirect_uri=nimbra%3A%2F%2Fcb%3Fx%3D1%26y%3D2&code=c%26d%3De&code_verifier=v%20v");
    EXPECT_EQ(formEncode(refreshTokensForm(site, "r+/=")),
              "grant_type=refresh_token&client_id=app%2Bid&refresh_token=r%2B%2F%3D");
    EXPECT_EQ(formEncode({}), "");
}

TEST(ApiOperationsShapes, TokenAnswersMapToTokensOrTheOAuthError) {
    const std::int64_t now = 1'700'000'000;
    struct Case {
        int status;
        const char* body;
        std::variant<Tokens, Refusal> expected;
    };
    const std::vector<Case> cases{
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":60})",
         Tokens{"a", "r", now + 60}},
        {200, R"({"access_token":"a","refresh_token":"r"})", Tokens{"a", "r", now + 3600}},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":null})",
         Tokens{"a", "r", now + 3600}},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":0})", Tokens{"a", "r", now}},
        {201, R"({"access_token":"a","refresh_token":"r","expires_in":1})",
         Tokens{"a", "r", now + 1}},
        {200, R"({"access_token":"a"})", Refusal{"bad_response"}},
        {200, "", Refusal{"bad_response"}},
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":"60"})",
         Refusal{"bad_response"}},
        {400, R"({"error":"invalid_grant","error_description":"used"})", Refusal{"invalid_grant"}},
        {401, R"({"error":"invalid_client"})", Refusal{"invalid_client"}},
        {400, "<html>bad</html>", Refusal{"server_error"}},
        {500, R"({"error":{"code":"x"}})", Refusal{"server_error"}},
        {302, "", Refusal{"server_error"}},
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
        std::variant<Profile, Refusal> expected;
    };
    const std::vector<Case> cases{
        {200, R"({"email":"a@b.c","first_name":"Ann","last_name":"Lee"})",
         Profile{"a@b.c", "Ann Lee"}},
        {200, R"({"email":"a@b.c","first_name":"Ann"})", Profile{"a@b.c", "Ann"}},
        {200, R"({"email":"a@b.c","first_name":"","last_name":"Lee"})", Profile{"a@b.c", " Lee"}},
        {200, R"({"email":"a@b.c"})", Profile{"a@b.c", ""}},
        {200, R"({"first_name":"Ann"})", Refusal{"bad_response"}},
        {200, "not json", Refusal{"bad_response"}},
        {401, R"({"error":{"code":"expired"}})", Refusal{"token_invalid"}},
        {403, R"({"email":"a@b.c"})", Refusal{"bad_response"}},
        {426, "", Refusal{"bad_response"}},
        {500, "", Refusal{"bad_response"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(profileAnswer(c.status, c.body), c.expected);
    }
}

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
    EXPECT_FALSE(
        decodes<DevicesAnswer>(R"({"devices":[{"device_id":"d","name":"n"},{"name":1}]})"));
    EXPECT_FALSE(decodes<ServicesAnswer>(R"({"service":[]})"));
    EXPECT_FALSE(decodes<PurchasesAnswer>(R"({"purchases":{}})"));

    const auto products =
        ProductsAnswer::decode(Json::parse(R"({"products":[{"id":1}],"personal_coupon":{"x":1}})"));
    EXPECT_EQ(products.products.size(), 1u);
    EXPECT_FALSE(products.personalCoupon);
    EXPECT_EQ(ProductsAnswer::decode(
                  Json::parse(R"({"products":[],"personal_coupon":{"code":"HELLO","percent":10}})"))
                  .personalCoupon->code,
              "HELLO");
    EXPECT_FALSE(decodes<ProductsAnswer>(R"({"personal_coupon":{"code":"HELLO"}})"));

    EXPECT_FALSE(KickDeviceAnswer::decode(Json::parse("{}")).ok);
    EXPECT_EQ(KickDeviceAnswer::decode(Json::parse(R"({"ok":false})")).ok, false);
    EXPECT_FALSE(decodes<KickDeviceAnswer>(R"({"ok":"yes"})"));
}

TEST(ApiOperationsShapes, LanguageRecordsAreLenientWhereTheyPromiseTo) {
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
    EXPECT_TRUE(
        AppLanguagesResponse::decode(Json::parse(R"({"languages":"x"})")).languages.empty());
    EXPECT_FALSE(decodes<AppLanguagesResponse>("[]"));

    const auto pack = LanguagePackPayload::decode(Json::parse(R"({"code":"de","version":4,
        "strings":{"a":"A","b":"B"},"plurals":{"n":{"one":"1","other":"n"}}})"));
    EXPECT_EQ(pack,
              (LanguagePackPayload{
                  "de", "4", {{"a", "A"}, {"b", "B"}}, {{"n", {{"one", "1"}, {"other", "n"}}}}}));
    const auto lenient = LanguagePackPayload::decode(
        Json::parse(R"({"code":"de","version":true,"strings":{"a":"A","b":2},"plurals":[]})"));
    EXPECT_EQ(lenient, (LanguagePackPayload{"de", "", {}, {}}));
    EXPECT_FALSE(decodes<LanguagePackPayload>(R"({"version":"1"})"));
}

}  // namespace
}  // namespace nimbra::data::ops
