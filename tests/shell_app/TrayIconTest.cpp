// The tray: its menu rebuilt from the shell menu's rows as the state object moves through its
// phases and the tunnel comes up, its actions carried out, its icon and its setting.

#include "App/Shell/TrayIcon.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "App/Design/Palette.hpp"
#include "App/Design/Theme.hpp"
#include "App/UI/ShellMenu.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::app::test {
namespace {

using shell::TrayIcon;

// Builds the application state over a scripted local service and compares the tray's menu with the
// rows it is made from. Actions are looked up by object name, which equals the row's id.
class TrayIconTest : public ConnectFixture {
protected:
    // Made, not yet started: the session check has not begun.
    AppState& unstarted() {
        AppState::Hooks hooks;
        // The local service's version rule would require an update of a development build.
        hooks.evaluateUpdateGate = [] {};
        // Answers true for any name, so the outcome does not depend on the machine the test runs
        // on.
        hooks.resolves = [](const std::string&) { return true; };
        // The replies and the stored session are set up before the state is made. The service
        // reports itself as not running, so the tests begin disconnected, and a connect request
        // succeeds.
        daemon->on(
            "status",
            {FakeDaemon::reply({{"ok", true}, {"running", false}, {"daemon_version", "0.1.18"}})});
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
        storeSession();
        // The hooks are moved in here, so they have to be complete by this point. The fixture
        // keeps the state alive, and the returned reference holds until the model is replaced.
        model = std::make_unique<AppState>(services, daemon, registrar, std::move(hooks));
        core::ManualClock::settle();
        return *model;
    }

    // The menu's entries, in order, as the rows that are shown say.
    static void expectMenuOf(QMenu& menu, const ShellMenu& rows) {
        const QVariantList shown = rows.rowsValue();
        const QList<QAction*> actions = menu.actions();
        // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
        // still runs on.
        ASSERT_EQ(actions.size(), shown.size());
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const QVariantMap row = shown[i].toMap();
            const QAction* action = actions[i];
            SCOPED_TRACE(row["id"].toString().toStdString());
            EXPECT_EQ(action->objectName(), row["id"].toString());
            const QString kind = row["kind"].toString();
            EXPECT_EQ(action->isSeparator(), kind == "separator");
            if (kind == "separator") continue;
            EXPECT_EQ(action->text(), row["title"].toString());
            // Status lines are enabled, to read as text rather than greyed out.
            EXPECT_EQ(action->isEnabled(), kind != "action" || row["enabled"].toBool());
        }
    }

    // Returns null when no entry has the id. Look the action up again after a state change instead
    // of keeping the pointer, since a rebuild of the menu may replace its actions.
    static QAction* action(QMenu& menu, const char* id) {
        for (QAction* a : menu.actions())
            if (a->objectName() == QLatin1String(id)) return a;
        return nullptr;
    }

    static QStringList ids(QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions()) out << a->objectName();
        return out;
    }
};

