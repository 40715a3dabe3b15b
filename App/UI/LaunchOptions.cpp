#include "App/UI/LaunchOptions.hpp"

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::app {

bool LaunchOptions::launchedAtLogin(const QStringList& arguments) {
    const auto hidden =
        QString::fromLatin1(hiddenArgument.data(), qsizetype(hiddenArgument.size()));
    return arguments.contains(hidden, Qt::CaseSensitive);
}

bool LaunchOptions::startHiddenAllowed(const data::KeyValueStore& settings) {
    if (settings.boolean(startHiddenKey).value_or(true)) return true;
    // The settings file reads numbers leniently as booleans; a number 0 is not a stored false.
    const auto text = settings.string(startHiddenKey);
    return text && *text != "false";
}

LaunchOptions::Decision LaunchOptions::decide(std::string_view languageCode, bool rightToLeft,
                                              const QStringList& arguments,
                                              const data::KeyValueStore& settings) {
    Decision out;
    out.logLines.push_back("launch: language " + std::string(languageCode) + ", layout " +
                           (rightToLeft ? "right-to-left" : "left-to-right"));
    if (!startHiddenAllowed(settings) || !launchedAtLogin(arguments)) return out;
    out.logLines.emplace_back("launch: started at login — window hidden");
    out.hide = true;
    return out;
}

bool LaunchOptions::launch(data::AppLog& log, std::string_view languageCode, bool rightToLeft,
                           const QStringList& arguments, const data::KeyValueStore& settings) {
    const auto decision = decide(languageCode, rightToLeft, arguments, settings);
    for (const auto& line : decision.logLines) log.write(line);
    return decision.hide;
}

}  // namespace nimbra::app
