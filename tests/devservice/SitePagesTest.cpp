// The account site as a browser sees it: the sign-in page with its decision, the site's own
// pages, the 404 page, and the payment gateway on its second loopback address.
#include <gtest/gtest.h>
#include <httplib.h>

#include "App/Data/Crypto/Pkce.hpp"
#include "App/Data/Models/Constants.hpp"
#include "tests/fakes/LocalService.hpp"

namespace nimbra::devservice {
namespace {

// The sign-in page appears only for requests that accept HTML. The same target without this header
// is approved at once, as the cancel test checks.
const httplib::Headers kBrowser{{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};

class SitePagesTest : public test::LocalServiceTest {
protected:
    // The client does not follow redirects by default, so a 302 reaches the test as the answer and
    // its Location header can be read.
    static httplib::Result get(const std::string& role, const std::string& target,
                               const httplib::Headers& headers = kBrowser) {
        httplib::Client client(service->roleBase(role));
        client.set_read_timeout(10, 0);
        return client.Get(target.c_str(), headers);
    }
    static std::map<std::string, std::string> queryOf(const std::string& url) {
        httplib::Params params;
        if (const auto q = url.find('?'); q != std::string::npos) {
            httplib::detail::parse_query_text(url.substr(q + 1), params);
        }
        return {params.begin(), params.end()};
    }
    // Makes a new verifier and state on each call. The redirect address is built here because the
    // base of the site is known only once the service runs.
    static data::PkceRequest attempt() {
        data::SiteConfig site = data::Constants::euSite();
        site.oauthRedirectURI = service->roleBase("site-eu") + "/oauth/app-callback";
        return data::newPkce(site);
    }
    // The address the application opens, without the base.
    static std::string authorizeTarget(const data::PkceRequest& pkce, const std::string& extra) {
        // The empty base leaves a target that get() can send to the site role. The query already
        // has parameters, so extra has to start with an ampersand.
        return data::authorizeURL(pkce, "", std::nullopt) + extra;
    }
};

TEST_F(SitePagesTest, BrowserSignsInThroughThePageAndTheVerifierRedeemsTheCode) {
    const data::PkceRequest pkce = attempt();
    const auto page = get("site-eu", authorizeTarget(pkce, ""));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("id=\"email\" type=\"email\" name=\"email\""), std::string::npos);
    // The page carries the state, so the form can send it back with the decision and the redirect
    // can return it.
    EXPECT_NE(page->body.find("value=\"" + pkce.state + "\""), std::string::npos);
    EXPECT_NE(page->body.find("id=\"continue\""), std::string::npos);

    // "Continue" sends the form back with the typed address.
    const auto approved =
        get("site-eu", authorizeTarget(pkce, "&email=demo%40nimbra-vpn.eu&decision=allow"));
    ASSERT_TRUE(approved);
    ASSERT_EQ(approved->status, 302);
    const auto back = queryOf(approved->get_header_value("Location"));
    // The state ties the redirect to the attempt that started it.
    EXPECT_EQ(back.at("state"), pkce.state);
    ASSERT_FALSE(back.at("code").empty());

    httplib::Client site(service->roleBase("site-eu"));
    // Every field but the verifier stays the same between calls, so a different answer can only
    // come from the verifier or from an earlier redemption.
    const auto redeem = [&](const std::string& verifier) {
        return site.Post(
            "/oauth/token",
            httplib::detail::params_to_query_str({{"grant_type", "authorization_code"},
                                                  {"client_id", pkce.site.oauthClientId},
                                                  {"redirect_uri", pkce.site.oauthRedirectURI},
                                                  {"code", back.at("code")},
                                                  {"code_verifier", verifier}}),
            "application/x-www-form-urlencoded");
    };
    // Another attempt's verifier does not hash to this challenge.
    const auto wrong = redeem(attempt().verifier);
    // The wrong verifier goes first on purpose: the success after it also shows that a failed try
    // does not use up the code.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_NE(wrong->body.find("code_verifier does not match"), std::string::npos);
    const auto right = redeem(pkce.verifier);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    EXPECT_NE(right->body.find("access_token"), std::string::npos);
}

TEST_F(SitePagesTest, CancelDeniesAndOtherClientsAreStillApprovedAtOnce) {
    const data::PkceRequest pkce = attempt();
    // A refusal is still a redirect to the application. It carries an error and the state but no
    // code, so the application can end the right attempt.
    const auto denied = get("site-eu", authorizeTarget(pkce, "&decision=deny"));
    ASSERT_TRUE(denied);
    ASSERT_EQ(denied->status, 302);
    const auto back = queryOf(denied->get_header_value("Location"));
    EXPECT_EQ(back.at("error"), "access_denied");
    EXPECT_EQ(back.at("state"), pkce.state);
    EXPECT_FALSE(back.contains("code"));

    // The empty braces replace the default browser headers. With no HTML asked for, the answer is
    // the redirect with a code and no page.
    const auto plain = get("site-eu", authorizeTarget(pkce, ""), {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 302);
    EXPECT_TRUE(queryOf(plain->get_header_value("Location")).contains("code"));

    // The client and redirect checks come before any page.
    const auto forged =
        get("site-eu", "/oauth/authorize?client_id=x&redirect_uri=https%3A%2F%2Fevil.example");
    // The answer is 400 and not a redirect, since a 302 would send the browser to an address the
    // client never registered.
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 400);
}

TEST_F(SitePagesTest, SitePagesAnswerAndAreLogged) {
    // The marker is text that must appear in the body, which tells one page from another when
    // their statuses agree.
    struct Case {
        std::string target;
        int status;
        std::string marker;
    };
    const std::vector<Case> cases{
        {"/privacy", 200, "Privacy policy"},
        {"/dashboard", 200, "id=\"dashboard\""},
        {"/password/request?embed=1", 200, "id=\"send\""},
        {"/auth/"
         "success?embed=1&register=1&oauth_url=http%3A%2F%2Fx.example%2Fa%3Fb%3D1%26c%3D%22&"
         "country=DE",
         200, "location.href=&quot;http://x.example/a?b=1&amp;c=\\&quot;&quot;"},
        {"/auth/success?embed=1&register=1&oauth_url=javascript%3Aalert(1)", 200, "id=\"broken\""},
        {"/test/pushstate?to=%2Fdashboard%3C%2Fscript%3E", 200, "\"/dashboard\\u003c/script>\""},
        {"/test/slow?ms=10&blank=1", 200, "<body></body>"},
        {"/test/links?other=https%3A%2F%2Fother.example%2F", 200, "href=\"file:///etc/hostname\""},
        {"/no/such/page", 404, "Page not found"},
    };
    for (const Case& c : cases) {
        const auto res = get("site-eu", c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, c.status) << c.target;
        EXPECT_NE(res->body.find(c.marker), std::string::npos) << c.target << "\n" << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.target;
    }
    // Each row makes one request, the 404 included. The count is taken before the /privacy request
    // below, which is not in the table.
    EXPECT_EQ(service->requests("site-eu").size(), cases.size());

    // Pages are scriptable like the API.
    Rule unavailable;
    // The rule names one role and one path, and its status replaces the 200 that the same page
    // gave in the table above.
    unavailable.role = "site-eu";
    unavailable.path = "/privacy";
    unavailable.status = 503;
    service->setRules({unavailable}, false);
    EXPECT_EQ(get("site-eu", "/privacy")->status, 503);
}

TEST_F(SitePagesTest, GatewayOnItsOwnAddressPaysTheInvoice) {
    const std::string base = service->roleBase("gateway");
    ASSERT_TRUE(base.starts_with("http://127.0.0.2:")) << base;
    const auto tokens = service->issueTokens("eu");
    // Asks the backend anew on each call, so the same lambda shows the invoice before and after
    // the payment.
    const auto status = [&] {
        httplib::Client backend(service->roleBase("backend"));
        return backend
            .Get("/v1/invoice-status?invoice_id=10422",
                 httplib::Headers{{"Authorization", "Bearer " + tokens.accessToken}})
            ->body;
    };
    EXPECT_NE(status().find("unpaid"), std::string::npos);

    httplib::Client gateway(base);
    const auto page = gateway.Get("/pay/10422", kBrowser);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("id=\"confirm\""), std::string::npos);
    const auto paid = gateway.Post("/pay/10422", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);
    // The quotes matter: a search for plain paid would also match "unpaid" and pass without any
    // payment.
    EXPECT_NE(status().find("\"paid\""), std::string::npos);
    // An invoice is paid once, and a repeated confirmation is answered as a conflict.
    EXPECT_EQ(gateway.Post("/pay/10422", "", "application/x-www-form-urlencoded")->status, 409);
    // The three are the page, the payment and the refused second payment. The status calls went to
    // the backend role.
    EXPECT_EQ(service->requests("gateway").size(), 3u);
}

}  // namespace
}  // namespace nimbra::devservice
