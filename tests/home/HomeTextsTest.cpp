// The home screen's texts against the bundled English and Russian tables: the status line beside
// its dots, the port-hopping note's ranges, the footer's spoken devices value and the words a
// failed connect is named by.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "App/State/Texts.hpp"
#include "App/UI/HomeBannerModel.hpp"
#include "App/UI/HomeRules.hpp"
#include "App/UI/PortHoppingSheetModel.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::app {
namespace {

using HomeLanguage = data::TableLocalization;

// The application's own table of `code` ("en", "ru"), with English behind it.
HomeLanguage bundledLanguage(const std::string& code) {
    const auto read = [](const std::string& lang) {
        std::ifstream in(std::filesystem::path(NIMBRA_SOURCE_DIR) / "App/Resources/Localization" /
                         (lang + ".lproj") / "Localizable.strings");
        std::ostringstream text;
        text << in.rdbuf();
        HomeLanguage::Table out;
        const auto parsed = data::plist::parse(text.str()).value_or(data::Json::object());
        for (const auto& [key, value] : parsed.items())
            if (value.is_string()) out[key] = value.get<std::string>();
        return out;
    };
    auto english = read("en");
    EXPECT_FALSE(english.empty());
    return HomeLanguage(code, code == "en" ? english : read(code), english);
}

TEST(HomeTextsTest, TheStatusLineEndsInTheDotsOrInItsEllipsisNeverBoth) {
    struct Case {
        std::string text;
        bool dots;
        std::string drawn;
    };
    const Case cases[] = {
        {"Connecting\u2026", true, "Connecting"},
        {"Connecting\u2026", false, "Connecting\u2026"},
        {"Checking...", true, "Checking"},
        {"Connected", true, "Connected"},
        {"Wait \u2026", true, "Wait"},
        {"\u2026", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(home::statusLine(c.text, c.dots), c.drawn);
    }

    // Every state that shows the dots, in both languages: its line has no ellipsis of its own,
    // and one without dots keeps its text whole.
    using State = vpn::Connection::State;
    std::vector<HomeState> states;
    for (const auto state : {State::Disconnected, State::Connecting, State::Connected,
                             State::Disconnecting, State::Failed})
        for (int flags = 0; flags < 32; ++flags) {
            HomeState home;
            home.state = state;
            home.switching = flags & 1;
            home.recovering = flags & 2;
            home.heldBySubscription = flags & 4;
            home.verifying = flags & 8;
            home.fillHold = flags & 16;
            states.push_back(home);
        }
    for (const char* code : {"en", "ru"}) {
        SCOPED_TRACE(code);
        const auto language = bundledLanguage(code);
        int dotted = 0;
        for (const auto& home : states) {
            const auto text = language.string(home::statusKey(home));
            const auto drawn = home::statusLine(text, home::showsDots(home));
            if (!home::showsDots(home)) {
                EXPECT_EQ(drawn, text);
                continue;
            }
            ++dotted;
            EXPECT_FALSE(drawn.ends_with("\u2026") || drawn.ends_with("...")) << drawn;
            EXPECT_FALSE(drawn.empty());
        }
        EXPECT_GT(dotted, 0);
    }
}

TEST(HomeTextsTest, PortRangesReadWithAnEnDash) {
    struct Case {
        std::string_view engine;
        std::string_view read;
    };
    const Case cases[] = {
        {"20000:50000", "20000\u201350000"},
        {"443:453, 8443:8453", "443\u2013453, 8443\u20138453"},
        {"443", "443"},
        {"a:b", "a:b"},
        {":443", ":443"},
        {"443:", "443:"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(readablePortRanges(c.engine), c.read);
    }
}

// The footer speaks its caption, ": " and the value's label; the caption is said once.
TEST(HomeTextsTest, TheDevicesHalfIsSpokenWithItsCaptionOnce) {
    struct Case {
        const char* code;
        bool overLimit;
        std::string spoken;
    };
    const Case cases[] = {
        {"en", false, "Devices: 2 of 2"},
        {"en", true, "Devices: 4 of 3. Device limit exceeded"},
        {"ru", false,
         "\u0423\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u0430: 2 \u0438\u0437 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoken);
        const auto language = bundledLanguage(c.code);
        const data::DevicesCounter counter =
            c.overLimit ? data::DevicesCounter{4, 3} : data::DevicesCounter{2, 2};
        const auto value = footerDevicesA11y(counter, c.overLimit, "", language);
        EXPECT_EQ(language.string("footer_devices") + ": " + value, c.spoken);
    }
}

// A failed connect's toast says its banner's title, in both languages, for every code.
TEST(HomeTextsTest, AFailedConnectsToastAndBannerNameOneCause) {
    using Failure = vpn::Connection::Failure;
    std::vector<std::string> codes{"", "tun_setup_failed"};
    for (int i = static_cast<int>(Failure::NoServers); i < static_cast<int>(Failure::Other); ++i)
        codes.emplace_back(vpn::Connection::code(static_cast<Failure>(i)));
    for (const char* language : {"en", "ru"}) {
        const auto texts = bundledLanguage(language);
        for (const auto& code : codes) {
            SCOPED_TRACE(std::string(language) + " " + code);
            BannerInputs in;
            in.state = vpn::Connection::State::Failed;
            in.failureCode = code;
            const auto rows = homeBanners(in, texts);
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_EQ(rows[0].kind, BannerKind::Failure);
            const auto toast = connectFailureMessage(texts, code).toStdString();
            EXPECT_EQ(toast, rows[0].title);
            // A text, not a key.
            EXPECT_EQ(toast.find("banner_"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace nimbra::app
