#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/RootState.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/VPN/Connection.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::data {
class UpdateGate;
}

namespace nimbra::app {

// What the shell's commands and tray menu are decided from, taken from the state object at one
// moment; the rules below are plain functions of it.
struct ShellState {
    RootState::Phase phase = RootState::Phase::CheckingSession;
    vpn::Connection::State state = vpn::Connection::State::Disconnected;
    bool isActive = false;
    bool isStopping = false;
    bool switching = false;
    bool verifying = false;
    // The running version may not be used: nothing may start a tunnel, stopping one stays open.
    bool updateRequired = false;

    static ShellState of(const vpn::VpnManager& vpn, const RootState& root,
                         const TunnelHealth& health, const data::UpdateGate& gate);
};

// The connect-or-disconnect command (Ctrl+K, the tray's row).
struct ConnectionCommand {
    std::string_view titleKey;
    // The command stops the tunnel; else it starts one.
    bool disconnects = false;
    bool enabled = false;
};
ConnectionCommand connectionCommand(const ShellState& shell);
// Reconnect (Ctrl+Shift+R) restarts the tunnel: only while connected, never while an update is
// required.
bool reconnectEnabled(const ShellState& shell);
// The section commands and the help item act only in the main phase.
bool navigationEnabled(const ShellState& shell);
// The key of the tray menu's status line: a switch first, then verification, then the state.
std::string_view statusKey(const ShellState& shell);
// The selected server's name when the subscription offers it; else the automatic choice's text.
std::string serverText(const std::optional<std::string>& selectedId,
                       const std::optional<data::SubscriptionResponse>& subscription,
                       const data::LocalizationProvider& texts);

// The menu commands of the main window: connection and navigation, their titles and enabling
// following the state object and the update gate. Opening the window is the shell's: the
// commands ask for it through openMainWindow() before they move the navigation.
class ShellCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY commandsChanged)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY commandsChanged)
    Q_PROPERTY(bool reconnectEnabled READ reconnectEnabled NOTIFY commandsChanged)
    Q_PROPERTY(bool navigationEnabled READ navigationEnabled NOTIFY commandsChanged)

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

    ShellCommands(Parts parts, MainNavigation& navigation, const data::UpdateGate& gate,
                  QObject* parent = nullptr);

    ShellState state() const;
    QString connectTitle() const;
    bool connectEnabled() const;
    bool reconnectEnabled() const;
    bool navigationEnabled() const;

    // Each does nothing while its command is disabled.
    Q_INVOKABLE void toggleConnection();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void showSection(nimbra::app::MainNavigation::SidebarItem item);
    Q_INVOKABLE void showHelp();
    // The application menu's Settings item; always available.
    Q_INVOKABLE void showSettings();

signals:
    // Any title or enabling may have changed.
    void commandsChanged();
    void openMainWindow();
    void openSettings();

private:
    Parts parts_;
    MainNavigation& navigation_;
    const data::UpdateGate& gate_;
};

// Starts or stops the tunnel as the command says; shared by the menu commands and the tray.
void runConnectionCommand(ConnectionController& connection, const ConnectionCommand& command);

}  // namespace nimbra::app
