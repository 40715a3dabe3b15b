// The connected-time text, the header fade and the launch options.

#include <functional>

#include <gtest/gtest.h>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/Data/Stores/SettingsStore.hpp"
#include "App/UI/ElapsedTimeText.hpp"
#include "App/UI/LaunchOptions.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::app {
namespace {

using namespace std::chrono_literals;

TEST(ElapsedTimeTextTest, TruncatesToWholeSecondsWithHoursUncapped) {
    // A fixed instant on a whole second, so that only the offset of each case decides the
    // rounding.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'767'621'787'000, Qt::UTC);
    struct Case {
        qint64 agoMs;
        const char* text;
    };
    // The text is cut, not rounded: 59,900 ms gives 59 seconds. 3,661,000 ms is one hour, one
    // minute and one second. A start in the future gives zero, and hours run on past 99 instead of
    // turning into days.
    for (const auto& c : std::vector<Case>{
             {59'900, "00:00:59"},
             {3'661'000, "01:01:01"},
             {999, "00:00:00"},
             {0, "00:00:00"},
             {-5'000, "00:00:00"},
             {100LL * 3600 * 1000, "100:00:00"},
             {(1000LL * 3600 + 59 * 60 + 59) * 1000 + 999, "1000:59:59"},
         }) {
        SCOPED_TRACE(c.agoMs);
        // The offset is subtracted, so a negative one puts the start after now.
        EXPECT_EQ(ElapsedTimeText::format(now.addMSecs(-c.agoMs), now), c.text);
    }
    // The clock's own time points follow the same two rules: part of a second is dropped, and a
    // start still ahead gives zero.
    const core::Clock::TimePoint at(std::chrono::seconds(1'767'621'787));
    EXPECT_EQ(ElapsedTimeText::format(at - 59'900ms, at), "00:00:59");
    EXPECT_EQ(ElapsedTimeText::format(at + 2s, at), "00:00:00");
}

TEST(HeaderFadeTest, HeightAndSolidStopFollowTheTopInset) {
    EXPECT_EQ(HeaderFade::forTopInset(0), (HeaderFade{6, 0}));
    EXPECT_EQ(HeaderFade::forTopInset(6), (HeaderFade{12, 0}));
    // The height is the inset plus 6, here 58. The solid part ends 6 below the inset, at 46, given
    // as a share of the height. At insets 0 and 6 that leaves nothing solid, hence the 0 above.
    EXPECT_EQ(HeaderFade::forTopInset(52), (HeaderFade{58, 46.0 / 58}));
    // A negative inset never gives a fade below one point.
    EXPECT_EQ(HeaderFade::forTopInset(-20), (HeaderFade{1, 0}));
}

TEST(LaunchOptionsTest, HiddenOnlyWhenLaunchedAtLoginAndTheSettingAllowsIt) {
    // Text and Number store values that read like false but are not booleans, which is what sets
    // them apart from False.
    enum class Setting { Absent, True, False, Text, Number };
    struct Case {
        QStringList arguments;
        Setting setting;
        bool hide;
    };
    const QStringList atLogin{"NimbraVPN", "--hidden"};
    // The flag must match exactly but may stand anywhere among the arguments: it counts even in
    // first place, while another case, a single dash or an added value does not.
    const std::vector<Case> cases{
        {atLogin, Setting::Absent, true},
        {atLogin, Setting::True, true},
        {atLogin, Setting::False, false},
        // Not a boolean: as if absent.
        {atLogin, Setting::Text, true},
        {atLogin, Setting::Number, true},
        {{"--hidden", "NimbraVPN", "--verbose"}, Setting::Absent, true},
        {{"NimbraVPN"}, Setting::Absent, false},
        {{"NimbraVPN"}, Setting::True, false},
        {{"NimbraVPN", "--hidden=1"}, Setting::Absent, false},
        {{"NimbraVPN", "--Hidden"}, Setting::Absent, false},
        {{"NimbraVPN", "-hidden"}, Setting::Absent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString() + " / " +
                     std::to_string(static_cast<int>(c.setting)));
        // A new store for each case, so that a setting written by an earlier one cannot leak into
        // the next.
        const auto store = std::make_shared<data::InMemoryKeyValueStore>();
        auto& settings = *store;
        switch (c.setting) {
            case Setting::Absent:
                break;
            case Setting::True:
                settings.setBool("start_hidden", true);
                break;
            case Setting::False:
                settings.setBool("start_hidden", false);
                break;
            case Setting::Text:
                settings.setString("start_hidden", "false");
                break;
            case Setting::Number:
                settings.setInteger("start_hidden", 0);
                break;
        }
        // The last argument says that there is a tray icon; without one the window would never be
        // hidden.
        const auto decision =
            LaunchOptions::decide("en", false, c.arguments, AppSettings(store), true);
        EXPECT_EQ(decision.hide, c.hide);
        // The language line is written at each launch, the second line only when the window is
        // hidden. A login launch with the setting off therefore leaves just one line.
        std::vector<std::string> lines{"launch: language en, layout left-to-right"};
        if (c.hide) lines.emplace_back("launch: started at login — window hidden");
        EXPECT_EQ(decision.logLines, lines);
    }
}

// The settings file keeps scalars as text: a number 0 read back must not pass for a stored false.
TEST(LaunchOptionsTest, OnlyABooleanFalseInTheSettingsFileShowsTheWindow) {
    struct Case {
        const char* name;
        std::function<void(data::KeyValueStore&)> write;
        bool hide;
    };
    // Only the first case may show the window. The others either allow hiding or hold a value of
    // another type, which counts as no setting, even where its content spells false.
    const std::vector<Case> cases{
        {"false", [](data::KeyValueStore& s) { s.setBool("start_hidden", false); }, false},
        {"true", [](data::KeyValueStore& s) { s.setBool("start_hidden", true); }, true},
        {"integer 0", [](data::KeyValueStore& s) { s.setInteger("start_hidden", 0); }, true},
        {"double 0", [](data::KeyValueStore& s) { s.setDouble("start_hidden", 0.0); }, true},
        {"text no", [](data::KeyValueStore& s) { s.setString("start_hidden", "no"); }, true},
        {"bytes", [](data::KeyValueStore& s) { s.setData("start_hidden", "false"); }, true},
    };
    const QStringList atLogin{"NimbraVPN", "--hidden"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory of its own for each case, so the settings file starts out without the key.
        nimbra::test::TempDir dir;
        const QString file = QString::fromStdString((dir.path / "settings.ini").string());
        {
            // The scope ends the writing store before a second one opens the same file, so the two
            // are never alive together and the second has to load what was kept.
            const auto written = std::make_shared<data::SettingsStore>(file);
            c.write(*written);
            // Checked before the reload as well, so that a failure shows whether the type was lost
            // in the store or on the way through the file.
            EXPECT_EQ(LaunchOptions::decide("en", false, atLogin, AppSettings(written), true).hide,
                      c.hide);
        }
        // As the next launch finds it.
        const auto reread = std::make_shared<data::SettingsStore>(file);
        EXPECT_EQ(LaunchOptions::decide("en", false, atLogin, AppSettings(reread), true).hide,
                  c.hide);
    }
}

// Hidden with no tray icon to bring it back, the application would be out of reach: the window
// shows, and the log says why.
TEST(LaunchOptionsTest, WithoutATrayIconALoginLaunchShowsTheWindow) {
    // The store is empty, which with the flag would normally hide the window, so the missing tray
    // icon alone decides here.
    const AppSettings settings(std::make_shared<data::InMemoryKeyValueStore>());
    const auto decision =
        LaunchOptions::decide("en", false, {"NimbraVPN", "--hidden"}, settings, false);
    EXPECT_FALSE(decision.hide);
    EXPECT_EQ(decision.logLines,
              (std::vector<std::string>{"launch: language en, layout left-to-right",
                                        "launch: started at login — no tray icon, window shown"}));
    // Not a login launch: nothing to say.
    EXPECT_EQ(LaunchOptions::decide("en", false, {"NimbraVPN"}, settings, false).logLines.size(),
              1u);
}

TEST(LaunchOptionsTest, TheLaunchWritesItsLinesToTheLog) {
    nimbra::test::TempDir dir;
    data::MemorySecretStore secrets;
    data::InMemoryKeyValueStore defaults;
    core::ManualClock clock;
    // The log keeps its secrets and defaults in stores of their own, separate from the settings
    // that decide about hiding.
    data::AppLog log(secrets, defaults, dir.path / "app-log.enc", clock);
    const AppSettings settings(std::make_shared<data::InMemoryKeyValueStore>());

    // Unlike decide, launch also writes the lines to the log it is given, and it returns the same
    // decision.
    EXPECT_TRUE(
        LaunchOptions::launch(log, "ar", true, {"NimbraVPN", "--hidden"}, settings, true).hide);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Only the end is compared because the log puts its own text in front of each message.
    EXPECT_TRUE(lines[0].ends_with("  launch: language ar, layout right-to-left")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  launch: started at login — window hidden")) << lines[1];
}

}  // namespace
}  // namespace nimbra::app