TEST_F(TrayIconTest, TheMenuFollowsTheRowsThroughThePhasesAndTheConnection) {
    auto& vm = unstarted();
    ShellMenu rows(ShellMenu::Parts::from(vm), services.updateGate);
    TrayIcon tray(rows, services.appSettings);

    ASSERT_EQ(vm.root.phase(), Phase::CheckingSession);
    expectMenuOf(tray.menu(), rows);
    // While the session is being checked there are six entries and neither a connect nor a server
    // entry among them.
    EXPECT_EQ(ids(tray.menu()),
              (QStringList{"status", "separator-2", "open", "settings", "separator-3", "quit"}));
    EXPECT_EQ(action(tray.menu(), "status")->text(),
              QString::fromStdString(text("status_disconnected")));
    EXPECT_FALSE(tray.connectedIcon());

    await(vm.sessionController.bootstrap());
    // With polling stopped, no timed refresh alters the state between the steps that follow.
    vm.refresh.stopPolling();
    ASSERT_EQ(vm.root.phase(), Phase::Main);
    expectMenuOf(tray.menu(), rows);
    // Three more than the six entries during the session check; "connect" and "server" are among
    // the new ones.
    EXPECT_EQ(tray.menu().actions().size(), 9);
    QAction* connect = action(tray.menu(), "connect");
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->text(), QString::fromStdString(text("btn_connect")));
    EXPECT_TRUE(connect->isEnabled());

    // The click is carried out once it has finished; the menu is then rebuilt under it.
    connect->trigger();
    // The click takes effect only while events run, hence the wait. The pointer in connect is not
    // used past this point.
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    EXPECT_EQ(daemon->count("connect"), 1u);
    EXPECT_TRUE(tray.connectedIcon());
    expectMenuOf(tray.menu(), rows);
    // The id stays "connect" while the title turns to disconnecting, so the same lookup finds the
    // entry in both states.
    EXPECT_EQ(action(tray.menu(), "connect")->text(),
              QString::fromStdString(text("btn_disconnect")));

    action(tray.menu(), "connect")->trigger();
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    EXPECT_FALSE(tray.connectedIcon());
    expectMenuOf(tray.menu(), rows);

    QSignalSpy opens(&rows, &ShellMenu::openMainWindow);
    QSignalSpy settingsOpens(&rows, &ShellMenu::openSettings);
    QSignalSpy quits(&rows, &ShellMenu::quit);
    action(tray.menu(), "open")->trigger();
    action(tray.menu(), "settings")->trigger();
    action(tray.menu(), "quit")->trigger();
    // Quit is triggered last, so waiting for its signal also gives the two earlier clicks their
    // turn before they are counted.
    ASSERT_TRUE(pumpUntil([&] { return quits.count() == 1; }));
    EXPECT_EQ(opens.count(), 1);
    EXPECT_EQ(settingsOpens.count(), 1);
}

TEST_F(TrayIconTest, StatusLinesReadAsTextAndDoNothing) {
    auto& vm = unstarted();
    await(vm.sessionController.bootstrap());
    vm.refresh.stopPolling();
    ShellMenu rows(ShellMenu::Parts::from(vm), services.updateGate);
    TrayIcon tray(rows, services.appSettings);
    // Taken after the start-up requests, so any growth would come from the clicks below.
    const auto requests = daemon->requests.size();
    QSignalSpy opens(&rows, &ShellMenu::openMainWindow);
    QSignalSpy settingsOpens(&rows, &ShellMenu::openSettings);
    QSignalSpy quits(&rows, &ShellMenu::quit);
    QSignalSpy changes(&rows, &ShellMenu::rowsChanged);
    for (const char* id : {"status", "server"}) {
        SCOPED_TRACE(id);
        QAction* line = action(tray.menu(), id);
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->text().isEmpty());
        EXPECT_TRUE(line->isEnabled());
        line->trigger();
    }
    // The condition is never true, so events run for the full 100 ms. Clicks are carried out
    // later, and checking at once would pass even if a status line did something.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    // Counts cannot be negative, so a sum of zero means that each of the four is zero.
    EXPECT_EQ(opens.count() + settingsOpens.count() + quits.count() + changes.count(), 0);
    EXPECT_EQ(daemon->requests.size(), requests);
    EXPECT_EQ(vm.vpn().connectionState(), State::Disconnected);
}

