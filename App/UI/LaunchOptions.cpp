#include "App/UI/LaunchOptions.hpp"

#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::app {

bool LaunchOptions::launchedAtLogin(const QStringList& arguments) {
    const auto hidden =
        QString::fromLatin1(hiddenArgument.data(), qsizetype(hiddenArgument.size()));
    return arguments.contains(hidden, Qt::CaseSensitive);
}

LaunchOptions::Decision LaunchOptions::decide(std::string_view languageCode, bool rightToLeft,
                                              const QStringList& arguments,
                                              const AppSettings& settings, bool trayIconShown) {
    Decision out;
    out.logLines.push_back("launch: language " + std::string(languageCode) + ", layout " +
                           (rightToLeft ? "right-to-left" : "left-to-right"));
    if (!settings.startHidden() || !launchedAtLogin(arguments)) return out;
    // Hidden with no icon, the application could be neither reached nor quit.
    if (!trayIconShown) {
        out.logLines.emplace_back("launch: started at login — no tray icon, window shown");
        return out;
    }
    out.logLines.emplace_back("launch: started at login — window hidden");
    out.hide = true;
    return out;
}

bool LaunchOptions::launch(data::AppLog& log, std::string_view languageCode, bool rightToLeft,
                           const QStringList& arguments, const AppSettings& settings,
                           bool trayIconShown) {
    const auto decision = decide(languageCode, rightToLeft, arguments, settings, trayIconShown);
    for (const auto& line : decision.logLines) log.write(line);
    return decision.hide;
}

}  // namespace nimbra::app
