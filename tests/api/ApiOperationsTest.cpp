/*
 * Drives ApiOperations over HTTP against a local service that logs what it receives and can be
 * scripted to fail. A call goes from ops through Api to the service, and the tests compare the
 * decoded result or error with what the service logged. Rules set through script are expected to
 * last until the next script call, so they are replaced between cases and cleared when ordinary
 * answers are wanted again. Sign-in has a fixed order: obtain a code, exchange it, then refresh
 * with the token that came back.
 */
#include "App/Data/ApiOperations.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <QUrlQuery>

#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::data {
namespace {

using devservice::LoggedRequest;
using devservice::Rule;

using nimbra::test::run;

// Turns standard base64 into the URL form: + becomes -, / becomes _, and the padding goes. A
// 32-byte digest encodes to 44 characters with one = at the end, so 43 remain.
std::string base64Url(const unsigned char* bytes, std::size_t size) {
    std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), size));
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    std::erase(text, '=');
    return text;
}

// gtest builds a new fixture object for each test, so the clock, stores and upgradeDemands start
// afresh. service is different: static helpers use it, so it belongs to the base class and not to
// one test object.
class ApiOperationsTest : public nimbra::test::LocalServiceTest {
protected:
    static std::string base(std::string_view role) { return service->roleBase(role); }
    static void script(std::vector<Rule> rules) { service->setRules(std::move(rules), false); }
    // Matches the path exactly. The query string is a separate field of the logged request and
    // plays no part, and matches keep the order in which the service returned them.
    static std::vector<LoggedRequest> logged(std::string_view role, std::string_view path) {
        std::vector<LoggedRequest> out;
        for (auto& request : service->requests(role)) {
            if (request.path == path) out.push_back(std::move(request));
        }
        return out;
    }

    // The addresses come from the running service's base for the site role. The redirect URI given
    // at authorisation and the one sent in the exchange are both built here, so they are the same
    // text, as OAuth requires.
    SiteConfig euSite() const {
        return SiteConfig{"eu", base("site-eu"), "7c3e5d21-8b4a-4f6c-a2d9-5e1f0b7c8d36",
                          base("site-eu") + "/oauth/app-callback"};
    }

    // A finished sign-in page's authorisation code for `verifier` (S256).
    std::string authorizationCode(const std::string& verifier) {
        // S256 makes the challenge the base64url text of the SHA-256 of the verifier's characters.
        // Only the hash travels in this request; the verifier itself goes out later with the code
        // exchange, where the site can hash it and compare.
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        const SiteConfig site = euSite();
        QUrl url(QString::fromStdString(site.paymenterBase + "/oauth/authorize"));
        QUrlQuery query;
        query.addQueryItem("client_id", QString::fromStdString(site.oauthClientId));
        query.addQueryItem("redirect_uri", QString::fromStdString(site.oauthRedirectURI));
        query.addQueryItem("response_type", "code");
        query.addQueryItem("state", "s");
        query.addQueryItem("code_challenge", QString::fromStdString(base64Url(digest, 32)));
        query.addQueryItem("code_challenge_method", "S256");
        url.setQuery(query);
        auto session = net::Session::direct(clock, net::timeouts::api);
        net::Request request;
        request.url = url;
        // The code is read from the query of the response's URL, not from its body. If the request
        // fails, EXPECT records it and the early return keeps response() from being called on a
        // failed result.
        const net::Result result = run(session->send(request));
        EXPECT_TRUE(result.ok());
        if (!result.ok()) return {};
        return QUrlQuery(result.response().url).queryItemValue("code").toStdString();
    }

    // Members are built in this order and destroyed in reverse, and many take earlier ones as
    // arguments: log needs secrets, settings, dir and clock, endpoints needs catalog, and probes
    // needs endpoints. Moving one above what it uses would hand its constructor an object not yet
    // built.
    core::ManualClock clock;
    nimbra::test::TempDir dir;
    std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
    MemorySecretStore secrets;
    AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    RouteFailureNote failures;
    SiteCatalog catalog{settings};
    Endpoints endpoints{settings, catalog, service->addresses()};
    EndpointProbes probes{endpoints, clock};
    // Declared before api, whose upgradeDemanded callback adds to it.
    int upgradeDemands = 0;
    Api api{{
        .clock = clock,
        .endpoints = endpoints,
        .probes = probes,
        .log = log,
        .failures = failures,
        .addresses = service->addresses(),
        .tunnel = nullptr,
        .bypass = {},
        .upgradeDemanded = [this] { ++upgradeDemands; },
        .session = nullptr,
    }};
    ApiOperations ops{api, clock};
};

