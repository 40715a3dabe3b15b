#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

namespace nimbra::data {
class AppLog;
}

namespace nimbra::app {

class AppSettings;

// How the application starts: whether it was launched at login, and whether it then starts
// with its window hidden (the tray menu stays).
struct LaunchOptions {
    static constexpr std::string_view hiddenArgument = "--hidden";

    // The autostart entry passes "--hidden"; an exact match anywhere in the arguments.
    static bool launchedAtLogin(const QStringList& arguments);

    struct Decision {
        std::vector<std::string> logLines;
        bool hide = false;
        bool operator==(const Decision&) const = default;
    };
    // The launch's log lines and whether the window stays hidden: at login, unless the user
    // turned starting hidden off, or no tray icon is shown (no tray host, or the setting hides
    // it) that could bring the window back.
    static Decision decide(std::string_view languageCode, bool rightToLeft,
                           const QStringList& arguments, const AppSettings& settings,
                           bool trayIconShown);
    // The entry's launch step: writes the lines to the log and returns whether to stay hidden.
    static bool launch(data::AppLog& log, std::string_view languageCode, bool rightToLeft,
                       const QStringList& arguments, const AppSettings& settings,
                       bool trayIconShown);
};

}  // namespace nimbra::app
