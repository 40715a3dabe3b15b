#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Qt/Clock.hpp"
#include "Shared/Qt/WidgetShare.hpp"

namespace nimbra::app {

class AppServices;

// The application's side of the widgets: keeps the snapshot, the location list and the DNS list
// in the group folder in step with the state object, and carries out the command the widget
// leaves there. A burst of changes is published once, 500 ms after its last change; a command is
// taken as soon as the folder changes, and at the latest by the 2 s poll. Main thread; made by
// the application's entry once the state object exists, and kept for the rest of the run.
class WidgetBridge final : public QObject {
    Q_OBJECT

public:
    // The parts of the application state the widgets show and drive.
    struct Parts {
        vpn::VpnManager& vpn;
        RootState& root;
        Session& session;
        AccountStore& account;
        TunnelHealth& health;
        ConnectionController& connection;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.vpn(), s.root, s.session, s.account, s.health, s.connection};
        }
    };

    static constexpr core::Clock::Duration quietPeriod = std::chrono::milliseconds(500);
    static constexpr core::Clock::Duration pollPeriod = std::chrono::seconds(2);

    // Subscribes, watches and starts the poll; publishes nothing until the first change.
    // `showApp` brings the main window forward (a command that needs the user to sign in).
    WidgetBridge(Parts parts, AppServices& services, shared::WidgetShare share,
                 std::function<void()> showApp, QObject* parent = nullptr);
    ~WidgetBridge() override;
    WidgetBridge(const WidgetBridge&) = delete;
    WidgetBridge& operator=(const WidgetBridge&) = delete;

    // Something the widgets show may have changed unseen (the bridge was made late): publishes
    // after the quiet period like any other change, and only a difference.
    void noteSettingsChanged();

    // Writes the snapshot and both lists; emits widgetsChanged() when one of them changed.
    void publish();
    // Takes the waiting command, if any, and carries it out as the phase allows.
    void handlePendingCommand();

    // One entry per resolver of the catalogue, in its order.
    static std::vector<shared::WidgetShare::Dns> dnsList();
    // "Google · DoH".
    static std::string dnsTitle(const data::DnsResolverSpec& resolver);

signals:
    // Something the widgets show was stored: the widget process redraws from the folder.
    void widgetsChanged();

private:
    void changeArrived();
    void schedulePoll();
    void watchFolder();
    shared::WidgetShare::Snapshot snapshot(const Parts& app) const;
    std::vector<shared::WidgetShare::Location> locations(const Parts& app) const;
    void carryOut(const Parts& app, const shared::WidgetShare::Command& command);
    void apply(const Parts& app, const shared::WidgetShare::Command& command);
    // The selectable server a command's location names (absent inside: Automatic); absent when
    // it names none, which is logged.
    std::optional<std::optional<std::string>> offeredLocation(const Parts& app,
                                                              const std::string& location);
    void log(const std::string& line) const;

    Parts parts_;
    // The parts go together; a bridge that outlives them does nothing.
    QPointer<RootState> alive_;
    AppServices& services_;
    shared::WidgetShare share_;
    std::function<void()> showApp_;
    core::Clock& clock_;
    std::optional<core::Clock::TimerId> quietTimer_;
    std::optional<core::Clock::TimerId> pollTimer_;
    QFileSystemWatcher watcher_;
};

}  // namespace nimbra::app