// Each operation against the seeded demo account: it succeeds, and the service saw exactly the
// request the operation describes.
TEST_F(ApiOperationsTest, EveryOperationReachesItsEndpointAndDecodesTheSeededAnswer) {
    const auto tokens = service->issueTokens("eu");
    const std::string t = tokens.accessToken;
    // call gives back only the error code, so operations with different result types fit one
    // table. The lambdas capture by reference, so they must run while this test's locals are
    // alive.
    struct Case {
        const char* name;
        std::function<std::string()> call;  // the error code, empty on success
        const char* method;
        const char* path;
        const char* query;
        const char* body;
    };
    const auto code = [](const auto& result) { return result.errorCode(); };
    // The rows run from top to bottom against one account, so the item counts are read before
    // later rows kick a device and cancel an invoice. The expected query is the text as sent: +
    // and @ are escaped as %2B and %40 and a space as %20. In the paths, i_s is filtered to is and
    // +0010457 becomes 10457.
    const std::vector<Case> cases{
        {"resolveSite", [&] { return code(run(ops.resolveSite("Demo+x@nimbra-vpn.eu"))); }, "GET",
         "/v1/resolve-site", "email=Demo%2Bx%40nimbra-vpn.eu&v=2", ""},
        {"appLanguages",
         [&] {
             auto r = run(ops.appLanguages());
             EXPECT_EQ(r.ok() ? r.value().size() : 0u, 2u);
             return code(r);
         },
         "GET", "/v1/app-languages", "platform=macos&channel=site", ""},
        {"appLanguagePack",
         [&] {
             auto r = run(ops.appLanguagePack("i_s", "2"));
             EXPECT_TRUE(r.ok() && r.value().code == "is" && !r.value().strings.empty());
             return code(r);
         },
         "GET", "/v1/app-languages/is", "platform=macos&channel=site&v=2", ""},
        {"appConfig", [&] { return code(run(ops.appConfig(t, "eu"))); }, "GET", "/v1/app-config",
         "", ""},
        {"subscription",
         [&] { return code(run(ops.subscription(t, "eu", "dev-new", "My Laptop"))); }, "GET",
         "/v1/subscription", "device_id=dev-new&device_name=My%20Laptop", ""},
        {"balance", [&] { return code(run(ops.balance(t, "eu"))); }, "GET", "/v1/balance", "", ""},
        {"services",
         [&] {
             auto r = run(ops.services(t, "eu"));
             EXPECT_EQ(r.ok() ? r.value().size() : 0u, 1u);
             return code(r);
         },
         "GET", "/v1/services", "", ""},
        {"purchases",
         [&] {
             auto r = run(ops.purchases(t, "eu"));
             EXPECT_EQ(r.ok() ? r.value().size() : 0u, 5u);
             return code(r);
         },
         "GET", "/v1/purchases", "", ""},
        {"devices", [&] { return code(run(ops.devices(t, "eu", "me"))); }, "GET", "/v1/devices",
         "device_id=me", ""},
        {"products",
         [&] {
             auto r = run(ops.products(t, "eu", "me"));
             EXPECT_TRUE(r.ok() && !r.value().products.empty() && r.value().personalCoupon);
             return code(r);
         },
         "GET", "/v1/products", "device_id=me", ""},
        {"kickDevice",
         [&] {
             return code(
                 run(ops.kickDevice(t, "eu", "764229dd-1ed9-4d26-a419-4ecdee0a3b42", "me")));
         },
         "DELETE", "/v1/devices/764229dd-1ed9-4d26-a419-4ecdee0a3b42", "self_device_id=me", ""},
        {"invoiceStatus", [&] { return code(run(ops.invoiceStatus(t, "eu", "10457"))); }, "GET",
         "/v1/invoice-status", "invoice_id=10457", ""},
        {"invoicePaymentMethods",
         [&] { return code(run(ops.invoicePaymentMethods(t, "eu", "+0010457"))); }, "GET",
         "/v1/invoices/10457/payment-methods", "", ""},
        {"paymentMethods", [&] { return code(run(ops.paymentMethods(t, "eu"))); }, "GET",
         "/v1/payment-methods", "", ""},
        {"cabinetNotifications", [&] { return code(run(ops.cabinetNotifications(t, "eu", 2))); },
         "GET", "/v1/notifications", "limit=2", ""},
        {"markRead",
         [&] {
             return code(run(
                 ops.markCabinetNotificationsRead(t, "eu", std::vector<std::int64_t>{304, 302})));
         },
         "POST", "/v1/notifications/read", "", R"({"ids":[304,302]})"},
        {"cancelPendingUpgrade",
         [&] { return code(run(ops.cancelPendingUpgrade(t, "eu", "5121"))); }, "POST",
         "/v1/cancel-pending-upgrade", "", R"({"service_id":"5121"})"},
        {"cancelInvoice", [&] { return code(run(ops.cancelInvoice(t, "eu", "10422"))); }, "POST",
         "/v1/cancel-invoice", "", R"({"invoice_id":"10422"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), "");
        // Each row has its own path, so exactly one logged request means the operation didn't
        // repeat itself and wasn't mixed up with another row. ASSERT guards the indexing below.
        const auto seen = logged("backend", c.path);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].query, c.query);
        EXPECT_EQ(seen[0].body, c.body);
    }

    // Checked apart from the table, by status and raw body. The ASSERT has to come first, since
    // sites is dereferenced after it.
    auto sites = run(ops.sitesCatalog());
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->status, 200);
    EXPECT_FALSE(sites->body.isEmpty());
}

