// The backend API and the account sites' OAuth endpoints of nimbra-devservice: the seeded
// answers decode with the application's own records, and the state behind them changes and
// resets as a client expects.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "App/Data/Models/AccountNotification.hpp"
#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/AppConfig.hpp"
#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/Payment.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "tests/fakes/LocalService.hpp"

namespace nimbra::devservice {
namespace {

using nlohmann::json;

// RFC 7636, appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The S256 challenge of kVerifier: the SHA-256 of its text in base64url without padding. The two
// constants change together, since authorizeQuery() sends this one and exchange() sends the other,
// and a mismatch is answered with invalid_grant.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr const char* kForm = "application/x-www-form-urlencoded";
// The value is opaque to the service. It has to come back unchanged in the redirect, both with a
// code and with an error.
constexpr const char* kState = "k3-Jq_8ZtV0aRwLp2xYcDe";

// A status of 0 with a null body means that no response arrived at all. A response whose body is
// not JSON has its real status and a discarded json value.
struct Answer {
    int status = 0;
    json body;
    httplib::Headers headers;
};

// The helpers are static and reach the running service through the `service` member of the base
// class, so the lambdas in the tests can call them without capturing `this`. The path of a sign-in
// is authorizeQuery(), authorize(), codeFor(), exchange(), and then call() or backend() with the
// access token.
class ApiTest : public test::LocalServiceTest {
protected:
    // One exchange with a role; the body parsed as JSON when it is JSON.
    static Answer call(const std::string& role, const std::string& method,
                       const std::string& target, const std::string& token = {},
                       const std::string& body = {},
                       const std::string& contentType = "application/json") {
        // A new client for each exchange keeps connections and headers of one call from reaching
        // the next.
        httplib::Client client(service->roleBase(role));
        client.set_read_timeout(10, 0);
        httplib::Headers headers;
        // An empty token sends no Authorization header, which lets a test tell a missing token
        // from an unknown one.
        if (!token.empty()) {
            headers.emplace("Authorization", "Bearer " + token);
        }
        // Any method other than GET and DELETE goes out as a POST. The body and content type are
        // used for a POST alone, so a caller may pass a body with a GET and it is dropped.
        httplib::Result result =
            method == "GET"      ? client.Get(target.c_str(), headers)
            : method == "DELETE" ? client.Delete(target.c_str(), headers)
                                 : client.Post(target.c_str(), headers, body, contentType.c_str());
        // The function returns a value, so the fatal ASSERT macros cannot be used here. The
        // failure is recorded and the status 0 then fails the caller's own status check.
        if (!result) {
            ADD_FAILURE() << method << " " << target << ": " << httplib::to_string(result.error());
            return {};
        }
        // With exceptions turned off, a body that is not JSON, such as a page or an empty
        // redirect, gives a discarded value instead of a throw.
        return {result->status, json::parse(result->body, nullptr, false), result->headers};
    }
    static Answer backend(const std::string& method, const std::string& target,
                          const std::string& token = {}, const json& body = nullptr) {
        // A null body becomes an empty request body, not the four letters "null" that dump() would
        // give.
        return call("backend", method, target, token, body.is_null() ? "" : body.dump());
    }

    // The address is built from where the service listens in this run. The code is bound to it, so
    // the authorize request and the token request both have to take it from here.
    static std::string redirectOf(const std::string& site) {
        return service->roleBase("site-" + site) + "/oauth/app-callback";
    }
    static data::SiteConfig builtin(const std::string& site) {
        // Every name but "eu" gives the ru site, so a third site would need its own branch before
        // it could be used with these helpers.
        return site == "eu" ? data::Constants::euSite() : data::Constants::ruSite();
    }

