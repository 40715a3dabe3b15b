// The tray menu's rows and the menu commands: their rules as tables, then the real state object
// driven through them against the local service and a scripted daemon.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Models/TextFormat.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/UI/ShellMenu.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::app::test {
namespace {

// The phases other than Main, which the menu rules must treat alike.
const std::vector<Phase> otherPhases{Phase::CheckingSession, Phase::SessionError, Phase::Onboarding,
                                     Phase::Auth, Phase::LoggingOut};

// A state as the connection manager reports it (no tunnel held for the subscription).
ShellState shell(Phase phase, State state, bool switching = false, bool verifying = false,
                 bool updateRequired = false) {
    // Disconnecting is split by the switching flag: during a switch it counts as active, otherwise
    // as stopping, so the two are never true together. For example, Disconnecting with switching
    // gives isActive true and isStopping false, and the command still offers to disconnect.
    return ShellState{
        .phase = phase,
        .state = state,
        .isActive = state == State::Connected || state == State::Connecting ||
                    (state == State::Disconnecting && switching),
        .isStopping = state == State::Disconnecting && !switching,
        .switching = switching,
        .verifying = verifying,
        .updateRequired = updateRequired,
    };
}

// Checks the command's title, whether it is enabled, and the reconnect rule on the same state, so
// that the three cannot drift apart.
TEST(ShellRulesTest, TheConnectionCommandFollowsPhaseStateAndUpdateGate) {
    struct Case {
        ShellState shell;
        std::string_view title;
        bool enabled;
        bool reconnect;
    };
    const std::vector<Case> cases{
        {shell(Phase::Main, State::Disconnected), "btn_connect", true, false},
        {shell(Phase::Main, State::Failed), "btn_connect", true, false},
        {shell(Phase::Main, State::Connecting), "btn_disconnect", true, false},
        {shell(Phase::Main, State::Connected), "btn_disconnect", true, true},
        // Stopping: nothing to do until it has stopped.
        {shell(Phase::Main, State::Disconnecting), "btn_connect", false, false},
        // A server switch passes through disconnecting while still active.
        {shell(Phase::Main, State::Disconnecting, true), "btn_disconnect", true, false},
        // An update required: nothing may start a tunnel, a running one can still be stopped.
        {shell(Phase::Main, State::Disconnected, false, false, true), "btn_connect", false, false},
        {shell(Phase::Main, State::Failed, false, false, true), "btn_connect", false, false},
        {shell(Phase::Main, State::Connecting, false, false, true), "btn_disconnect", true, false},
        {shell(Phase::Main, State::Connected, false, false, true), "btn_disconnect", true, false},
    };
    for (const auto& c : cases) {
        // The same connection state appears with and without the update gate, so the trace names
        // both.
        SCOPED_TRACE(std::string(statusKey(c.shell)) + (c.shell.updateRequired ? " gated" : ""));
        const auto command = connectionCommand(c.shell);
        EXPECT_EQ(command.titleKey, c.title);
        // The flag that decides what the command does must agree with the title the user reads.
        EXPECT_EQ(command.disconnects, c.title == "btn_disconnect");
        EXPECT_EQ(command.enabled, c.enabled);
        EXPECT_EQ(reconnectEnabled(c.shell), c.reconnect);
        // Holds for the gated cases too: a required update blocks starting a tunnel, not moving
        // between sections.
        EXPECT_TRUE(navigationEnabled(c.shell));
    }
    for (const auto phase : otherPhases) {
        // Connected is tried as well as Disconnected, since outside the main phase the command may
        // not even stop a running tunnel.
        for (const auto state : {State::Disconnected, State::Connected}) {
            SCOPED_TRACE(static_cast<int>(phase));
            const auto s = shell(phase, state);
            EXPECT_FALSE(connectionCommand(s).enabled);
            EXPECT_FALSE(navigationEnabled(s));
        }
    }
}

// The order of the checks is what matters here: switching comes first whatever the phase or state,
// then verification if connected, then the plain state. Connected with both flags set therefore
// reads as switching, and so does a failed state in the Auth phase.
TEST(ShellRulesTest, TheStatusLinePutsASwitchFirstThenVerification) {
    struct Case {
        ShellState shell;
        std::string_view key;
    };
    const std::vector<Case> cases{
        {shell(Phase::Main, State::Connected), "status_connected"},
        {shell(Phase::Main, State::Failed), "status_failed"},
        {shell(Phase::Main, State::Disconnected), "status_disconnected"},
        {shell(Phase::Main, State::Connecting), "status_connecting"},
        {shell(Phase::Main, State::Disconnecting), "status_disconnecting"},
        {shell(Phase::Main, State::Connected, false, true), "status_verifying"},
        // Verification counts only while connected.
        {shell(Phase::Main, State::Connecting, false, true), "status_connecting"},
        {shell(Phase::Main, State::Disconnected, true), "status_switching"},
        {shell(Phase::Main, State::Connected, true, true), "status_switching"},
        {shell(Phase::Auth, State::Failed, true), "status_switching"},
    };
    for (const auto& c : cases) EXPECT_EQ(statusKey(c.shell), c.key);
}

TEST(ShellRulesTest, OutsideTheMainPhaseTheMenuKeepsOnlyStatusOpenSettingsAndQuit) {
    // The ids in menu order. Other code triggers rows by these names, so they are fixed like the
    // order.
    const std::vector<std::string> all{"status",   "server",      "separator-1",
                                       "connect",  "separator-2", "open",
                                       "settings", "separator-3", "quit"};
    // The first separator goes together with the server and connect rows; if it stayed, two
    // separators would stand next to each other.
    const std::vector<std::string> outside{"status",   "separator-2", "open",
                                           "settings", "separator-3", "quit"};
    // Hidden rows stay in the list with their flag cleared, so the visible menu has to be filtered
    // out of it.
    const auto shownIds = [](const std::vector<MenuRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows)
            if (row.shown) out.push_back(row.id);
        return out;
    };
    const data::TableLocalization texts("en", {}, {{"status_connected", "Connected"}});
    EXPECT_EQ(shownIds(menuRows(shell(Phase::Main, State::Disconnected), "x", texts)), all);
    for (const auto phase : otherPhases) {
        SCOPED_TRACE(static_cast<int>(phase));
        const auto rows = menuRows(shell(phase, State::Connected), "x", texts);
        EXPECT_EQ(shownIds(rows), outside);
        // The status row stays first and keeps following the connection state even outside the
        // main phase.
        EXPECT_EQ(rows.front().title, "Connected");
    }
}