TEST_F(ApiOperationsTest, SignInCodeRefreshAndProfileOnTheAccountSite) {
    const SiteConfig site = euSite();
    // PKCE asks for 43 to 128 characters, so 64 is within range. The same string is hashed for the
    // authorisation and sent in clear with the exchange; a different one would not match the
    // challenge.
    const std::string verifier(64, 'v');
    auto exchanged = run(ops.exchangeCode(site, authorizationCode(verifier), verifier));
    ASSERT_TRUE(exchanged.ok()) << exchanged.errorCode();
    // The expiry is counted from the manual clock, which isn't advanced here, so it can be
    // compared exactly.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    EXPECT_EQ(exchanged.value().expiresAt, now + 3600);

    const auto posted = logged("site-eu", "/oauth/token");
    ASSERT_EQ(posted.size(), 1u);
    const QUrlQuery form(QString::fromStdString(posted[0].body));
    EXPECT_EQ(form.queryItemValue("grant_type"), "authorization_code");
    EXPECT_EQ(form.queryItemValue("code_verifier").toStdString(), verifier);
    // FullyDecoded undoes the escaping of colons and slashes, so the value compares with the plain
    // URI.
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(),
              site.oauthRedirectURI);
    // The optional tells a header that wasn't sent from one sent empty, which the two absence
    // checks below rely on.
    const auto header = [&](std::string_view name) {
        for (const auto& [key, value] : posted[0].headers) {
            if (QByteArray::fromStdString(key).compare(QByteArray(name.data(), name.size()),
                                                       Qt::CaseInsensitive) == 0)
                return std::optional<std::string>(value);
        }
        return std::optional<std::string>();
    };
    EXPECT_EQ(header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(header("X-Nimbra-Platform"));
    EXPECT_FALSE(header("Authorization"));

    // Order matters here: the second call with the old token is refused because the first has
    // already used it up.
    auto refreshed = run(ops.refreshTokens(site, exchanged.value().refreshToken));
    ASSERT_TRUE(refreshed.ok()) << refreshed.errorCode();
    EXPECT_NE(refreshed.value().refreshToken, exchanged.value().refreshToken);
    // Rotation: the used refresh token is refused with the OAuth error's own text.
    EXPECT_EQ(run(ops.refreshTokens(site, exchanged.value().refreshToken)).errorCode(),
              "invalid_grant");

    // Uses the access token from the refresh, so this also shows that the renewed tokens work.
    auto profile = run(ops.me(site, refreshed.value().accessToken));
    ASSERT_TRUE(profile.ok()) << profile.errorCode();
    EXPECT_EQ(profile.value(), (Profile{"demo@nimbra-vpn.eu", "Alex Demo"}));
    EXPECT_EQ(run(ops.me(site, "not-a-token")).errorCode(), "token_invalid");
}