    // The query of an authorize request the application would make for `site`.
    static httplib::Params authorizeQuery(const std::string& site) {
        return {{"client_id", builtin(site).oauthClientId},
                {"redirect_uri", redirectOf(site)},
                {"response_type", "code"},
                {"scope", "profile"},
                {"state", kState},
                {"code_challenge", kChallenge},
                {"code_challenge_method", "S256"},
                {"embed", "1"}};
    }
    // The client does not follow redirects by default, and the tests rely on that: they read the
    // 302 and its Location themselves.
    static httplib::Result authorize(const std::string& site, const httplib::Params& query) {
        return httplib::Client(service->roleBase("site-" + site))
            .Get("/oauth/authorize", query, httplib::Headers{});
    }
    // The authorisation code the auto-approving page hands back.
    static std::string codeFor(const std::string& site) {
        const auto res = authorize(site, authorizeQuery(site));
        EXPECT_TRUE(res && res->status == 302);
        // With no response the code is an empty string. A response without a Location or without a
        // code gives an empty string too, because operator[] on the map adds a missing key, so the
        // failure shows up at the exchange.
        return res ? queryOf(res->get_header_value("Location"))["code"] : std::string();
    }
    // Takes what follows the first question mark and decodes the percent escapes:
    // "/cb?code=a%2Bb&state=s" gives code "a+b" and state "s". A text without a question mark,
    // including an empty one, gives an empty map. If a name is repeated, the map keeps its first
    // value.
    static std::map<std::string, std::string> queryOf(const std::string& url) {
        httplib::Params params;
        const auto q = url.find('?');
        if (q != std::string::npos) {
            httplib::detail::parse_query_text(url.substr(q + 1), params);
        }
        return {params.begin(), params.end()};
    }
    // Sends the form without an Authorization header; the client is named by client_id in the
    // form. The encoding matters for redirect_uri, whose colons and slashes must survive the trip.
    static Answer token(const std::string& site, const httplib::Params& form) {
        return call("site-" + site, "POST", "/oauth/token", {},
                    httplib::detail::params_to_query_str(form), kForm);
    }
    // Client and redirect address are taken from `site`, so passing a code of another site changes
    // all of the request but the code and verifier. A test that wants one wrong member has to
    // build the form itself with token().
    static Answer exchange(const std::string& site, const std::string& code,
                           const std::string& verifier = kVerifier) {
        return token(site, {{"grant_type", "authorization_code"},
                            {"client_id", builtin(site).oauthClientId},
                            {"redirect_uri", redirectOf(site)},
                            {"code", code},
                            {"code_verifier", verifier}});
    }
    static Answer refresh(const std::string& site, const std::string& refreshToken) {
        return token(site, {{"grant_type", "refresh_token"},
                            {"client_id", builtin(site).oauthClientId},
                            {"refresh_token", refreshToken}});
    }
};

// Reads the backend's nested shape, {"error": {"code": ...}}. The OAuth endpoints answer with a
// flat text under "error", so their answers are read directly from the body and not through this
// function.
std::string errorCode(const Answer& answer) {
    return data::ApiErrorBody::decode(answer.body).error.code;
}

// The keys of a seeded element that its record's encoding drops: members it could not read.
std::set<std::string> lostKeys(const json& raw, const json& encoded) {
    // The comparison covers the top level and key names alone: raw {"a": 1, "b": 2} against
    // encoded {"a": 1} gives {"b"}. A changed value, a loss inside a nested object or an extra key
    // in the encoding is not reported.
    std::set<std::string> lost;
    for (const auto& [key, value] : raw.items()) {
        if (!encoded.contains(key)) {
            lost.insert(key);
        }
    }
    return lost;
}

// Expected sizes and names are read from the same kind of seed file the account is described in,
// so they move with the seed, while the invoice ids below are fixed and have to stay unpaid in it.
// The round runs once for each site on that site's own account.
TEST_F(ApiTest, EverySeededAnswerDecodesWithItsRecord) {
    struct Case {
        std::string method;
        std::string target;
        json body;
        std::function<void(const json&)> check;  // decodes and throws or fails on a bad answer
    };
    // Makes a check that decodes each element of the list under `key`, encodes it again and
    // expects no member to be missing. It suits records that are meant to know all the members of
    // their seed.
    const auto strictList = [](const char* key, auto decode) {
        // The inner lambda returns nothing, which ASSERT needs, and a failed ASSERT leaves this
        // lambda and not the whole test. Capturing the key as a pointer works because the callers
        // pass string literals.
        return [key, decode](const json& answer) {
            // An empty list would let the loop below pass without checking anything, and a missing
            // key makes at() throw.
            ASSERT_FALSE(answer.at(key).empty()) << key;
            for (const json& element : answer.at(key)) {
                EXPECT_EQ(lostKeys(element, decode(element).encode()), std::set<std::string>{})
                    << element;
            }
        };
    };
    for (const std::string site : {"eu", "ru"}) {
        SCOPED_TRACE(site);
        // If the file cannot be opened, the stream is empty and the parse throws, so a missing
        // seed ends the test here and not in a later comparison.
        const json seed = [&] {
            std::ifstream in(DevService::defaultDataDir() / ("account-" + site + ".json"));
            return json::parse(in);
        }();
        // Each id belongs to that site's account and is unpaid at the start. The status case
        // expects "unpaid" and the cancellation case further down changes it.
        const std::string invoice = site == "eu" ? "10457" : "77120";
        const std::string serviceId = site == "eu" ? "5121" : "8830";
        const std::string email = seed["profile"]["email"];
        // The cases run in this order against one account, and the order counts: the reads come
        // first, and the cases that mark notifications read, cancel the invoice and remove a
        // device come last. Moving the cancellation above the invoice status case would turn its
        // "unpaid" into "cancelled".
        const std::vector<Case> cases{
            {"GET", "/v1/resolve-site?v=2&email=" + email, nullptr,
             [&](const json& a) {
                 EXPECT_EQ(data::ResolveSiteResponse::decode(a).sites,
                           std::vector<std::string>{site});
             }},
            {"GET", "/v1/app-config", nullptr,
             [](const json& a) {
                 EXPECT_TRUE(data::AppConfigResponse::decode(a).config.endpoints);
             }},
            {"GET", "/v1/subscription?device_id=d-1&device_name=Test", nullptr,
             [&](const json& a) {
                 const auto sub = data::SubscriptionResponse::decode(a);
                 EXPECT_EQ(sub.servers.size(), seed["subscription"]["servers"].size());
                 // One more than the seed, because asking for the subscription registers the
                 // unknown device d-1. On ru the one seeded device becomes 2, which is exactly
                 // that plan's limit, so a second seeded device there would make this request
                 // fail.
                 EXPECT_EQ(sub.devices->count,
                           static_cast<std::int64_t>(seed["devices"].size()) + 1);
                 for (const auto& server : sub.servers) {
                     // A server with no `locked` member counts as unlocked, so it has to be
                     // selectable.
                     EXPECT_EQ(server.isSelectable(), !server.locked.value_or(false)) << server.id;
                     EXPECT_FALSE(server.exitAddresses().empty()) << server.id;
                 }
             }},
            {"GET", "/v1/balance", nullptr,
             strictList("balance", [](const json& e) { return data::Balance::decode(e); })},
            {"GET", "/v1/services", nullptr,
             strictList("services", [](const json& e) { return data::Service::decode(e); })},
            {"GET", "/v1/purchases", nullptr,
             strictList("purchases", [](const json& e) { return data::Purchase::decode(e); })},
            {"GET", "/v1/devices?device_id=d-1", nullptr,
             [](const json& a) {
                 EXPECT_FALSE(
                     data::decodeRequired<std::vector<data::DeviceEntry>>(a, "devices").empty());
             }},
            {"GET", "/v1/products?device_id=d-1", nullptr,
             [&](const json& a) {
                 const auto products =
                     data::decodeRequired<std::vector<data::Product>>(a, "products");
                 // The loop indexes the decoded products and the seed with the same i, so the
                 // sizes have to agree before it starts.
                 ASSERT_EQ(products.size(), seed["products"].size());
                 for (std::size_t i = 0; i < products.size(); ++i) {
                     const json& raw = seed["products"][i];
                     EXPECT_EQ(products[i].plans.size(), raw["plans"].size()) << raw["id"];
                     // Absent badges must stay absent after decoding and not turn into an empty
                     // list.
                     EXPECT_EQ(products[i].badges.has_value(), raw.contains("badges"));
                 }
                 // The application drops a coupon it cannot read; here it must read.
                 EXPECT_EQ(data::PersonalCoupon::decode(a.at("personal_coupon")).code,
                           seed["personal_coupon"]["code"]);
             }},
            {"GET", "/v1/notifications?limit=20", nullptr,
             [&](const json& a) {
                 EXPECT_EQ(data::CabinetNotificationsResponse::decode(a).notifications.size(),
                           seed["notifications"].size());
             }},
            {"GET", "/v1/invoice-status?invoice_id=" + invoice, nullptr,
             [](const json& a) { EXPECT_EQ(data::InvoiceStatus::decode(a).status, "unpaid"); }},
            {"GET", "/v1/payment-methods", nullptr,
             [&](const json& a) {
                 EXPECT_EQ(data::SitePaymentMethods::decode(a).methods.size(),
                           seed["payment_methods"]["methods"].size());
             }},
            {"GET", "/v1/invoices/" + invoice + "/payment-methods", nullptr,
             [](const json& a) {
                 const auto methods = data::InvoicePaymentMethods::decode(a);
                 EXPECT_FALSE(methods.methods.empty());
                 EXPECT_TRUE(methods.amount && methods.currency && methods.balanceAvailable);
             }},
            {"POST",
             "/v1/notifications/read",
             {{"all", true}},
             [](const json& a) { EXPECT_EQ(data::CabinetReadResponse::decode(a).unreadCount, 0); }},
            {"POST",
             "/v1/cancel-invoice",
             {{"invoice_id", invoice}},
             [](const json& a) {
                 const auto mutation = data::MutationResponse::decode(a);
                 EXPECT_EQ(mutation.status, "cancelled");
                 // `refresh` is optional in the record, and the ASSERT leaves the lambda before
                 // the next line dereferences it. The parts it carries let a client show the new
                 // state without asking for each list again.
                 ASSERT_TRUE(mutation.refresh);
                 EXPECT_TRUE(mutation.refresh->purchases && mutation.refresh->services &&
                             mutation.refresh->balance);
             }},
            {"DELETE",
             "/v1/devices/" + seed["devices"][0]["device_id"].get<std::string>() +
                 "?self_device_id=d-1",
             nullptr,
             [](const json& a) {
                 EXPECT_EQ(a, json({{"ok", true}}));
             }},
        };
        // Issued directly by the service, without a sign-in. One token serves all the cases of a
        // site, so each request sees what the ones before it changed.
        const std::string access = service->issueTokens(site).accessToken;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method + " " + c.target);
            const Answer answer = backend(c.method, c.target, access, c.body);
            // Fatal on purpose: the check would otherwise try to decode an error body as the
            // record and report something misleading.
            ASSERT_EQ(answer.status, 200) << answer.body;
            c.check(answer.body);
        }

