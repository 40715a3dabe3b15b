/*
 * Decodes the app configuration from reply text and checks the form in which it is stored.
 */
#include "App/Data/Models/AppConfig.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

TEST(AppConfigResponse, DecodingTable) {
    const Json cases = modelFixture("app_config.json");
    for (const auto& c : cases["decoding"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        const auto response = AppConfigResponse::fromBody(c["in"].dump());
        // The result is dereferenced below, so a failed decode has to stop the test here.
        ASSERT_TRUE(response);
        EXPECT_EQ(response->config.encode(), c["config"]);
        EXPECT_EQ(Json(response->content), c["content"]);
    }
}

TEST(AppConfigResponse, OnlyANonObjectFailsAsAWhole) {
    // The last body is cut short and is not JSON at all; it fails like valid JSON of another type.
    for (const char* body : {"[]", "null", "\"text\"", "12", "{"}) {
        EXPECT_FALSE(AppConfigResponse::fromBody(body)) << body;
    }
}

TEST(AppConfig, StoredFormKeepsProxiesAndOmitsAbsentMembers) {
    const AppConfig config{std::nullopt, AppConfigEndpoints{EndpointGroup{std::nullopt, {}}, {}},
                           std::nullopt, std::nullopt};
    // Absent members leave no key behind, but an empty proxy list is still written as [].
    EXPECT_EQ(encodeJsonText(config), R"({"endpoints":{"backend":{"proxies":[]}}})");
    EXPECT_EQ(decodeJsonText<AppConfig>(*encodeJsonText(config)), config);
}

}  // namespace
}  // namespace nimbra::data