// The answer mapping, per family of operation, from scripted answers.
TEST_F(ApiOperationsTest, ErrorsMapPerOperationFamily) {
    const auto tokens = service->issueTokens("eu");
    const SiteConfig site = euSite();
    const auto rule = [](std::string role, std::string path, int status, std::string body) {
        Rule r;
        r.role = std::move(role);
        r.path = std::move(path);
        r.status = status;
        r.body = std::move(body);
        r.contentType = "application/json";
        return r;
    };
    struct Case {
        const char* name;
        std::optional<Rule> rule;
        std::function<ApiResult<std::monostate>()> call;
        ApiError expected;
    };
    // The operations return different types. Mapping each success to monostate lets the rows share
    // one function type, while an error passes through map unchanged for the comparison.
    const auto drop = [](auto result) {
        return std::move(result).map([](auto&&) { return std::monostate{}; });
    };
    const std::string t = tokens.accessToken;
    // The families differ in what they take from an answer. The backend's 401 and 426 are judged
    // by status, so the x in the 401 body is ignored, while 409 passes on the code and message
    // from its body. 524 ends the call as a server error. The token endpoint reports the OAuth
    // error text, and the profile turns 403 and 426 into a bad response. Rows without a rule let
    // the service refuse by itself.
    const std::vector<Case> cases{
        {"bad token", std::nullopt, [&] { return drop(run(ops.balance("nope", "eu"))); },
         ApiError::of("token_invalid")},
        {"401 with a body", rule("backend", "/v1/balance", 401, R"({"error":{"code":"x"}})"),
         [&] { return drop(run(ops.balance(t, "eu"))); }, ApiError::of("token_invalid")},
        {"426", rule("backend", "/v1/services", 426, ""),
         [&] { return drop(run(ops.services(t, "eu"))); }, ApiError::of("upgrade_required")},
        {"409 body",
         rule("backend", "/v1/subscription", 409,
              R"({"error":{"code":"device_limit_reached","message":"full"}})"),
         [&] { return drop(run(ops.subscription(t, "eu", "d", "n"))); },
         ApiError{"device_limit_reached", "full"}},
        {"500 html", rule("backend", "/v1/purchases", 500, "<html></html>"),
         [&] { return drop(run(ops.purchases(t, "eu"))); }, ApiError::of("server_error")},
        {"524 is no dead status", rule("backend", "/v1/devices", 524, ""),
         [&] { return drop(run(ops.devices(t, "eu", "me"))); }, ApiError::of("server_error")},
        {"no wrapper key", rule("backend", "/v1/balance", 200, R"({"balances":[]})"),
         [&] { return drop(run(ops.balance(t, "eu"))); }, ApiError::of("bad_response")},
        {"kick empty body", rule("backend", "/v1/devices/x", 200, ""),
         [&] { return drop(run(ops.kickDevice(t, "eu", "x", "me"))); },
         ApiError::of("bad_response")},
        {"no products", rule("backend", "/v1/products", 200, R"({"personal_coupon":null})"),
         [&] { return drop(run(ops.products(t, "eu", "me"))); }, ApiError::of("bad_response")},
        {"unknown invoice", std::nullopt,
         [&] { return drop(run(ops.invoiceStatus(t, "eu", "999"))); },
         ApiError{"invoice_not_found", "no such invoice"}},
        {"token 400 text", rule("site-eu", "/oauth/token", 400, R"({"error":"invalid_request"})"),
         [&] { return drop(run(ops.refreshTokens(site, "r"))); }, ApiError::of("invalid_request")},
        {"token 500 html", rule("site-eu", "/oauth/token", 500, "<html></html>"),
         [&] { return drop(run(ops.refreshTokens(site, "r"))); }, ApiError::of("server_error")},
        {"token 200 no refresh", rule("site-eu", "/oauth/token", 200, R"({"access_token":"a"})"),
         [&] { return drop(run(ops.refreshTokens(site, "r"))); }, ApiError::of("bad_response")},
        {"profile 403", rule("site-eu", "/api/me", 403, R"({"email":"a@b.c"})"),
         [&] { return drop(run(ops.me(site, t))); }, ApiError::of("bad_response")},
        {"profile 426", rule("site-eu", "/api/me", 426, ""),
         [&] { return drop(run(ops.me(site, t))); }, ApiError::of("bad_response")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without a rule still call script, with an empty list, so a rule from the row before
        // can't affect them.
        script(c.rule ? std::vector<Rule>{*c.rule} : std::vector<Rule>{});
        const auto result = c.call();
        ASSERT_TRUE(result.failed());
        EXPECT_EQ(result.error(), c.expected);
    }
    // The update gate was told once, on the one 426 of the backend (the profile's is its own).
    EXPECT_EQ(upgradeDemands, 1);
}

TEST_F(ApiOperationsTest, RefusedInputsSendNothing) {
    const std::string t = service->issueTokens("eu").accessToken;
    // The last text has twenty digits and lies above the 64-bit limit of 9223372036854775807. The
    // others are empty, not a number, padded with a space, zero or negative.
    for (const char* id : {"", "abc", " 17", "0", "-3", "99999999999999999999"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(ops.invoicePaymentMethods(t, "eu", id)).errorCode(), "validation_error");
    }
    for (const char* id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(ops.kickDevice(t, "eu", id, "me")).errorCode(), "invalid_request");
    }
    // An empty log shows that both groups of errors were raised on the client's side. The token
    // came from a call on the service object itself and leaves no backend request behind.
    EXPECT_TRUE(service->requests("backend").empty());
}