        // The account site's own answers, through a real sign-in.
        const Answer tokens = exchange(site, codeFor(site));
        ASSERT_EQ(tokens.status, 200) << tokens.body;
        const auto reply = data::TokenResponse::decode(tokens.body);
        // The lifetime is in seconds, as OAuth has it, so this is one hour.
        EXPECT_EQ(reply.expiresIn, 3600);
        const Answer me = call("site-" + site, "GET", "/api/me", reply.accessToken);
        ASSERT_EQ(me.status, 200);
        // The site answers in its own format, and Profile::from turns it into the application's.
        // The name is the first and last name joined by one space.
        EXPECT_EQ(data::Profile::from(data::PaymenterMeResponse::decode(me.body)).name,
                  seed["profile"]["first_name"].get<std::string>() + " " +
                      seed["profile"]["last_name"].get<std::string>());
    }
}

// The application's own list of supported types is the measure. A type added to
// supportedOutboundTypes fails this test until the eu subscription has a server that uses it. A
// seeded type outside the list is not reported here.
TEST_F(ApiTest, SubscriptionCarriesEveryEngineProtocol) {
    const std::string access = service->issueTokens("eu").accessToken;
    const Answer answer = backend("GET", "/v1/subscription?device_id=d-1", access);
    ASSERT_EQ(answer.status, 200);
    std::set<std::string> types;
    for (const auto& server : data::SubscriptionResponse::decode(answer.body).servers) {
        // at() throws when an outbound has no "type", so such a server fails the test and is not
        // skipped.
        types.insert(server.outbound.parsed()->at("type").get<std::string>());
    }
    for (const std::string_view type : data::ServerEntry::supportedOutboundTypes) {
        // The set holds std::string with the default comparison, which does not accept a
        // string_view, hence the copy.
        EXPECT_TRUE(types.contains(std::string(type))) << type;
    }
}

