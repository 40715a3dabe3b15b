#pragma once

#include <chrono>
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
    // At login the panel may register its tray host a moment after the application starts: a
    // login launch that would stay hidden but finds no tray icon asks again every `trayPoll`
    // for `trayGrace` before it shows the window.
    static constexpr std::chrono::milliseconds trayGrace{5000};
    static constexpr std::chrono::milliseconds trayPoll{250};

    // The autostart entry passes "--hidden"; an exact match anywhere in the arguments.
    static bool launchedAtLogin(const QStringList& arguments);

    struct Decision {
        std::vector<std::string> logLines;
        bool hide = false;
        // Undecided yet: the caller asks for a tray icon a while longer, then settles it with
        // settle().
        bool awaitsTray = false;
        bool operator==(const Decision&) const = default;
    };
    // The launch's log lines and whether the window stays hidden: at login, unless the user
    // turned starting hidden off, or no tray icon is shown (no tray host, or the setting hides
    // it) that could bring the window back. With `trayMayComeLater`, a missing icon leaves that
    // last question open (awaitsTray) with only the first line written.
    static Decision decide(std::string_view languageCode, bool rightToLeft,
                           const QStringList& arguments, const AppSettings& settings,
                           bool trayIconShown, bool trayMayComeLater = false);
    // The rest of a decision left open: hidden if a tray icon came, else the window shows.
    static Decision settle(bool trayIconShown);
    // The entry's launch step, and the end of its wait: write the lines to the log.
    static Decision launch(data::AppLog& log, std::string_view languageCode, bool rightToLeft,
                           const QStringList& arguments, const AppSettings& settings,
                           bool trayIconShown, bool trayMayComeLater = false);
    static Decision settle(data::AppLog& log, bool trayIconShown);
};

}  // namespace nimbra::app