// A request that may have been acted on is never sent again: the service acted, the answer was
// lost, the caller gets "network" and re-reads the state.
TEST_F(ApiOperationsTest, ActedOnButUnansweredIsSentExactlyOnce) {
    const auto tokens = service->issueTokens("eu");
    const std::string t = tokens.accessToken;
    const auto dropped = [](std::string role, std::string path) {
        // A plain error status would not do here: with actThenDrop the service has already changed
        // its state when the answer is lost, which is the case where a repeat would act twice.
        Rule r;
        r.role = std::move(role);
        r.path = std::move(path);
        r.action = Rule::Action::actThenDrop;
        return r;
    };
    script({dropped("backend", "/v1/cancel-invoice"),
            dropped("backend", "/v1/devices/764229dd-1ed9-4d26-a419-4ecdee0a3b42"),
            dropped("backend", "/v1/notifications/read"), dropped("site-eu", "/oauth/token")});

    EXPECT_EQ(run(ops.cancelInvoice(t, "eu", "10457")).errorCode(), "network");
    EXPECT_EQ(
        run(ops.kickDevice(t, "eu", "764229dd-1ed9-4d26-a419-4ecdee0a3b42", "me")).errorCode(),
        "network");
    EXPECT_EQ(run(ops.markCabinetNotificationsRead(t, "eu", std::nullopt)).errorCode(), "network");
    EXPECT_EQ(run(ops.refreshTokens(euSite(), tokens.refreshToken)).errorCode(), "network");

    // The network error alone could also follow several tries, so it is the log that proves there
    // was a single one.
    EXPECT_EQ(logged("backend", "/v1/cancel-invoice").size(), 1u);
    EXPECT_EQ(logged("backend", "/v1/devices/764229dd-1ed9-4d26-a419-4ecdee0a3b42").size(), 1u);
    EXPECT_EQ(logged("backend", "/v1/notifications/read").size(), 1u);
    const auto posted = logged("site-eu", "/oauth/token");
    ASSERT_EQ(posted.size(), 1u);
    // The token is searched for as it stands, which works as long as it has no characters that a
    // form body escapes.
    EXPECT_NE(posted[0].body.find("refresh_token=" + tokens.refreshToken), std::string::npos);
    // Nothing went to a proxy: a fail-over would have resent it.
    EXPECT_TRUE(service->requests("backend-proxy-1").empty());
    EXPECT_TRUE(service->requests("site-eu-proxy").empty());

    // The service did act: the invoice is cancelled and the refresh token used up.
    script({});
    auto status = run(ops.invoiceStatus(t, "eu", "10457"));
    ASSERT_TRUE(status.ok()) << status.errorCode();
    // The refusal now comes from the service itself, because the dropped call had already used
    // this token. If the rules had not been cleared first, this call would be dropped too and give
    // the network error again.
    EXPECT_EQ(run(ops.refreshTokens(euSite(), tokens.refreshToken)).errorCode(), "invalid_grant");
}

}  // namespace
}  // namespace nimbra::data