TEST_F(ApiTest, AccountEndpointsWantAnIssuedAccessToken) {
    const std::vector<std::pair<std::string, std::string>> endpoints{
        {"GET", "/v1/subscription?device_id=d-1"},
        {"GET", "/v1/balance"},
        {"GET", "/v1/services"},
        {"GET", "/v1/purchases"},
        {"GET", "/v1/devices?device_id=d-1"},
        {"DELETE", "/v1/devices/83455b5c-371d-4842-be85-bbb03fa923e5?self_device_id=d-1"},
        {"GET", "/v1/products?device_id=d-1"},
        {"GET", "/v1/notifications?limit=5"},
        {"POST", "/v1/notifications/read"},
        {"GET", "/v1/invoice-status?invoice_id=10422"},
        {"POST", "/v1/cancel-invoice"},
        {"POST", "/v1/cancel-pending-upgrade"},
        {"GET", "/v1/payment-methods"},
        {"GET", "/v1/invoices/10422/payment-methods"},
    };
    for (const auto& [method, target] : endpoints) {
        // The empty token sends no header at all and the other sends an unknown value. Both must
        // give the same answer, which makes 28 requests for the 14 endpoints.
        for (const std::string token : {"", "not-issued"}) {
            SCOPED_TRACE(method + " " + target + " token \"" + token + "\"");
            // The one body suits the notifications endpoint and not the cancellations, which want
            // an id. They still have to answer 401, so the token is checked before the body. For
            // GET and DELETE the body is dropped by call().
            const Answer answer = backend(method, target, token, {{"all", true}});
            EXPECT_EQ(answer.status, 401);
            EXPECT_EQ(errorCode(answer), "token_invalid");
        }
    }
    // Nothing was changed by the refused requests.
    const std::string access = service->issueTokens("eu").accessToken;
    // Three devices show two things at once: the refused DELETE removed none, and the refused
    // subscription request did not register d-1.
    EXPECT_EQ(backend("GET", "/v1/devices?device_id=d-1", access).body["devices"].size(), 3u);

    // Open to anyone: the application configuration (a token sent must be valid), site
    // resolution, languages, the catalogue.
    EXPECT_EQ(backend("GET", "/v1/app-config").status, 200);
    EXPECT_EQ(backend("GET", "/v1/app-config", access).status, 200);
    EXPECT_EQ(backend("GET", "/v1/app-config", "not-issued").status, 401);
    for (const char* open : {"/v1/resolve-site?email=x@example.com&v=2",
                             "/v1/app-languages?platform=macos&channel=site",
                             "/v1/app-languages/is?platform=macos&channel=site&v=2", "/v1/sites"}) {
        EXPECT_EQ(backend("GET", open).status, 200) << open;
    }

    // A site's profile takes only its own site's tokens.
    EXPECT_EQ(call("site-ru", "GET", "/api/me", access).status, 401);
    // The proxy role answers for the same site, so the eu token is good there. What counts is the
    // site a token was issued for and not the address it is sent to.
    EXPECT_EQ(call("site-eu-proxy", "GET", "/api/me", access).status, 200);
    EXPECT_EQ(call("site-eu", "GET", "/api/me").status, 401);
}

// All the refused exchanges come before the successful one and use the same code. If a refusal
// spent the code, the exchange that is expected to succeed would fail.
TEST_F(ApiTest, AuthorizeApprovesTheDemoAccountAndBindsTheChallenge) {
    const auto res = authorize("eu", authorizeQuery("eu"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302);
    const std::string location = res->get_header_value("Location");
    EXPECT_TRUE(location.starts_with(redirectOf("eu") + "?")) << location;
    const auto query = queryOf(location);
    EXPECT_EQ(query.at("state"), kState);
    const std::string code = query.at("code");

    // A wrong or malformed verifier, another redirect address or another site: refused, and
    // the code still works for its own request.
    EXPECT_EQ(exchange("eu", code, std::string(43, 'a')).body["error"], "invalid_grant");
    EXPECT_EQ(exchange("eu", code, "short").body["error"], "invalid_request");
    EXPECT_EQ(exchange("ru", code).body["error"], "invalid_grant");
    // Written out because exchange() fills in the site's own redirect address. Here that address
    // is the one wrong member.
    auto elsewhere = token("eu", {{"grant_type", "authorization_code"},
                                  {"client_id", builtin("eu").oauthClientId},
                                  {"redirect_uri", redirectOf("ru")},
                                  {"code", code},
                                  {"code_verifier", kVerifier}});
    EXPECT_EQ(elsewhere.body["error"], "invalid_grant");

    const Answer tokens = exchange("eu", code);
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    EXPECT_EQ(tokens.body["token_type"], "Bearer");
    // A code works once.
    const Answer again = exchange("eu", code);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body["error"], "invalid_grant");
    // The tokens open the backend.
    EXPECT_EQ(backend("GET", "/v1/balance", tokens.body["access_token"]).status, 200);
}