TEST_F(TrayIconTest, TheMenuHasTheApplicationsDarkThemeAndType) {
    auto& vm = unstarted();
    ShellMenu rows(ShellMenu::Parts::from(vm), services.updateGate);
    TrayIcon tray(rows, services.appSettings);
    const QPalette palette = tray.menu().palette();
    // Qt keeps separate colours for active and inactive windows, so setting one group alone would
    // leave the menu with system colours in the other.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(palette.color(group, QPalette::Window), design::Palette::card);
        EXPECT_EQ(palette.color(group, QPalette::WindowText), design::Palette::text);
        EXPECT_EQ(palette.color(group, QPalette::Text), design::Palette::text);
        EXPECT_EQ(palette.color(group, QPalette::Highlight), design::Palette::segmentActive);
        EXPECT_EQ(palette.color(group, QPalette::HighlightedText), design::Palette::text);
    }
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), design::Palette::dim);
    EXPECT_EQ(tray.menu().font().family(), design::Theme::fontFamily());
    EXPECT_EQ(tray.menu().font().pixelSize(), design::Theme::bodyPx);

    // Drawn, the menu is the dark card with light text, not the light system menu.
    tray.menu().adjustSize();
    // Renders the menu into an image without opening it, which is why its size is settled first.
    const QImage picture = tray.menu().grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // The sample is taken halfway across and two pixels below the top edge. Lightness runs from 0
    // to 255, so a light background of around 240 would fail the limit of 80.
    const QColor corner = picture.pixelColor(picture.width() / 2, 2);
    EXPECT_LT(corner.lightness(), 80) << corner.name().toStdString();
}

TEST_F(TrayIconTest, TheIconIsInTheTrayWhileTheSettingAllowsIt) {
    auto& vm = unstarted();
    ShellMenu rows(ShellMenu::Parts::from(vm), services.updateGate);
    {
        TrayIcon tray(rows, services.appSettings);
        EXPECT_TRUE(tray.menuBarExtra());
        EXPECT_TRUE(tray.tray().isVisible());
        EXPECT_FALSE(tray.tray().icon().isNull());
        QSignalSpy changes(&tray, &TrayIcon::menuBarExtraChanged);
        tray.setMenuBarExtra(false);
        // Setting the same value again must stay silent: two calls, one change signal.
        tray.setMenuBarExtra(false);
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(settings->boolean(app::keys::menuBarExtraKey), false);
        EXPECT_FALSE(tray.tray().isVisible());
    }
    {
        // The first tray is gone by now, so the hidden icon shows that a new one reads the stored
        // false instead of starting from a default.
        TrayIcon tray(rows, services.appSettings);
        EXPECT_FALSE(tray.tray().isVisible());
        tray.setMenuBarExtra(true);
        EXPECT_TRUE(tray.tray().isVisible());
        // Changed elsewhere, the icon follows at once.
        QSignalSpy changes(&tray, &TrayIcon::menuBarExtraChanged);
        // Set on the settings object, not through the tray. The spy was made after the icon was
        // switched back on, so it counts this change alone, and no events are pumped before the
        // checks.
        services.appSettings.setMenuBarExtra(false);
        EXPECT_FALSE(tray.tray().isVisible());
        EXPECT_EQ(changes.count(), 1);
    }
    // A value that is not a boolean counts as absent.
    settings->setString(app::keys::menuBarExtraKey, "no");
    // The text replaced the false stored just before, so a visible icon shows the fallback is on
    // and the earlier value is not remembered.
    TrayIcon tray(rows, services.appSettings);
    EXPECT_TRUE(tray.tray().isVisible());
}

TEST(TrayIconPictureTest, BothIconsComeInTraySizesAndDiffer) {
    const QIcon on = TrayIcon::iconFor(true);
    const QIcon off = TrayIcon::iconFor(false);
    for (const int side : {16, 22, 24, 32, 44, 48}) {
        SCOPED_TRACE(side);
        // The size has to be listed by the icon itself, because QIcon does not scale a smaller
        // picture up when a larger one is requested.
        EXPECT_TRUE(on.availableSizes().contains(QSize(side, side)));
        const QImage a = on.pixmap(QSize(side, side)).toImage();
        const QImage b = off.pixmap(QSize(side, side)).toImage();
        EXPECT_EQ(a.size(), QSize(side, side));
        EXPECT_NE(a, b);
        // One pixel that is not fully transparent is enough, and finding it ends both loops.
        // Without this, an empty picture of the right size would pass for the connected icon.
        bool drawn = false;
        for (int y = 0; y < a.height() && !drawn; ++y)
            for (int x = 0; x < a.width() && !drawn; ++x) drawn = qAlpha(a.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn);
    }
}

}  // namespace
}  // namespace nimbra::app::test
