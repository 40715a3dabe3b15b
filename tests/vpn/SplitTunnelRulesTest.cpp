#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/VPN/SplitTunnelRules.hpp"

namespace nimbra::vpn {
namespace {

using App = SplitTunnel::App;
using Mode = SplitTunnel::Mode;

SplitTunnel set(Mode mode, std::vector<App> apps, bool enabled = true) {
    return SplitTunnel{enabled, mode, std::move(apps)};
}

class SplitTunnelRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        data::setStandardDefaults(std::make_shared<data::InMemoryKeyValueStore>());
        SplitTunnelRules::setEnvironment(
            SplitTunnelRules::Environment{"/home/u/.local/share/", "/opt/nimbra/NimbraVPN"});
    }
    void TearDown() override {
        data::setStandardDefaults(nullptr);
        SplitTunnelRules::setEnvironment(std::nullopt);
    }
};

TEST_F(SplitTunnelRulesTest, FingerprintChangesOnlyWithWhatTheTunnelUses) {
    const App a{"/usr/bin/b-tool", "B", std::nullopt};
    const App b{"/opt/a.app", "A", "org.a"};
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::exclude, {})), "off");
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::include, {a}, false)), "off");
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::exclude, {a, b})),
              "exclude|/opt/a.app|/usr/bin/b-tool");
    const App renamed{"/usr/bin/b-tool", "Other name", "org.other"};
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::exclude, {b, renamed})),
              SplitTunnelRules::fingerprint(set(Mode::exclude, {a, b})));
    EXPECT_NE(SplitTunnelRules::fingerprint(set(Mode::include, {a, b})),
              SplitTunnelRules::fingerprint(set(Mode::exclude, {a, b})));
}

TEST_F(SplitTunnelRulesTest, PatternsOfProgramsAndBundles) {
    struct Case {
        App app;
        std::vector<std::string> patterns;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/tool+x", "T", "org.t"}, {"(?i)^/usr/bin/tool\\+x$"}},
        {{"/Applications/My (Old) App.app", "M", "org.my.app"},
         {"(?i)^/Applications/My \\(Old\\) App\\.app/",
          "(?i)^/home/u/\\.local/share/My \\(Old\\) App/",
          "(?i)^/home/u/\\.local/share/org\\.my\\.app/"}},
        {{"/Applications/Plain.app", "P", std::nullopt},
         {"(?i)^/Applications/Plain\\.app/", "(?i)^/home/u/\\.local/share/Plain/"}},
        {{"/Applications/Empty.app", "E", ""},
         {"(?i)^/Applications/Empty\\.app/", "(?i)^/home/u/\\.local/share/Empty/"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitTunnelRules::pathPatterns(set(Mode::exclude, {c.app})), c.patterns)
            << c.app.path;
    }
}

TEST_F(SplitTunnelRulesTest, SharedPatternsAreListedOnce) {
    const App safari{"/Applications/Safari.app", "Safari", "com.apple.Safari"};
    const App again{"/Applications/Safari.app", "Safari 2", "com.apple.Safari"};
    const auto patterns = SplitTunnelRules::pathPatterns(set(Mode::exclude, {safari, again}));
    const std::vector<std::string> want = {
        "(?i)^/Applications/Safari\\.app/", "(?i)^/home/u/\\.local/share/Safari/",
        "(?i)^/home/u/\\.local/share/com\\.apple\\.Safari/",
        "(?i)/com\\.apple\\.WebKit\\.Networking\\.xpc/",
        // The second entry's own program pattern is not checked against the list.
        "(?i)^/Applications/Safari\\.app/"};
    EXPECT_EQ(patterns, want);
}

TEST_F(SplitTunnelRulesTest, ChosenProgramIsMatchedByItsResolvedPath) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "lib");
    { std::ofstream(root / "lib" / "real-browser") << "#!/bin/sh\n"; }
    std::filesystem::create_symlink(root / "lib" / "real-browser", root / "browser");
    const auto resolved = std::filesystem::canonical(root / "lib" / "real-browser").string();
    const auto patterns = SplitTunnelRules::pathPatterns(
        set(Mode::exclude, {App{(root / "browser").string(), "B", std::nullopt}}));
    EXPECT_EQ(patterns,
              std::vector<std::string>{"(?i)^" + SplitTunnelRules::escaped(resolved) + "$"});
}

TEST_F(SplitTunnelRulesTest, RulesByMode) {
    const App app{"/usr/bin/tool", "T", std::nullopt};
    const Json refuse{{"ip_cidr", {"172.29.213.0/30", "fdfe:dcba:9876::/126"}},
                      {"action", "reject"}};
    EXPECT_EQ(SplitTunnelRules::rules(set(Mode::exclude, {app}), "nl-1"),
              Json::array({refuse, Json{{"process_path_regex", {"(?i)^/usr/bin/tool$"}},
                                        {"action", "route"},
                                        {"outbound", "split-direct"}}}));
    EXPECT_EQ(SplitTunnelRules::rules(set(Mode::include, {app}), "nl-1"),
              Json::array({refuse, Json{{"process_path_regex",
                                         {"(?i)^/usr/bin/tool$", "(?i)^/opt/nimbra/NimbraVPN$"}},
                                        {"action", "route"},
                                        {"outbound", "nl-1"}}}));
    EXPECT_EQ(SplitTunnelRules::outbound(), (Json{{"type", "direct"}, {"tag", "split-direct"}}));
}

TEST_F(SplitTunnelRulesTest, StoredSetRoundTripsAndFallsBackToDefault) {
    EXPECT_EQ(SplitTunnelRules::stored(), SplitTunnel{});
    const SplitTunnel chosen =
        set(Mode::include, {App{"/usr/bin/a", "A", std::nullopt}, App{"/opt/b.app", "B", "org.b"}});
    SplitTunnelRules::setStored(chosen);
    EXPECT_EQ(SplitTunnelRules::stored(), chosen);
    const auto bytes = data::standardDefaults()->data("split_tunnel");
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(Json::parse(*bytes)["apps"][0].contains("bundleId"));

    for (const char* stored : {R"({"enabled": true, "mode": "sideways", "apps": []})",
                               R"({"enabled": true})", "not json"}) {
        data::standardDefaults()->setData("split_tunnel", stored);
        EXPECT_EQ(SplitTunnelRules::stored(), SplitTunnel{}) << stored;
    }
}

TEST_F(SplitTunnelRulesTest, EscapedTextMatchesLiterally) {
    EXPECT_EQ(SplitTunnelRules::escaped(R"(/a.b+c*d?e(f)g|h[i]j{k}l^m$n\o p-q)"),
              R"(/a\.b\+c\*d\?e\(f\)g\|h\[i\]j\{k\}l\^m\$n\\o p-q)");
}

}  // namespace
}  // namespace nimbra::vpn