// There are three kinds of refusal. An unknown client or redirect address gets a 400 page, since
// the browser must not be sent to an unregistered address. A bad parameter goes back to the
// application as a redirect with an error. Another person's email gets a 200 page. None of them
// may carry a code.
TEST_F(ApiTest, AuthorizeRefusesWhatItCannotApprove) {
    struct Case {
        const char* why;
        std::function<void(httplib::Params&)> change;
        int status;
        std::string error;  // the redirect's "error", empty for a page
    };
    // Makes a change that replaces one parameter, or removes it when the value is null. The
    // pointers are copied, not the texts, so the arguments have to be string literals or live as
    // long as the case.
    const auto set = [](const char* name, const char* value) {
        return [=](httplib::Params& q) {
            // Params is a multimap, and emplace alone would leave the valid value in place beside
            // the new one.
            q.erase(name);
            if (value) {
                q.emplace(name, value);
            }
        };
    };
    // An S256 challenge is a 32 byte hash and so 43 characters of base64url, which "abc" cannot
    // be.
    const std::vector<Case> cases{
        {"unknown client", set("client_id", "00000000-0000-0000-0000-000000000000"), 400, ""},
        {"redirect not registered", set("redirect_uri", "https://evil.example/cb"), 400, ""},
        {"no challenge", set("code_challenge", nullptr), 302, "invalid_request"},
        {"plain method", set("code_challenge_method", "plain"), 302, "invalid_request"},
        {"short challenge", set("code_challenge", "abc"), 302, "invalid_request"},
        {"implicit flow", set("response_type", "token"), 302, "unsupported_response_type"},
        {"another person", set("email", "someone@example.com"), 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts again from a valid request, so the one change is the only reason for
        // its refusal.
        httplib::Params query = authorizeQuery("eu");
        c.change(query);
        const auto res = authorize("eu", query);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // A page has no Location, which gives an empty map, so the check for a missing code holds
        // for pages and redirects alike.
        const auto back = queryOf(res->get_header_value("Location"));
        EXPECT_FALSE(back.contains("code"));
        if (!c.error.empty()) {
            EXPECT_EQ(back.at("error"), c.error);
            // The state comes back with an error as well, since the application needs it to match
            // the answer to its request.
            EXPECT_EQ(back.at("state"), kState);
        }
    }
    // The demo address in any case is the demo account.
    httplib::Params query = authorizeQuery("ru");
    // authorizeQuery() sets no email, so a plain emplace is enough here and nothing has to be
    // erased first.
    query.emplace("email", "Demo@Nimbra-VPN.ru");
    EXPECT_EQ(authorize("ru", query)->status, 302);
}

// Follows a chain of refresh tokens on ru: the first is traded for a second, the first is then
// refused, and the second still works once.
TEST_F(ApiTest, RefreshRotatesAndRefusesAUsedToken) {
    const IssuedTokens first = service->issueTokens("ru");
    const Answer second = refresh("ru", first.refreshToken);
    ASSERT_EQ(second.status, 200) << second.body;
    const std::string nextRefresh = second.body["refresh_token"];
    EXPECT_NE(nextRefresh, first.refreshToken);
    EXPECT_NE(second.body["access_token"], first.accessToken);
    // The access token from the rotation has to open the profile, not merely differ from the old
    // one.
    EXPECT_EQ(call("site-ru", "GET", "/api/me", second.body["access_token"]).status, 200);

    const Answer reused = refresh("ru", first.refreshToken);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(data::OAuthErrorBody::decode(reused.body).error, "invalid_grant");

    // Another site's token endpoint knows neither token.
    EXPECT_EQ(token("eu", {{"grant_type", "refresh_token"},
                           {"client_id", builtin("eu").oauthClientId},
                           {"refresh_token", nextRefresh}})
                  .body["error"],
              "invalid_grant");
    // This succeeds after the old token was presented again and after the eu endpoint was given
    // this one. Neither refusal revokes or spends the current token.
    EXPECT_EQ(refresh("ru", nextRefresh).status, 200);
    // The success just before spent it, so the same request is now refused.
    EXPECT_EQ(refresh("ru", nextRefresh).body["error"], "invalid_grant");

    struct Bad {
        httplib::Params form;
        std::string contentType;
        int status;
        std::string error;
    };
    const std::string client = builtin("ru").oauthClientId;
    // A wrong client is a 401, the other mistakes a 400. A missing grant_type is invalid_request,
    // while an unknown one is unsupported_grant_type. The last form is complete but sent as JSON:
    // its token "r" is unknown and would give invalid_grant, so invalid_request shows that the
    // content type is looked at first.
    for (const Bad& bad : std::vector<Bad>{
             {{{"grant_type", "refresh_token"}, {"client_id", "x"}, {"refresh_token", "r"}},
              kForm,
              401,
              "invalid_client"},
             {{{"grant_type", "password"}, {"client_id", client}},
              kForm,
              400,
              "unsupported_grant_type"},
             {{{"client_id", client}}, kForm, 400, "invalid_request"},
             {{{"grant_type", "refresh_token"}, {"client_id", client}},
              kForm,
              400,
              "invalid_request"},
             {{{"grant_type", "refresh_token"}, {"client_id", client}, {"refresh_token", "r"}},
              "application/json",
              400,
              "invalid_request"},
         }) {
        // Uses call() directly because token() fixes the form content type, and one of the cases
        // needs another.
        const Answer answer = call("site-ru", "POST", "/oauth/token", {},
                                   httplib::detail::params_to_query_str(bad.form), bad.contentType);
        EXPECT_EQ(answer.status, bad.status) << answer.body;
        EXPECT_EQ(answer.body["error"], bad.error);
    }
}

TEST_F(ApiTest, DevicesRegisterThroughTheSubscriptionAndKickRemoves) {
    const std::string access = service->issueTokens("ru").accessToken;
    // Asks the service again at every use, so each check sees the current list. Listing does not
    // register the asking device, which is why the first check finds one device and not two.
    const auto devices = [&] {
        return backend("GET", "/v1/devices?device_id=laptop", access).body["devices"];
    };
    ASSERT_EQ(devices().size(), 1u);
    // The subscription request registers a new device up to the plan's limit of 2.
    EXPECT_EQ(backend("GET", "/v1/subscription?device_id=laptop&device_name=Work%20laptop", access)
                  .body["devices"],
              json({{"count", 2}, {"limit", 2}}));
    const json listed = devices();
    ASSERT_EQ(listed.size(), 2u);
    // The new device is listed after the seeded one, and its name arrives with the %20 decoded to
    // a space.
    EXPECT_EQ(listed[1]["name"], "Work laptop");
    // The mark follows the device_id of the request, which is laptop in the lambda above.
    EXPECT_EQ(listed[1]["is_current"], true);
    EXPECT_EQ(listed[0]["is_current"], false);
    // The phone would be a third device where the limit is 2, so the subscription itself is
    // refused with a conflict.
    const Answer full = backend("GET", "/v1/subscription?device_id=phone", access);
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(errorCode(full), "device_limit_reached");

    const std::string other = listed[0]["device_id"];
    // The path names the device to remove and self_device_id the one that asks. Here they differ,
    // so the laptop removes the other device.
    const std::string kick = "/v1/devices/" + other + "?self_device_id=laptop";
    EXPECT_EQ(backend("DELETE", kick, access).status, 200);
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0]["device_id"], "laptop");
    // A second removal is not quietly accepted: the device is gone, and the client is told so.
    const Answer gone = backend("DELETE", kick, access);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(errorCode(gone), "device_not_found");
    // Room again for a new device.
    EXPECT_EQ(backend("GET", "/v1/subscription?device_id=phone", access).status, 200);
}

