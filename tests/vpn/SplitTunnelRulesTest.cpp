/*
 * Checks how SplitTunnelRules turns a list of applications into path patterns, route rules and a
 * fingerprint of the settings. Patterns are compared as text and also run by matches() against
 * executables they should and should not take. One test works with real links in a temporary
 * folder, because paths that exist are resolved before they become patterns. The rules tests then
 * put the same patterns into the JSON for both modes.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <QTemporaryDir>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/VPN/SplitTunnelRules.hpp"

namespace nimbra::vpn {
namespace {

using App = SplitTunnel::App;
using Mode = SplitTunnel::Mode;

// Enabled unless a case says otherwise, so most cases name only the mode and the applications.
SplitTunnel set(Mode mode, std::vector<App> apps, bool enabled = true) {
    return SplitTunnel{enabled, mode, std::move(apps)};
}

// Whether the engine would take a program with this executable (as /proc/PID/exe reads) for
// the pattern: ICU's syntax agrees with the engine's (RE2) on everything the patterns use.
bool matches(const std::string& pattern, const std::string& executable) {
    // ICU reports errors through this status, and a call that receives a failed status does
    // nothing. A bad pattern would look like a plain "no match", so the status is checked before
    // the search.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), 0, status);
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    // The matcher reads the text in place: it must outlive the search.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(executable);
    matcher.reset(text);
    // find() looks for a match anywhere in the text, so the anchors inside the pattern alone
    // decide where it may begin and end.
    return matcher.find(status);
}

class SplitTunnelRulesTest : public ::testing::Test {
protected:
    data::InMemoryKeyValueStore settings;
    const SplitTunnelRules::Environment here{{"/opt/nimbra/NimbraVPN"}};
};

// The fingerprint stands for the settings that affect the tunnel: the switch, the mode and the set
// of paths. Names and desktop ids are left out, so renaming an entry does not count as a change.
TEST_F(SplitTunnelRulesTest, FingerprintChangesOnlyWithWhatTheTunnelUses) {
    const App a{"/usr/bin/b-tool", "B", std::nullopt};
    const App b{"/opt/a/", "A", "a.desktop"};
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::exclude, {})), "off");
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::include, {a}, false)), "off");
    // The applications are given as b-tool, then /opt/a/, and come out the other way round.
    // Sorting the paths makes the fingerprint independent of the order in the list.
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::exclude, {a, b})),
              "exclude|/opt/a/|/usr/bin/b-tool");
    const App renamed{"/usr/bin/b-tool", "Other name", "other.desktop"};
    EXPECT_EQ(SplitTunnelRules::fingerprint(set(Mode::exclude, {b, renamed})),
              SplitTunnelRules::fingerprint(set(Mode::exclude, {a, b})));
    EXPECT_NE(SplitTunnelRules::fingerprint(set(Mode::include, {a, b})),
              SplitTunnelRules::fingerprint(set(Mode::exclude, {a, b})));
}

// The form of an entry chooses its pattern: a trailing "/" means a folder, a path without one an
// executable, and a bare name a program of that name in whatever folder.
TEST_F(SplitTunnelRulesTest, ExecutablesFoldersAndNamesAsTheEngineSeesThem) {
    struct Case {
        std::string path;
        std::string pattern;
        std::vector<std::string> taken;
        std::vector<std::string> left;
    };
    // Linux adds " (deleted)" to /proc/PID/exe when the file of a running program is removed, for
    // example by an update, so executable patterns accept that ending. A folder pattern has no end
    // anchor and takes everything below it. Its final "/" keeps "/opt/Vendor App/" from taking
    // "/opt/Vendor Apps/app".
    const std::vector<Case> cases = {
        {"/usr/bin/tool+x",
         "^/usr/bin/tool\\+x( \\(deleted\\))?$",
         {"/usr/bin/tool+x", "/usr/bin/tool+x (deleted)"},
         {"/usr/bin/tool+xy", "/usr/bin/Tool+x", "/opt/usr/bin/tool+x", "/usr/bin/toolx"}},
        {"/opt/Vendor App/",
         "^/opt/Vendor App/",
         {"/opt/Vendor App/app", "/opt/Vendor App/lib/helper (deleted)"},
         {"/opt/Vendor App", "/opt/Vendor Apps/app", "/srv/opt/Vendor App/app"}},
        {"thunderbird",
         "/thunderbird( \\(deleted\\))?$",
         {"/usr/lib/thunderbird/thunderbird", "/snap/thunderbird/5/thunderbird (deleted)"},
         {"/usr/bin/thunderbird-wayland", "/usr/bin/xthunderbird"}},
        // A record stored before the Linux design: its path is taken as an executable.
        {"/Applications/Old.app",
         "^/Applications/Old\\.app( \\(deleted\\))?$",
         {"/Applications/Old.app"},
         {"/Applications/Old.app/Contents/MacOS/Old"}},
    };
    for (const auto& c : cases) {
        const auto patterns =
            SplitTunnelRules::pathPatterns(set(Mode::exclude, {App{c.path, "N", std::nullopt}}));
        // Stops at the first differing pattern, since the matches below run the expected pattern
        // and would say nothing about the one produced.
        ASSERT_EQ(patterns, std::vector<std::string>{c.pattern}) << c.path;
        for (const auto& executable : c.taken)
            EXPECT_TRUE(matches(c.pattern, executable)) << executable;
        for (const auto& executable : c.left)
            EXPECT_FALSE(matches(c.pattern, executable)) << executable;
    }
}

TEST_F(SplitTunnelRulesTest, ADesktopIdTakesNoPartAndPatternsAreListedOnce) {
    const App browser{"/usr/lib/firefox-esr/firefox-esr", "Firefox", "firefox-esr.desktop"};
    // Has the same path as the browser but another name and no desktop id, so both must give one
    // and the same pattern.
    const App again{"/usr/lib/firefox-esr/firefox-esr", "Firefox 2", std::nullopt};
    const App empty{"", "Nothing", std::nullopt};
    // As a folder pattern the root would take every program on the machine, so it must yield no
    // pattern at all.
    const App everything{"/", "Root folder", std::nullopt};
    EXPECT_EQ(
        SplitTunnelRules::pathPatterns(set(Mode::exclude, {browser, empty, everything, again})),
        std::vector<std::string>{"^/usr/lib/firefox-esr/firefox-esr( \\(deleted\\))?$"});
}

TEST_F(SplitTunnelRulesTest, ProgramsAndFoldersAreMatchedByTheirResolvedPaths) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "lib" / "vendor");
    { std::ofstream(root / "lib" / "real-browser") << "#!/bin/sh\n"; }
    // The list will hold the links, while the kernel reports a running program by its real file. A
    // pattern made from the link's own path would therefore never match.
    std::filesystem::create_symlink(root / "lib" / "real-browser", root / "browser");
    std::filesystem::create_directory_symlink(root / "lib" / "vendor", root / "vendor");
    // The expected paths are resolved as well, because the temporary folder may itself lie behind
    // a link.
    const auto program = std::filesystem::canonical(root / "lib" / "real-browser").string();
    const auto folder = std::filesystem::canonical(root / "lib" / "vendor").string();
    // An existing folder is one without its trailing "/" too.
    const auto patterns = SplitTunnelRules::pathPatterns(
        set(Mode::exclude, {App{(root / "browser").string(), "B", std::nullopt},
                            App{(root / "vendor").string(), "V", std::nullopt}}));
    // The paths are escaped in the expectation too, since the name of a temporary folder may
    // contain characters that are special in a pattern.
    EXPECT_EQ(patterns, (std::vector<std::string>{
                            "^" + SplitTunnelRules::escaped(program) + "( \\(deleted\\))?$",
                            "^" + SplitTunnelRules::escaped(folder) + "/"}));
}

TEST_F(SplitTunnelRulesTest, RulesByMode) {
    const App app{"/usr/bin/tool", "T", std::nullopt};
    // This rule comes first in both modes, ahead of the rule that picks programs, so it also
    // covers the programs picked there.
    const Json refuse{{"ip_cidr", {"172.29.213.0/30", "fdfe:dcba:9876::/126"}},
                      {"action", "reject"}};
    const std::string tool = "^/usr/bin/tool( \\(deleted\\))?$";
    // Excluded programs go to the separate direct outbound. The server tag passed in does not
    // appear, and neither do the application's own programs.
    EXPECT_EQ(SplitTunnelRules::rules(set(Mode::exclude, {app}), "nl-1", here),
              Json::array({refuse, Json{{"process_path_regex", {tool}},
                                        {"action", "route"},
                                        {"outbound", "split-direct"}}}));
    // Include mode keeps this application's own programs in the tunnel.
    const SplitTunnelRules::Environment withHelper{
        {"/opt/nimbra/NimbraVPN", "/usr/lib/qt6/libexec/QtWebEngineProcess"}};
    // In include mode the target is the given server tag. The user's patterns come first, followed
    // by one for each of the application's own programs.
    EXPECT_EQ(SplitTunnelRules::rules(set(Mode::include, {app}), "nl-1", withHelper),
              Json::array({refuse, Json{{"process_path_regex",
                                         {tool, "^/opt/nimbra/NimbraVPN( \\(deleted\\))?$",
                                          "^/usr/lib/qt6/libexec/QtWebEngineProcess( "
                                          "\\(deleted\\))?$"}},
                                        {"action", "route"},
                                        {"outbound", "nl-1"}}}));
    // The tag must equal the outbound named by the exclude rule above, or that rule would point to
    // nothing.
    EXPECT_EQ(SplitTunnelRules::outbound(), (Json{{"type", "direct"}, {"tag", "split-direct"}}));
}

TEST_F(SplitTunnelRulesTest, TheProcessKnowsItsOwnExecutable) {
    const auto own = SplitTunnelRules::Environment::ofProcess().ownPrograms;
    ASSERT_FALSE(own.empty());
    // /proc/self/exe links to the running binary, here the test program, and it must be the first
    // entry.
    EXPECT_EQ(own.front(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(SplitTunnelRulesTest, EscapedTextMatchesLiterally) {
    // Characters with a meaning in patterns get a backslash, and a backslash is doubled. The
    // slash, the space and the hyphen stay as they are.
    EXPECT_EQ(SplitTunnelRules::escaped(R"(/a.b+c*d?e(f)g|h[i]j{k}l^m$n\o p-q)"),
              R"(/a\.b\+c\*d\?e\(f\)g\|h\[i\]j\{k\}l\^m\$n\\o p-q)");
}

}  // namespace
}  // namespace nimbra::vpn
