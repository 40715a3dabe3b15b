/*
 * Sends requests through the client put together by AppServices to a local service, and follows
 * one whose direct route has failed until it arrives through a tunnel started for it. The fixture
 * starts the service, builds AppServices around it and saves one tunnel. The test then scripts
 * failures by role, sends requests and reads the service's request log to see which way each one
 * came. The second request depends on the tunnel left running by the first, so the two halves of
 * the test can't be swapped.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include "ApiTestSupport.hpp"
#include "App/AppServices.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/ServiceOptions.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::app {
namespace {

using data::Json;
using devservice::Rule;

// Counts log lines whose text starts with prefix. What comes before the first double space is
// skipped, and rfind with position 0 tries only the start, so a prefix found later in the text
// doesn't count.
int logged(data::AppLog& log, std::string_view prefix) {
    int n = 0;
    for (const auto& line : log.lines())
        n += line.substr(line.find("  ") + 2).rfind(prefix, 0) == 0;
    return n;
}

// Names are compared without regard to case and the first match wins. name.data() is read up to a
// terminating zero, so pass literals, not slices of a longer text. An absent header gives a
// visible marker that can't be mistaken for an empty value.
std::string headerOf(const devservice::LoggedRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (QByteArray::fromStdString(key).toLower() == QByteArray(name.data()).toLower()) {
            return value;
        }
    }
    return "<none>";
}

// The application's own client, put together by AppServices, with the real service-tunnel route
// and the stand-in engine.
class ApiEndToEndTest : public ::testing::Test {
protected:
    ApiEndToEndTest() {
        services.tunnels.save(
            Json{{"domains", {"127.0.0.1"}},
                 {"tunnels", {{{"id", "a"}, {"region", "ru"}, {"outbound", {{"type", "vless"}}}}}}}
                .dump());
    }
    // Runs while all members are still alive. services is declared last, so it is also destroyed
    // before the service, secrets and directory it was built from.
    ~ApiEndToEndTest() override { services.aboutToQuit(); }

    std::string base(std::string_view role) const { return service->roleBase(role); }

    test::TempDir dir;
    std::unique_ptr<devservice::DevService> service = test::startedService();
    data::MemorySecretStore secrets;
    // The lambda reads secrets, service and dir, so those members must stay declared above this
    // one.
    AppServices services{[this] {
        auto options =
            test::localServiceOptions(core::Clock::system(), secrets, *service, dir.path);
        options.serviceTunnelBinary = NIMBRA_FAKE_SINGBOX_BIN;
        options.serviceTunnelWorkDir = dir.path / "work";
        options.system = {[] { return std::optional<std::string>("Europe/Berlin"); },
                          [] { return std::optional<std::string>("DE"); }};
        options.pathUsable = [] { return true; };
        return options;
    }()};
};

// The direct path ends on a dead proxy whose fail-over finds nothing alive, while the primary
// answers through the engine: the request goes through a tunnel started for it, and the next one
// through the same tunnel without trying anything else.
TEST_F(ApiEndToEndTest, ARequestWithNoDirectRouteLeftGoesThroughTheStartedServiceTunnel) {
    Json config;
    config["endpoints"]["backend"] = {{"primary", base("backend")},
                                      {"proxies", Json::array({base("backend-proxy-1")})}};
    services.endpoints.apply("eu", data::AppConfig::decode(config));
    // Makes the proxy the current address, so the first attempt fails there instead of reaching
    // the primary.
    services.endpoints.setActiveBackend(base("backend-proxy-1"));
    const auto status = [](std::string role, std::optional<std::string> method,
                           std::optional<std::string> path, int code) {
        Rule rule;
        rule.role = std::move(role);
        rule.method = std::move(method);
        rule.path = std::move(path);
        rule.status = code;
        return rule;
    };
    // The primary fails HEAD on / and answers 401 for the balance, while /v1/app-config has no
    // rule there and gets the service's ordinary answer. The proxy's rule names neither method nor
    // path, so it covers whatever is asked of it.
    service->setRules({status("backend", "HEAD", "/", 521),
                       status("backend-proxy-1", std::nullopt, std::nullopt, 521),
                       status("backend", "GET", "/v1/balance", 401)},
                      false);

    data::ApiRequest request;
    request.path = "/app-config";
    auto first = services.api.withBackendRetry(request);
    const auto answer = QCoro::waitFor(std::move(first));
    ASSERT_TRUE(answer.ok()) << answer.errorCode();
    EXPECT_EQ(answer.value().status, 200);
    ASSERT_TRUE(services.tunnelRoute.running());
    EXPECT_EQ(logged(services.log,
                     "service tunnel: app requests switched to it — the aggregator "
                     "is unreachable directly"),
              1);
    const auto direct = service->requests("backend-proxy-1");
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(direct.front().path, "/v1/app-config");
    const auto tunnelled = service->requests("backend");
    ASSERT_FALSE(tunnelled.empty());
    // The last request is the one to check, because earlier ones at the primary may be HEAD
    // checks.
    EXPECT_EQ(tunnelled.back().path, "/v1/app-config");
    EXPECT_EQ(headerOf(tunnelled.back(), "X-Nimbra-Via"), "127.0.0.1; service");

    // A 401 through the recent tunnel ends the call: nothing direct, no second start.
    const auto directBefore = service->requests("backend-proxy-1").size();
    data::ApiRequest balance;
    balance.path = "/balance";
    balance.token = "expired";
    balance.site = "eu";
    auto second = services.api.aggregator<Json>(
        balance, data::ApiDecoder<Json>([](const Json& json) { return json; }));
    EXPECT_EQ(QCoro::waitFor(std::move(second)).errorCode(), "token_invalid");
    EXPECT_EQ(service->requests("backend-proxy-1").size(), directBefore);
    const auto last = service->requests("backend").back();
    EXPECT_EQ(last.path, "/v1/balance");
    EXPECT_EQ(headerOf(last, "Authorization"), "Bearer expired");
    EXPECT_EQ(headerOf(last, "X-Nimbra-Via"), "127.0.0.1; service");
    EXPECT_EQ(logged(services.log, "service tunnel stopped"), 0);
}

}  // namespace
}  // namespace nimbra::app