// The expected numbers build on each other: two unread at first, one after marking 303, none after
// marking all. A step that is added or moved changes the counts after it.
TEST_F(ApiTest, NotificationsPageAndMarkRead) {
    const std::string access = service->issueTokens("eu").accessToken;
    const auto list = [&](int limit) {
        return data::CabinetNotificationsResponse::decode(
            backend("GET", "/v1/notifications?limit=" + std::to_string(limit), access).body);
    };
    const auto markRead = [&](const json& body) {
        return backend("POST", "/v1/notifications/read", access, body);
    };
    const auto page = list(2);
    ASSERT_EQ(page.notifications.size(), 2u);
    // The newest notification comes first, so its id equals latestId below.
    EXPECT_EQ(page.notifications[0].id, 304);
    EXPECT_EQ(page.hasMore, true);
    EXPECT_EQ(page.unreadCount, 2);
    EXPECT_EQ(page.latestId, 304);

    // The unknown id 999 is neither an error nor counted: one is marked, and the unread count goes
    // from 2 to 1.
    EXPECT_EQ(markRead({{"ids", {303, 999}}}).body, json({{"marked", 1}, {"unread_count", 1}}));
    EXPECT_TRUE(list(10).notifications[1].readAt.has_value());
    EXPECT_FALSE(list(10).notifications[0].readAt.has_value());
    // An empty list is a valid request that marks nothing, unlike a body with no "ids" at all,
    // which is refused below.
    EXPECT_EQ(markRead({{"ids", json::array()}}).body, json({{"marked", 0}, {"unread_count", 1}}));
    // Marks one and not two, because 303 was read already and `marked` counts the changes.
    EXPECT_EQ(markRead({{"all", true}}).body, json({{"marked", 1}, {"unread_count", 0}}));
    EXPECT_EQ(list(10).hasMore, false);

    // In turn: neither member given, "all" without true, a text where a list is wanted, a list of
    // texts where numbers are wanted, and a body that is not an object.
    for (const json& bad : {json::object(), json{{"all", false}}, json{{"ids", "303"}},
                            json{{"ids", {"303"}}}, json::array()}) {
        const Answer answer = markRead(bad);
        EXPECT_EQ(answer.status, 400) << bad;
        EXPECT_EQ(errorCode(answer), "validation_error") << bad;
    }
    // A limit has to be a positive number. Zero is refused and does not mean an empty page or no
    // limit.
    for (const char* limit : {"0", "x", "-1"}) {
        EXPECT_EQ(backend("GET", std::string("/v1/notifications?limit=") + limit, access).status,
                  400);
    }
}

