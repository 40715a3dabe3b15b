// The flags nimbra-devservice serves: every server of both demo subscriptions names a flag that
// the backend answers as an SVG image (from Debian's iso-flags-svg), and only well-formed flag
// paths of files that exist are answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "App/Data/Models/Subscription.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::devservice {
namespace {

using nlohmann::json;

// Opens a new client for each call. The result is empty when no answer comes, for example after
// the ten-second read timeout, so callers assert it before they dereference it.
httplib::Result flagGet(const std::string& base, const std::string& path) {
    httplib::Client client(base);
    client.set_read_timeout(10, 0);
    return client.Get(path.c_str());
}

class FlagServingTest : public test::LocalServiceTest {};

TEST_F(FlagServingTest, EverySeededServerHasAnSvgFlag) {
    // Without the package's folder the seeded flags have no images to be served from, so the test
    // is skipped instead of failing.
    if (!std::filesystem::is_directory(DevService::defaultSvgFlagsDir()))
        GTEST_SKIP() << "iso-flags-svg is not installed (scripts/setup.sh installs it)";
    // Counted across both sites and compared once after the loops.
    std::size_t servers = 0;
    for (const std::string site : {"eu", "ru"}) {
        httplib::Client client(service->roleBase("backend"));
        client.set_read_timeout(10, 0);
        // The two passes send the same request apart from the site the token was issued for, so
        // the token alone decides which subscription comes back.
        const httplib::Headers headers{
            {"Authorization", "Bearer " + service->issueTokens(site).accessToken}};
        const auto answer = client.Get("/v1/subscription?device_id=d-1&device_name=Test", headers);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const auto subscription = data::SubscriptionResponse::decode(json::parse(answer->body));
        for (const auto& server : subscription.servers) {
            SCOPED_TRACE(site + " " + server.id);
            ++servers;
            // The address the application joins to its backend base.
            ASSERT_TRUE(server.flagPath && !server.flagPath->empty());
            // A status of 200 alone would not show that an image came back, so the type and an svg
            // tag in the body are checked as well.
            const auto flag = flagGet(service->roleBase("backend"), *server.flagPath);
            ASSERT_TRUE(flag);
            EXPECT_EQ(flag->status, 200);
            EXPECT_EQ(flag->get_header_value("Content-Type"), "image/svg+xml");
            EXPECT_NE(flag->body.find("<svg"), std::string::npos);
        }
    }
    // Without this total, empty server lists would let the test pass with no flag fetched.
    EXPECT_EQ(servers, 10u);
}

TEST_F(FlagServingTest, OnlyWellFormedPathsOfExistingFilesAnswer) {
    // A second service with its own flag folder keeps this test independent of the installed
    // package.
    const test::TempDir flags;
    flags.put("zz.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
    DevService::Options options;
    options.svgFlagsDir = flags.path;
    DevService own(options);
    own.start();
    // zz.svg is the one file put in the folder. The 404 rows are a missing file, upper case,
    // another extension, a third letter, and an encoded slash that would decode to ../zz.svg.
    const struct {
        const char* path;
        int status;
        const char* type;
    } cases[] = {
        {"/flags/zz.svg", 200, "image/svg+xml"},
        // The data folder's stand-ins.
        {"/flags/de.png", 200, "image/png"},
        {"/flags/qq.svg", 404, nullptr},
        {"/flags/ZZ.svg", 404, nullptr},
        {"/flags/zz.gif", 404, nullptr},
        {"/flags/zzz.svg", 404, nullptr},
        {"/flags/..%2fzz.svg", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = flagGet(own.roleBase("backend"), c.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // A null type marks the rows where only the status matters.
        if (c.type) {
            EXPECT_EQ(answer->get_header_value("Content-Type"), c.type);
        }
    }
}

}  // namespace
}  // namespace nimbra::devservice