// Runs the menu and the commands on a real state object, with helpers that find a row by its id
// and build the expected server line.
class ShellMenuTest : public ConnectFixture {
protected:
    // The local service's version rule would require an update of a development build: the gate
    // is moved by the tests alone.
    AppState& ready() {
        // The hook has to be set before the state is built, so it is passed on to the base
        // fixture's own ready.
        AppState::Hooks hooks;
        hooks.evaluateUpdateGate = [] {};
        return ConnectFixture::ready(std::move(hooks));
    }

    // Finds hidden rows too, which lets a test check that a row exists but is not shown. The id
    // must be that of a row in the list.
    static const MenuRow& row(const ShellMenu& menu, std::string_view id) {
        const auto& rows = menu.rows();
        return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
    }

    // Fills the same localized pattern as the menu is expected to use, so the tests do not depend
    // on its wording.
    std::string serverLine(const std::string& server) const {
        return *data::formatText(text("menu_server_line"), {server});
    }
};

// One pass through a whole session: the server line, connecting, disconnecting, then the rows that
// only send a signal. The order matters, since each part starts from the state the last one left.
TEST_F(ShellMenuTest, RowsFollowTheStateObjectAndTheRowsCarryOutTheirActions) {
    auto& vm = ready();
    ShellMenu menu(ShellMenu::Parts::from(vm), services.updateGate);
    QSignalSpy changes(&menu, &ShellMenu::rowsChanged);
    EXPECT_EQ(row(menu, "status").title, text("status_disconnected"));
    EXPECT_EQ(row(menu, "server").title, serverLine(text("server_auto")));
    EXPECT_EQ(row(menu, "connect").title, text("btn_connect"));
    EXPECT_TRUE(row(menu, "connect").enabled);
    // All nine rows are visible in the main phase.
    EXPECT_EQ(menu.rowsValue().size(), 9);

    // The server line names the chosen server while the subscription offers it.
    const auto& offered = vm.account.subscriptionData()->servers.at(0);
    vm.connection.selectServer(offered.id);
    EXPECT_EQ(row(menu, "server").title, serverLine(offered.displayName(services.localization)));
    // The id is still stored as the choice, but the line falls back to automatic because the
    // subscription does not list it.
    vm.connection.selectServer("no-longer-offered");
    EXPECT_EQ(row(menu, "server").title, serverLine(text("server_auto")));
    // Clears the unknown choice, so the connection below is made with no server chosen.
    vm.connection.selectServer(std::nullopt);
    // A lower bound only: how many updates one selection causes is not part of the rule.
    EXPECT_GE(changes.count(), 2);

    QSignalSpy icon(&menu, &ShellMenu::connectedChanged);
    // The same row id connects here and disconnects further down; what it does follows the state
    // at the time of the click.
    menu.trigger("connect");
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    EXPECT_EQ(daemon->count("connect"), 1u);
    EXPECT_EQ(row(menu, "connect").title, text("btn_disconnect"));
    EXPECT_TRUE(menu.connected());
    EXPECT_GE(icon.count(), 1);
    // Verification may still be running once the tunnel is up, so either text is right at this
    // moment.
    const auto status = row(menu, "status").title;
    EXPECT_TRUE(status == text("status_connected") || status == text("status_verifying")) << status;

    menu.trigger("connect");
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    EXPECT_EQ(row(menu, "status").title, text("status_disconnected"));
    EXPECT_EQ(row(menu, "connect").title, text("btn_connect"));

    QSignalSpy opens(&menu, &ShellMenu::openMainWindow);
    QSignalSpy settingsOpens(&menu, &ShellMenu::openSettings);
    QSignalSpy quits(&menu, &ShellMenu::quit);
    // Rows that only inform or separate, and ids that name no row, must be ignored without a
    // signal.
    for (const auto* id : {"status", "server", "separator-2", "unknown"}) menu.trigger(id);
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    EXPECT_EQ(opens.count() + settingsOpens.count() + quits.count(), 0);
    menu.trigger("open");
    menu.trigger("settings");
    // Quitting is only a signal from the menu; carrying it out is left to whoever listens.
    menu.trigger("quit");
    EXPECT_EQ(opens.count(), 1);
    EXPECT_EQ(settingsOpens.count(), 1);
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(ShellMenuTest, WhileAnUpdateIsRequiredOnlyDisconnectStaysOpen) {
    auto& vm = ready();
    // The menu and the commands share the state object and the gate, so one demand for an update
    // must reach both.
    MainNavigation navigation(clock);
    ShellMenu menu(ShellMenu::Parts::from(vm), services.updateGate);
    ShellCommands commands(ShellCommands::Parts::from(vm), navigation, services.updateGate);
    // The tunnel has to be up before the update is demanded, because nothing can start one
    // afterwards.
    await(vm.connection.connect());
    ASSERT_EQ(vm.vpn().connectionState(), State::Connected);
    EXPECT_TRUE(commands.reconnectEnabled());

    QSignalSpy commandChanges(&commands, &ShellCommands::commandsChanged);
    services.updateGate.demandUpdate();
    ASSERT_TRUE(services.updateGate.required());
    EXPECT_GE(commandChanges.count(), 1);
    // Reconnecting would start a tunnel again, so it is refused, while the connect command stays
    // enabled because it now disconnects.
    EXPECT_FALSE(commands.reconnectEnabled());
    EXPECT_TRUE(commands.connectEnabled());
    EXPECT_EQ(commands.connectTitle(), QString::fromStdString(text("btn_disconnect")));
    EXPECT_TRUE(row(menu, "connect").enabled);

    // Must do nothing. If it ran, the daemon would see a second connect, which the count after the
    // disconnect would show.
    commands.reconnect();
    commands.toggleConnection();
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    EXPECT_EQ(daemon->count("connect"), 1u) << "reconnected";

    EXPECT_EQ(row(menu, "connect").title, text("btn_connect"));
    // Once the tunnel is down the same row offers to connect, which the gate forbids, so it turns
    // disabled without any further change to the gate.
    EXPECT_FALSE(row(menu, "connect").enabled);
    EXPECT_FALSE(commands.connectEnabled());
    // Both entry points are called although they are disabled: the refusal must lie in the action
    // itself, not only in how the row is drawn.
    menu.trigger("connect");
    commands.toggleConnection();
    // Gives a connect begun by mistake time to reach the daemon before the count is read.
    advanceQuietly(3s);
    EXPECT_EQ(daemon->count("connect"), 1u);
    EXPECT_EQ(vm.vpn().connectionState(), State::Disconnected);
}

TEST_F(ShellMenuTest, SectionCommandsOpenTheWindowOnlyInTheMainPhase) {
    auto& vm = ready();
    MainNavigation navigation(clock);
    ShellCommands commands(ShellCommands::Parts::from(vm), navigation, services.updateGate);
    ShellMenu menu(ShellMenu::Parts::from(vm), services.updateGate);
    QSignalSpy opens(&commands, &ShellCommands::openMainWindow);

    // Puts a screen on the path first, so that the command has to clear it and not only change the
    // section.
    navigation.show(ProfileScreen::Topup);
    clock.advance(50ms);
    commands.showSection(SidebarItem::History);
    EXPECT_EQ(opens.count(), 1);
    EXPECT_EQ(navigation.selection(), SidebarItem::History);
    EXPECT_TRUE(navigation.path().empty());
    // Help is the Support section by another name: it opens the window too, so the count goes from
    // 1 to 2.
    commands.showHelp();
    EXPECT_EQ(opens.count(), 2);
    EXPECT_EQ(navigation.selection(), SidebarItem::Support);

    vm.sessionController.logout(false);
    // The logout runs on after the call returns, so the checks wait for the phase to change.
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    EXPECT_FALSE(commands.navigationEnabled());
    EXPECT_FALSE(commands.connectEnabled());
    commands.showSection(SidebarItem::Home);
    commands.showHelp();
    commands.toggleConnection();
    EXPECT_EQ(opens.count(), 2);
    // Still Support from the help command above; had the Home command been carried out, it would
    // show here.
    EXPECT_EQ(navigation.selection(), SidebarItem::Support);
    // Nine rows less server, connect and their separator. The list handed to the interface leaves
    // hidden rows out, while the lookup below still finds them.
    EXPECT_EQ(menu.rowsValue().size(), 6);
    EXPECT_FALSE(row(menu, "connect").shown);
    advanceQuietly(2s);
    // No connection was made in this test at all, so the expected count is zero and not one.
    EXPECT_EQ(daemon->count("connect"), 0u);
}

}  // namespace
}  // namespace nimbra::app::test
