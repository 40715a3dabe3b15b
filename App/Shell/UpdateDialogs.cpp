/*
 * Turns the engine's signals into the state of a single dialog and passes the user's choice back
 * to the engine. Each signal goes through present, which replaces all fields together before it
 * emits changed, so no text of an earlier dialog is left over. An empty kind means that no dialog
 * is open.
 */
#include "App/Shell/UpdateDialogs.hpp"

#include "App/State/Texts.hpp"
#include "App/Update/UpdateEngine.hpp"

namespace nimbra::shell {

namespace {

using Code = update::UpdateEngine::Code;
using Choice = update::UpdateEngine::Choice;

}  // namespace

UpdateDialogs::UpdateDialogs(update::UpdateEngine& engine, const data::LocalizationProvider& texts,
                             QObject* parent)
    : QObject(parent), engine_(engine), texts_(texts) {
    connect(&engine, &update::UpdateEngine::updateAvailable, this,
            [this](const QString& version, const QString& notes) {
                present(QStringLiteral("available"), version, notes);
                // Emitted after present, so listeners already find the new version and notes.
                emit offerShown();
            });
    connect(&engine, &update::UpdateEngine::noUpdateFound, this,
            [this] { present(QStringLiteral("none")); });
    connect(&engine, &update::UpdateEngine::checkFailed, this,
            [this](int code) { present(QStringLiteral("error"), {}, {}, code); });
}

std::string_view UpdateDialogs::errorKey(int code) {
    switch (static_cast<Code>(code)) {
        case Code::feedUnreachable:
        case Code::feedUnreadable:
        case Code::feedRefused:
            return "updater_error_feed";
        case Code::downloadFailed:
            return "updater_error_download";
        case Code::packageRefused:
            return "updater_error_package";
        case Code::installFailed:
            return "updater_error_install";
        case Code::busy:
            return "updater_error_busy";
        // Not a failure; it shares the general text with codes outside the enumeration.
        case Code::noUpdate:
            break;
    }
    return "err_unknown";
}

// Looked up on each read and not stored, so it follows the language texts_ has at that moment.
QString UpdateDialogs::message() const {
    return kind_ == QLatin1String("error") ? app::qText(texts_, errorKey(code_)) : QString();
}

void UpdateDialogs::answer(const QString& choice) {
    // Copied because present clears kind_, while the choice below still depends on it. With no
    // dialog open the answer is ignored, so a second click cannot reach the engine.
    const QString kind = kind_;
    if (kind.isEmpty()) return;
    // Closed first: the engine may report the installation's failure at once.
    present({});
    if (kind != QLatin1String("available")) return;
    if (choice == QLatin1String("install"))
        engine_.choose(Choice::install);
    else if (choice == QLatin1String("skip"))
        engine_.choose(Choice::skip);
    else
        engine_.choose(Choice::later);
}

void UpdateDialogs::present(QString kind, QString version, QString notes, int code) {
    kind_ = std::move(kind);
    version_ = std::move(version);
    notes_ = std::move(notes);
    code_ = code;
    emit changed();
}

}  // namespace nimbra::shell
