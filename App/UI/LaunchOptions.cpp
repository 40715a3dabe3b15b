/*
 * Works out whether the window stays hidden at start and which log lines say so. decide() and the
 * settle() without a log only compute; launch() and the other settle() call them and write the
 * lines. A decision with awaitsTray set must be finished later through settle(), which returns
 * only the closing line, so nothing is logged twice.
 */
#include "App/UI/LaunchOptions.hpp"

#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::app {

bool LaunchOptions::launchedAtLogin(const QStringList& arguments) {
    // The length is passed because a string_view need not end in a null. "--hidden=1" or
    // "--Hidden" does not match.
    const auto hidden =
        QString::fromLatin1(hiddenArgument.data(), qsizetype(hiddenArgument.size()));
    return arguments.contains(hidden, Qt::CaseSensitive);
}

LaunchOptions::Decision LaunchOptions::decide(std::string_view languageCode, bool rightToLeft,
                                              const QStringList& arguments,
                                              const AppSettings& settings, bool trayIconShown,
                                              bool trayMayComeLater) {
    Decision out;
    out.logLines.push_back("launch: language " + std::string(languageCode) + ", layout " +
                           (rightToLeft ? "right-to-left" : "left-to-right"));
    // An ordinary start ends here with the window shown and only the language line.
    if (!settings.startHidden() || !launchedAtLogin(arguments)) return out;
    if (!trayIconShown && trayMayComeLater) {
        out.awaitsTray = true;
        return out;
    }
    // awaitsTray is not copied, since settle() leaves it false.
    Decision rest = settle(trayIconShown);
    out.logLines.insert(out.logLines.end(), rest.logLines.begin(), rest.logLines.end());
    out.hide = rest.hide;
    return out;
}

LaunchOptions::Decision LaunchOptions::settle(bool trayIconShown) {
    // Hidden with no icon, the application could be neither reached nor quit.
    if (!trayIconShown) return {{"launch: started at login — no tray icon, window shown"}, false};
    return {{"launch: started at login — window hidden"}, true};
}

LaunchOptions::Decision LaunchOptions::launch(data::AppLog& log, std::string_view languageCode,
                                              bool rightToLeft, const QStringList& arguments,
                                              const AppSettings& settings, bool trayIconShown,
                                              bool trayMayComeLater) {
    auto decision =
        decide(languageCode, rightToLeft, arguments, settings, trayIconShown, trayMayComeLater);
    // Written in order: the language line, then the outcome if it is already known.
    for (const auto& line : decision.logLines) log.write(line);
    return decision;
}

LaunchOptions::Decision LaunchOptions::settle(data::AppLog& log, bool trayIconShown) {
    auto decision = settle(trayIconShown);
    for (const auto& line : decision.logLines) log.write(line);
    return decision;
}

}  // namespace nimbra::app
