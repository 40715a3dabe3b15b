/*
 * Builds the tray menu as plain data and carries out the row the user picks. Signals from the
 * phase, the account, the tunnel and the update gate lead to update(), which takes a fresh
 * ShellState, runs it through menuRows() and announces the rows only when they differ. rowsValue()
 * hands the shown rows to the view, and trigger() comes back with a row's id. Connecting goes
 * straight to the connection controller, while opening the window, the settings and quitting leave
 * as signals.
 */
#include "App/UI/ShellMenu.hpp"

#include <algorithm>

#include <QVariantMap>

#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/UpdateGate.hpp"

namespace nimbra::app {

std::vector<MenuRow> menuRows(const ShellState& shell, const std::string& serverText,
                              const data::LocalizationProvider& texts) {
    // Outside the main phase the server line, its separator and the connect row stay in the list
    // but hidden: nine rows are built and six are shown.
    const bool main = shell.phase == RootState::Phase::Main;
    const auto connection = connectionCommand(shell);
    const auto serverLine = data::formatLocalized(
        texts.string("menu_server_line"), texts.fallbackString("menu_server_line"), {serverText});
    // trigger() compares these ids by text, so renaming an action row here needs the same change
    // there.
    return {
        {"status", MenuRow::Kind::Text, texts.string(statusKey(shell)), true, false},
        {"server", MenuRow::Kind::Text, serverLine, main, false},
        {"separator-1", MenuRow::Kind::Separator, {}, main, false},
        {"connect", MenuRow::Kind::Action, texts.string(connection.titleKey), main,
         connection.enabled},
        {"separator-2", MenuRow::Kind::Separator, {}, true, false},
        {"open", MenuRow::Kind::Action, texts.string("menu_open_app"), true, true},
        {"settings", MenuRow::Kind::Action, texts.string("menu_settings"), true, true},
        {"separator-3", MenuRow::Kind::Separator, {}, true, false},
        {"quit", MenuRow::Kind::Action, texts.string("menu_quit"), true, true},
    };
}

ShellMenu::ShellMenu(Parts parts, const data::UpdateGate& gate, QObject* parent)
    : QObject(parent), parts_(parts), gate_(gate) {
    auto& vpn = parts_.vpn;
    // accountChanged covers the server choice, the subscription and the language.
    connect(&parts_.root, &RootState::phaseChanged, this, &ShellMenu::update);
    for (const auto signal : {&AccountStore::accountChanged, &AccountStore::subscriptionDataChanged,
                              &AccountStore::selectedServerIdChanged})
        connect(&parts_.account, signal, this, &ShellMenu::update);
    connect(&parts_.health, &TunnelHealth::connectionVerifyingChanged, this, &ShellMenu::update);
    for (const auto signal : {&vpn::VpnManager::stateChanged, &vpn::VpnManager::activityChanged,
                              &vpn::VpnManager::statusChanged})
        connect(&vpn, signal, this, &ShellMenu::update);
    connect(&gate, &data::UpdateGate::requiredChanged, this, &ShellMenu::update);
    // Emitted on every state change, even between two states that are both not Connected; the
    // receiver reads connected() for the answer.
    connect(&vpn, &vpn::VpnManager::stateChanged, this, &ShellMenu::connectedChanged);
    // Fills the rows at once, so a reader does not find them empty until the first signal.
    update();
}

void ShellMenu::update() {
    auto rows = menuRows(ShellState::of(parts_.vpn, parts_.root, parts_.health, gate_),
                         serverText(parts_.account.selectedServerId(),
                                    parts_.account.subscriptionData(), parts_.texts),
                         parts_.texts);
    // One change can arrive through several signals; comparing whole rows keeps the repeats from
    // redrawing the menu.
    if (rows == rows_) return;
    rows_ = std::move(rows);
    emit rowsChanged();
}

bool ShellMenu::connected() const {
    return parts_.vpn.connectionState() == vpn::Connection::State::Connected;
}

QVariantList ShellMenu::rowsValue() const {
    QVariantList out;
    for (const auto& row : rows_) {
        if (!row.shown) continue;
        const char* kind = row.kind == MenuRow::Kind::Action      ? "action"
                           : row.kind == MenuRow::Kind::Separator ? "separator"
                                                                  : "text";
        out.push_back(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(row.id)},
            {QStringLiteral("kind"), QString::fromLatin1(kind)},
            {QStringLiteral("title"), QString::fromStdString(row.title)},
            {QStringLiteral("enabled"), row.enabled},
        });
    }
    return out;
}

void ShellMenu::trigger(const QString& id) {
    // Decided afresh: a click may race a change the menu has not redrawn for.
    update();
    const auto key = id.toStdString();
    const auto row =
        std::find_if(rows_.begin(), rows_.end(), [&](const MenuRow& r) { return r.id == key; });
    if (row == rows_.end() || !row->shown || !row->enabled || row->kind != MenuRow::Kind::Action)
        return;
    // The command comes from the state at this moment, not from the title that was clicked. A new
    // action row needs its own branch here, or clicking it does nothing.
    if (key == "connect")
        runConnectionCommand(
            parts_.connection,
            connectionCommand(ShellState::of(parts_.vpn, parts_.root, parts_.health, gate_)));
    else if (key == "open")
        emit openMainWindow();
    else if (key == "settings")
        emit openSettings();
    else if (key == "quit")
        emit quit();
}

}  // namespace nimbra::app