TEST_F(ApiTest, CancellationsChangeTheAccount) {
    const std::string access = service->issueTokens("eu").accessToken;
    const auto status = [&](const std::string& invoice) {
        return backend("GET", "/v1/invoice-status?invoice_id=" + invoice, access).body["status"];
    };
    // The first call also registers d-1 as a device of the account. The later ones find it there.
    const auto subscription = [&] {
        return backend("GET", "/v1/subscription?device_id=d-1", access).body;
    };

    ASSERT_TRUE(subscription().contains("unpaid_invoice"));
    EXPECT_EQ(backend("POST", "/v1/cancel-invoice", access, {{"invoice_id", "10422"}}).status, 200);
    EXPECT_EQ(status("10422"), "cancelled");
    // The member goes away although invoice 10457 is still unpaid at this point, so it follows the
    // cancelled invoice and not the one of the pending upgrade.
    EXPECT_FALSE(subscription().contains("unpaid_invoice"));

    // The request names the service and no invoice, yet the upgrade's invoice 10457 has to be
    // cancelled with it. The refreshed service in the answer no longer shows the upgrade.
    const Answer upgrade =
        backend("POST", "/v1/cancel-pending-upgrade", access, {{"service_id", "5121"}});
    ASSERT_EQ(upgrade.status, 200);
    EXPECT_FALSE(upgrade.body["refresh"]["services"][0].contains("pending_upgrade"));
    EXPECT_EQ(status("10457"), "cancelled");

    struct Refused {
        std::string path;
        json body;
        int status;
        std::string code;
    };
    // The first case and the upgrade conflict depend on the cancellations above: 10422 and the
    // upgrade of service 5121 are already cancelled, so repeating them is a conflict. An id that
    // the account does not have is a 404, and an id of the wrong JSON type is a 400.
    for (const Refused& r : std::vector<Refused>{
             {"/v1/cancel-invoice", {{"invoice_id", "10422"}}, 409, "invoice_not_cancellable"},
             {"/v1/cancel-invoice", {{"invoice_id", "10388"}}, 409, "invoice_not_cancellable"},
             {"/v1/cancel-invoice", {{"invoice_id", "1"}}, 404, "invoice_not_found"},
             // The id is a JSON text, never a number.
             {"/v1/cancel-invoice", {{"invoice_id", 10422}}, 400, "validation_error"},
             {"/v1/cancel-pending-upgrade", {{"service_id", "5121"}}, 409, "no_pending_upgrade"},
             {"/v1/cancel-pending-upgrade", {{"service_id", 5121}}, 400, "validation_error"},
             {"/v1/cancel-pending-upgrade", {{"service_id", "9"}}, 404, "service_not_found"},
         }) {
        const Answer answer = backend("POST", r.path, access, r.body);
        EXPECT_EQ(answer.status, r.status) << r.path << " " << r.body;
        EXPECT_EQ(errorCode(answer), r.code) << r.path << " " << r.body;
    }
    EXPECT_EQ(errorCode(backend("GET", "/v1/invoice-status?invoice_id=1", access)),
              "invoice_not_found");
}

TEST_F(ApiTest, InvoicePaymentMethodsFollowTheInvoice) {
    const std::string eu = service->issueTokens("eu").accessToken;
    const auto methods = [](const std::string& token, const std::string& invoice) {
        return backend("GET", "/v1/invoices/" + invoice + "/payment-methods", token);
    };
    const auto upgrade = data::InvoicePaymentMethods::decode(methods(eu, "10457").body);
    EXPECT_EQ(upgrade.amount, 4.5);
    EXPECT_EQ(upgrade.currency, "EUR");
    // The balance of 12.5 is more than the 4.5 due. For invoice 10422, checked below, the same
    // balance is not enough.
    EXPECT_TRUE(upgrade.balanceCovers);
    EXPECT_EQ(upgrade.balanceAvailable, 12.5);
    EXPECT_FALSE(data::InvoicePaymentMethods::decode(methods(eu, "10422").body).balanceCovers);

    // The rest of a part-paid invoice, with the credit already applied.
    const auto renewal = data::InvoicePaymentMethods::decode(
        methods(service->issueTokens("ru").accessToken, "77120").body);
    // The amount is what is left to pay: with 150 already credited and 149 due, the whole invoice
    // is 299.
    EXPECT_EQ(renewal.amount, 149);
    EXPECT_EQ(renewal.creditApplied, 150);
    ASSERT_EQ(renewal.methods.size(), 2u);

    // Invoice 10388 exists but is not waiting for payment, which has its own code. The ru invoice
    // in the next check is simply not found with an eu token, since an account sees its own
    // invoices. These codes differ from the invoice_not_found of the status endpoint.
    EXPECT_EQ(errorCode(methods(eu, "10388")), "not_pending");
    EXPECT_EQ(errorCode(methods(eu, "77120")), "not_found");
}

