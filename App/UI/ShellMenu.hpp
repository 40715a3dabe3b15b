#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/RootState.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

// One row of the tray menu.
struct MenuRow {
    enum class Kind { Text, Separator, Action };

    // "status", "server", "connect", "open", "settings", "quit"; separators "separator-1" … "-3".
    std::string id;
    Kind kind = Kind::Text;
    std::string title;
    bool shown = true;
    bool enabled = false;

    bool operator==(const MenuRow&) const = default;
};

// Every row of the tray menu in order, hidden ones included, for the state and the server text.
std::vector<MenuRow> menuRows(const ShellState& shell, const std::string& serverText,
                              const data::LocalizationProvider& texts);

// The tray menu: its rows follow the state object, and trigger() carries out a row's action.
// Opening the window, the settings and quitting belong to the shell, which connects the signals.
class ShellMenu : public QObject {
    Q_OBJECT
    // The shown rows in order, each {id, kind ("text", "separator", "action"), title, enabled}.
    Q_PROPERTY(QVariantList rows READ rowsValue NOTIFY rowsChanged)
    // Whether the tunnel is connected: the tray shows the "on" icon.
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        vpn::VpnManager& vpn;
        RootState& root;
        AccountStore& account;
        TunnelHealth& health;
        ConnectionController& connection;
        const data::LocalizationProvider& texts;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.vpn(), s.root, s.account, s.health, s.connection, s.texts()};
        }
    };

    ShellMenu(Parts parts, const data::UpdateGate& gate, QObject* parent = nullptr);

    // Every row, hidden ones included.
    const std::vector<MenuRow>& rows() const { return rows_; }
    QVariantList rowsValue() const;
    bool connected() const;

    // A row that is hidden, disabled or not an action does nothing.
    Q_INVOKABLE void trigger(const QString& id);

signals:
    void rowsChanged();
    void connectedChanged();
    void openMainWindow();
    void openSettings();
    void quit();

private:
    void update();

    Parts parts_;
    const data::UpdateGate& gate_;
    std::vector<MenuRow> rows_;
};

}  // namespace nimbra::app
