/*
 * Works out the titles, enabled flags and status keys of the shell's commands and runs the
 * commands. Each query takes a fresh ShellState snapshot and passes it to free functions that hold
 * the rules, so nothing is cached and a command is judged by the state at the moment it runs. The
 * constructor joins the phase, account, tunnel and update signals into commandsChanged(), after
 * which listeners read the values again.
 */
#include "App/UI/ShellCommands.hpp"

#include "App/Data/UpdateGate.hpp"

namespace nimbra::app {

using Phase = RootState::Phase;
using State = vpn::Connection::State;

ShellState ShellState::of(const vpn::VpnManager& vpn, const RootState& root,
                          const TunnelHealth& health, const data::UpdateGate& gate) {
    return ShellState{
        .phase = root.phase(),
        .state = vpn.connectionState(),
        .isActive = vpn.isActive(),
        .isStopping = vpn.isStopping(),
        .switching = vpn.switching(),
        .verifying = health.connectionVerifying(),
        .updateRequired = gate.required(),
    };
}

ConnectionCommand connectionCommand(const ShellState& shell) {
    const bool usable = shell.phase == Phase::Main && !shell.isStopping;
    // Disconnecting ignores a required update, so a running tunnel can still be stopped;
    // connecting does not. In the main phase with an update required, an active tunnel gives an
    // enabled "btn_disconnect" and an inactive one a disabled "btn_connect".
    if (shell.isActive) return {"btn_disconnect", true, usable};
    return {"btn_connect", false, usable && !shell.updateRequired};
}

bool reconnectEnabled(const ShellState& shell) {
    return shell.state == State::Connected && !shell.updateRequired;
}

bool navigationEnabled(const ShellState& shell) {
    return shell.phase == Phase::Main;
}

std::string_view statusKey(const ShellState& shell) {
    // Switching outranks the tunnel's own state: a disconnect in the middle of a switch still
    // reads "status_switching".
    if (shell.switching) return "status_switching";
    // Verifying counts only on a connected tunnel; in another state the flag is passed over and
    // the state's own key is used.
    if (shell.verifying && shell.state == State::Connected) return "status_verifying";
    switch (shell.state) {
        case State::Connected:
            return "status_connected";
        case State::Failed:
            return "status_failed";
        case State::Disconnected:
            return "status_disconnected";
        case State::Connecting:
            return "status_connecting";
        case State::Disconnecting:
            return "status_disconnecting";
    }
    return "status_disconnected";
}

std::string serverText(const std::optional<std::string>& selectedId,
                       const std::optional<data::SubscriptionResponse>& subscription,
                       const data::LocalizationProvider& texts) {
    // A missing selection, a missing subscription and an id not in the list all fall through to
    // the automatic choice's name.
    if (selectedId && subscription)
        for (const auto& server : subscription->servers)
            if (server.id == *selectedId) return server.displayName(texts);
    return texts.string("server_auto");
}

void runConnectionCommand(ConnectionController& connection, const ConnectionCommand& command) {
    // The enabled flag is enforced here too, so a caller may pass a disabled command and nothing
    // happens.
    if (!command.enabled) return;
    if (command.disconnects)
        connection.disconnect();
    else
        connection.startConnect();
}

ShellCommands::ShellCommands(Parts parts, MainNavigation& navigation, const data::UpdateGate& gate,
                             QObject* parent)
    : QObject(parent), parts_(parts), navigation_(navigation), gate_(gate) {
    auto& vpn = parts_.vpn;
    connect(&parts_.root, &RootState::phaseChanged, this, &ShellCommands::commandsChanged);
    connect(&parts_.account, &AccountStore::accountChanged, this, &ShellCommands::commandsChanged);
    connect(&vpn, &vpn::VpnManager::stateChanged, this, &ShellCommands::commandsChanged);
    connect(&vpn, &vpn::VpnManager::activityChanged, this, &ShellCommands::commandsChanged);
    connect(&vpn, &vpn::VpnManager::statusChanged, this, &ShellCommands::commandsChanged);
    connect(&gate, &data::UpdateGate::requiredChanged, this, &ShellCommands::commandsChanged);
}

ShellState ShellCommands::state() const {
    return ShellState::of(parts_.vpn, parts_.root, parts_.health, gate_);
}

QString ShellCommands::connectTitle() const {
    return QString::fromStdString(parts_.texts.string(connectionCommand(state()).titleKey));
}

bool ShellCommands::connectEnabled() const {
    return connectionCommand(state()).enabled;
}

bool ShellCommands::reconnectEnabled() const {
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return app::reconnectEnabled(state());
}

bool ShellCommands::navigationEnabled() const {
    return app::navigationEnabled(state());
}

void ShellCommands::toggleConnection() {
    // The command is built anew rather than taken from the title last shown, so it follows the
    // tunnel's present state.
    runConnectionCommand(parts_.connection, connectionCommand(state()));
}

void ShellCommands::reconnect() {
    if (reconnectEnabled()) parts_.connection.startReconnectTunnel();
}

void ShellCommands::showSection(SidebarItem item) {
    // Outside the main phase nothing happens, not even the opening of the window. Otherwise the
    // window is asked for before the section is selected.
    if (!navigationEnabled()) return;
    emit openMainWindow();
    navigation_.select(item);
}

void ShellCommands::showHelp() {
    showSection(SidebarItem::Support);
}

void ShellCommands::showSettings() {
    // Not tied to the phase, unlike the sections, so the settings can be asked for before sign-in.
    emit openSettings();
}

}  // namespace nimbra::app