TEST_F(ApiTest, ResolveSiteAndLanguages) {
    struct Case {
        std::string email;
        std::vector<std::string> sites;
    };
    // The two mixed-case and lower-case demo addresses show that case does not matter. One address
    // may belong to several sites, and the order of the list is compared too. An unknown address
    // gives an empty list, not an error.
    for (const Case& c : std::vector<Case>{{"demo@nimbra-vpn.eu", {"eu"}},
                                           {"DEMO@nimbra-vpn.RU", {"ru"}},
                                           {"aigerim@example.kz", {"kz"}},
                                           {"traveller@example.com", {"eu", "ru"}},
                                           {"nobody@example.com", {}}}) {
        // Asks through a proxy role, for which backend() has no parameter. The Params overload
        // encodes the address for the query.
        httplib::Client client(service->roleBase("backend-proxy-1"));
        const auto res =
            client.Get("/v1/resolve-site", httplib::Params{{"email", c.email}, {"v", "2"}},
                       httplib::Headers{});
        ASSERT_TRUE(res);
        const auto answer = data::ResolveSiteResponse::decode(json::parse(res->body));
        EXPECT_EQ(answer.sites, c.sites) << c.email;
        // Compares the version given by the proxy with the one in the backend's own list of sites,
        // so the two roles have to agree.
        EXPECT_EQ(answer.sitesVersion, backend("GET", "/v1/sites").body["version"]);
    }
    EXPECT_EQ(errorCode(backend("GET", "/v1/resolve-site?v=2")), "validation_error");

    const json languages = backend("GET", "/v1/app-languages?platform=macos&channel=site").body;
    ASSERT_FALSE(languages["languages"].empty());
    const json pack = backend("GET", "/v1/app-languages/is?platform=macos&channel=site&v=2").body;
    EXPECT_EQ(pack["code"], "is");
    // Relies on "is" being the first language in the list. A pack placed before it in the seed
    // would make this compare two different languages.
    EXPECT_EQ(pack["version"], languages["languages"][0]["version"]);
    for (const auto& [key, text] : pack["strings"].items()) {
        EXPECT_TRUE(text.is_string()) << key;
    }
    for (const auto& [key, forms] : pack["plurals"].items()) {
        // "other" is the plural category every language has, and the form to fall back on when no
        // other one fits.
        EXPECT_TRUE(forms.contains("other")) << key;
    }
    const Answer missing = backend("GET", "/v1/app-languages/xx?platform=macos&channel=site&v=1");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(errorCode(missing), "not_found");
}

TEST_F(ApiTest, ResetRestoresTheSeed) {
    DevServiceClient control(service->baseUrl());
    const IssuedTokens tokens = control.issueTokens("eu");
    const std::string access = tokens.accessToken;
    // The answers of these three changes are not looked at here. The device count below confirms
    // the first of them, going from 3 to 2.
    backend("DELETE", "/v1/devices/83455b5c-371d-4842-be85-bbb03fa923e5?self_device_id=x", access);
    backend("POST", "/v1/notifications/read", access, {{"all", true}});
    backend("POST", "/v1/cancel-invoice", access, {{"invoice_id", "10422"}});
    // Without this check the test could pass on an account that had never changed.
    ASSERT_EQ(backend("GET", "/v1/devices?device_id=x", access).body["devices"].size(), 2u);

    control.reset();
    // The reset also forgets the tokens issued before it, so both the access and the refresh token
    // are refused and a client has to sign in again. The checks below need a fresh token for that
    // reason.
    EXPECT_EQ(backend("GET", "/v1/balance", access).status, 401);
    EXPECT_EQ(refresh("eu", tokens.refreshToken).body["error"], "invalid_grant");
    const std::string fresh = control.issueTokens("eu").accessToken;
    EXPECT_EQ(backend("GET", "/v1/devices?device_id=x", fresh).body["devices"].size(), 3u);
    EXPECT_EQ(backend("GET", "/v1/notifications?limit=9", fresh).body["unread_count"], 2);
    EXPECT_EQ(backend("GET", "/v1/invoice-status?invoice_id=10422", fresh).body["status"],
              "unpaid");
    // The kz site can be the answer for an email address, but the service has no account to issue
    // tokens for there.
    EXPECT_THROW(control.issueTokens("kz"), std::runtime_error);
}

// Each rule names a role, a method and a path, and the checks pair every scripted endpoint with a
// neighbour that must keep its normal answer.
TEST_F(ApiTest, ScriptingAppliesPerEndpoint) {
    const std::string access = service->issueTokens("eu").accessToken;
    service->setRules(parseScenario(json::parse(R"({"rules": [
        {"role": "backend", "method": "POST", "path": "/v1/cancel-invoice", "action": "act-then-drop"},
        {"role": "backend", "method": "GET", "path": "/v1/balance", "status": 503,
         "body": "{\"error\": {\"code\": \"maintenance\"}}", "content_type": "application/json"},
        {"role": "site-eu", "method": "POST", "path": "/oauth/token", "status": 522}
    ]})")),
                      false);
    // The service acts on the cancellation, and the client never hears of it.
    httplib::Client client(service->roleBase("backend"));
    client.set_read_timeout(10, 0);
    const auto dropped = client.Post("/v1/cancel-invoice", {{"Authorization", "Bearer " + access}},
                                     json{{"invoice_id", "10422"}}.dump(), "application/json");
    EXPECT_FALSE(dropped);
    // The invoice is cancelled although the client got no answer. This is the state a client has
    // to find by asking, since the lost answer does not tell whether the action took place.
    EXPECT_EQ(backend("GET", "/v1/invoice-status?invoice_id=10422", access).body["status"],
              "cancelled");
    const auto log = service->requests("backend");
    // The request reached the service once, so the dropped connection did not lead to a second
    // POST.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const LoggedRequest& r) { return r.path == "/v1/cancel-invoice"; }),
              1);

    const Answer balance = backend("GET", "/v1/balance", access);
    EXPECT_EQ(balance.status, 503);
    // The scripted body has the backend's error shape, so it is read like a real error.
    EXPECT_EQ(errorCode(balance), "maintenance");
    EXPECT_EQ(backend("GET", "/v1/services", access).status, 200);
    // The rule covers the token endpoint alone, so the authorize page still hands out a code, and
    // the 522 comes from the exchange. The same sign-in on ru is untouched.
    EXPECT_EQ(exchange("eu", codeFor("eu")).status, 522);
    EXPECT_EQ(exchange("ru", codeFor("ru")).status, 200);
}

}  // namespace
}  // namespace nimbra::devservice
