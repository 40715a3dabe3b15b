// The main window rendered offscreen over the real state object, the local service and a scripted
// daemon: the screen of each phase, the update cover, the toast, the menu commands and the update
// dialogs. Each case keeps its pictures beside the test program for a person to look at.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "App/Core/Sleep.hpp"
#include "App/Design/QmlRoot.hpp"
#include "App/Design/Theme.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/BellRinger.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/RootViewState.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/app/TunnelHealthFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/PixelChecks.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::app::test {
namespace {

// The GUI application before the local service makes a plain one.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

using nimbra::test::keepPicture;
using Palette = design::Palette;
using State = vpn::Connection::State;

using nimbra::test::accessibleName;
using nimbra::test::centreOf;
using nimbra::test::cutTexts;
using nimbra::test::near;
using nimbra::test::over;
using nimbra::test::shown;

class MainWindowTest : public TunnelHealthTest {
protected:
    // The local service's version rule would require an update of a development build: the gate
    // is moved by the tests alone.
    MainWindowTest() {
        hooks.evaluateUpdateGate = [] {};
    }

    ~MainWindowTest() override {
        scene.reset();
        dialogs.reset();
        fakeEngine.reset();
    }

    // The main window as the shell makes it, shown and active.
    QQuickWindow& open(AppState& vm) {
        fakeEngine = std::make_unique<QQmlEngine>();
        QQmlComponent fake(fakeEngine.get());
        fake.setData(R"(
import QtQml
QtObject {
    property string kind
    property string version
    property string notes
    property string message
    property var answers: []
    function answer(choice) { answers = answers.concat([choice]) }
}
)",
                     QUrl());
        dialogs.reset(fake.create());
        if (!dialogs) std::fprintf(stderr, "%s\n", qPrintable(fake.errorString()));
        scene = std::make_unique<nimbra::test::MainWindowScene>(
            vm, services,
            nimbra::test::MainWindowScene::Extras{.updater = nullptr,
                                                  .updateDialogs = dialogs.get()});
        navigation = scene->navigation.get();
        root = scene->root.get();
        commands = scene->commands.get();
        auto* quick = &scene->quick();
        quick->show();
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        pumpUntil([&] { return QGuiApplication::focusWindow() == quick; }, 2s);
        return *quick;
    }

    QQuickWindow& quick() { return scene->quick(); }
    QQuickItem* find(const char* name) { return scene->find(name); }

    // Lets bindings and animations settle, then draws a frame and keeps it as `name`.
    QImage picture(const char* name, int ms = 400) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, QString::fromLatin1(name)));
        return image;
    }

    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }

    QColor pixel(const QImage& image, QPointF at) {
        return image.pixelColor(static_cast<int>(std::floor(at.x())),
                                static_cast<int>(std::floor(at.y())));
    }

    // The session check waits on the profile for `ms` of real time.
    void profileAnswersAfter(int ms) {
        for (const auto role : {"site-eu", "site-eu-proxy"})
            service->setRules({delayed(role, "GET", "/api/me", ms)}, true);
    }

    // Started from the stored session by the window's first appearance, as at launch.
    AppState& launched() {
        storeSession();
        auto& vm = make();
        open(vm);
        EXPECT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Main; }));
        vm.refresh.stopPolling();
        EXPECT_TRUE(pumpUntil([&] { return services.idle(); }));
        return vm;
    }

    // The update dialogs' stand-in, with an engine of its own.
    std::unique_ptr<QQmlEngine> fakeEngine;
    std::unique_ptr<QObject> dialogs;
    std::unique_ptr<nimbra::test::MainWindowScene> scene;
    MainNavigation* navigation = nullptr;
    RootViewState* root = nullptr;
    ShellCommands* commands = nullptr;
};

TEST_F(MainWindowTest, TheSignedInWindowShowsTheSidebarTheHomeScreenAndTheToolbar) {
    auto& vm = launched();
    EXPECT_EQ(quick().objectName(), "main");
    ASSERT_TRUE(find("MainWindowView"));
    EXPECT_TRUE(shown(find("HomeView")));
    const QImage image = picture("main-window-main.png");

    // The window's background, the selected row on the card colour, the toolbar's names.
    EXPECT_TRUE(near(pixel(image, {quick().width() - 3.0, quick().height() - 3.0}), Palette::bg));
    auto* home = find("sidebarRow_home");
    ASSERT_TRUE(home);
    EXPECT_TRUE(near(pixel(image, home->mapToScene({3, home->height() / 2})), Palette::card));
    auto* settingsRow = find("sidebarRow_settings");
    EXPECT_TRUE(
        near(pixel(image, settingsRow->mapToScene({3, settingsRow->height() / 2})), Palette::bg));
    EXPECT_EQ(accessibleName(find("refreshButton")), qText(services.localization, "a11y_refresh"));
    EXPECT_EQ(accessibleName(find("bellButton")),
              BellRinger::accessibleNameFor(vm.notices.unreadCount(), services.localization));
    auto* sidebar = find("sidebar");
    EXPECT_GE(sidebar->width(), 190);
    EXPECT_LE(sidebar->width(), 280);
    EXPECT_GE(find("detailColumn")->width(), 560);
    // No fade over the home screen; the other sections have one.
    EXPECT_EQ(find("headerFade")->opacity(), 0);

    // The account's unread messages: the badge in the unread colour, the count in the name.
    await(vm.notices.pollCabinetNotifications());
    ASSERT_GE(vm.notices.unreadCount(), 1);
    auto* badge = find("bellBadge");
    ASSERT_TRUE(badge);
    ASSERT_TRUE(pumpUntil([&] { return shown(badge); }))
        << badge->parentItem()->property("name").toString().toStdString() << " "
        << find("bellButton")->property("accessibleName").toString().toStdString() << " "
        << vm.notices.unreadCount();
    EXPECT_EQ(accessibleName(find("bellButton")),
              BellRinger::accessibleNameFor(vm.notices.unreadCount(), services.localization));
    const QImage unreadImage = picture("main-window-unread.png", 1600);
    EXPECT_TRUE(near(pixel(unreadImage, centreOf(badge)), Palette::unreadDot, 12));

    // A row selects its section and drops a pushed screen; the pushed screen's back pops it.
    click(find("sidebarRow_profile"));
    EXPECT_EQ(navigation->selection(), SidebarItem::Profile);
    EXPECT_EQ(find("headerFade")->opacity(), 1);
    navigation->show(ProfileScreen::Upgrade);
    clock.advance(MainNavigation::pushDelay);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("ProfileDestination")); }));
    picture("main-window-pushed.png");
    click(find("backButton"));
    EXPECT_TRUE(navigation->path().empty());
    EXPECT_TRUE(pumpUntil([&] { return shown(find("SubscriptionScreen")); }));

    // The View menu's command hides the sidebar and shows it again.
    QTest::keyClick(&quick(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_EQ(find("detailColumn")->x(), 0);
    QTest::keyClick(&quick(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(sidebar->isVisible());

    // Too narrow for both columns: the sidebar gives way, the command lays it over the detail
    // column, and choosing a section takes it away again.
    const QSize wide = quick().size();
    quick().resize(640, 620);
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isVisible(); }));
    QTest::keyClick(&quick(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_EQ(find("detailColumn")->x(), 0);
    picture("main-window-narrow-sidebar.png");
    // A click beside it takes it away too.
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_FALSE(sidebar->isVisible());
    QTest::keyClick(&quick(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(sidebar->isVisible());
    click(find("sidebarRow_settings"));
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_EQ(navigation->selection(), MainNavigation::SidebarItem::Settings);
    // Laid over, the dimmed screen takes no keys: Tab goes round the sidebar's rows alone. A
    // section chosen by its shortcut takes the sidebar away as a click on its row does.
    QTest::keyClick(&quick(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(sidebar->isVisible());
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Tab);
        QQuickItem* focused = quick().activeFocusItem();
        EXPECT_FALSE(focused && find("detailColumn")->isAncestorOf(focused))
            << focused->objectName().toStdString();
    }
    QTest::keyClick(&quick(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(navigation->selection(), MainNavigation::SidebarItem::Home);
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_TRUE(find("detailColumn")->isEnabled());
    quick().resize(wide);
    ASSERT_TRUE(pumpUntil([&] { return sidebar->isVisible(); }));
    click(find("sidebarRow_profile"));

    // The bell opens the notifications sheet.
    click(find("bellButton"));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("notificationsTitle")); }));
    picture("main-window-notifications.png");

    // The window tells the root view its activity: a hidden window is in the background.
    using ScenePhase = RootViewState::ScenePhase;
    EXPECT_EQ(quick().property("scenePhase").toInt(), int(ScenePhase::Active));
    const auto phaseIs = [&](ScenePhase phase) {
        return pumpUntil([&] { return quick().property("scenePhase").toInt() == int(phase); }, 2s);
    };
    quick().hide();
    EXPECT_TRUE(phaseIs(ScenePhase::Background));
    // Opened again it is active; minimised it is in the background again.
    quick().show();
    quick().requestActivate();
    EXPECT_TRUE(phaseIs(ScenePhase::Active));
    quick().showMinimized();
    EXPECT_TRUE(phaseIs(ScenePhase::Background));
    quick().showNormal();
    quick().requestActivate();
    EXPECT_TRUE(phaseIs(ScenePhase::Active));
}

// A payment-host link opens one embedded page, on any section and over the notifications sheet.
TEST_F(MainWindowTest, ALinkPageOpensOnceWhereverItIsAskedFor) {
    auto& vm = launched();
    const auto openPages = [&] {
        int open = 0;
        for (auto* web : quick().findChildren<QObject*>(QStringLiteral("webSheet")))
            if (web->property("opened").toBool()) ++open;
        for (auto* web : quick().contentItem()->findChildren<QObject*>(QStringLiteral("webSheet")))
            if (web->property("opened").toBool()) ++open;
        return open;
    };
    const QUrl payment(
        QString::fromStdString(services.endpoints.paymenterBase(vm.session.site().id)));
    const QString page = "https://" + payment.host() + "/invoice/7";

    ASSERT_EQ(scene->home->links().open(page), LinkTarget::InApp);
    ASSERT_TRUE(pumpUntil([&] { return openPages() > 0; }));
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(openPages(), 1);
    click(find("webSheetDone"));
    EXPECT_TRUE(pumpUntil([&] { return openPages() == 0; }));

    click(find("bellButton"));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("notificationsTitle")); }));
    ASSERT_EQ(scene->home->links().open(page), LinkTarget::InApp);
    ASSERT_TRUE(pumpUntil([&] { return openPages() > 0; }));
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(openPages(), 1);
}

TEST_F(MainWindowTest, CtrlDigitsSelectSectionsOnlyInTheMainPhase) {
    storeSession();
    for (const auto role : {"site-eu", "site-eu-proxy"})
        service->setRules({closing(role, "GET", "/api/me")}, true);
    auto& vm = make();
    open(vm);
    ASSERT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::SessionError; }));
    QTest::keyClick(&quick(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(navigation->selection(), SidebarItem::Home);
    const QImage image = picture("main-window-session-error.png");
    EXPECT_TRUE(near(pixel(image, {3, quick().height() - 3.0}), Palette::bg));
    auto* badge = find("sessionErrorBadge");
    ASSERT_TRUE(badge);
    EXPECT_TRUE(near(pixel(image, badge->mapToScene({36, 4})),
                     over(QColor(163, 58, 58), 0.15, Palette::bg), 6));

    // Retry runs the session check again, which now finds the profile.
    service->setRules({}, false);
    click(find("retryButton"));
    ASSERT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Main; }));
    vm.refresh.stopPolling();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    QTest::keyClick(&quick(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(navigation->selection(), SidebarItem::Settings);
    EXPECT_TRUE(pumpUntil([&] { return shown(find("SettingsScreen")); }));
    QTest::keyClick(&quick(), Qt::Key_7, Qt::ControlModifier);
    EXPECT_EQ(navigation->selection(), SidebarItem::Support);
    picture("main-window-support.png");

    // The View menu lists the sections with their shortcuts.
    click(find("menuBarItem_viewMenu"));
    picture("main-window-view-menu.png");
    QTest::keyClick(&quick(), Qt::Key_Escape);
}

TEST_F(MainWindowTest, TheUpdateCoverWaitsForTheSessionCheckThenCoversTheScreen) {
    services.updateGate.demandUpdate();
    profileAnswersAfter(1500);
    storeSession();
    auto& vm = make();
    open(vm);
    ASSERT_EQ(vm.root.phase(), Phase::CheckingSession);
    EXPECT_TRUE(shown(find("SessionCheckView")));
    EXPECT_FALSE(find("UpdateRequiredView"));
    const QImage checking = picture("main-window-checking-session.png", 300);
    EXPECT_TRUE(near(pixel(checking, {3, 3}), Palette::bg));

    ASSERT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Main; }));
    vm.refresh.stopPolling();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    auto* cover = find("UpdateRequiredView");
    ASSERT_TRUE(shown(cover));
    // All of the window below its menu bar.
    auto* screen = find("screenLoader");
    EXPECT_EQ(cover->mapToScene({0, 0}), screen->mapToScene({0, 0}));
    EXPECT_EQ(cover->size(), screen->size());
    EXPECT_EQ(cover->height() + quick().property("menuBar").value<QQuickItem*>()->height(),
              quick().height());
    // Off and without a kill switch: only the update and support buttons.
    EXPECT_FALSE(shown(find("statusPill")));
    EXPECT_FALSE(shown(find("disconnectButton")));
    EXPECT_FALSE(shown(find("killSwitchButton")));
    EXPECT_TRUE(shown(find("updateButton")));
    EXPECT_TRUE(shown(find("supportButton")));
    const QImage covered = picture("main-window-update-required.png");
    // The sidebar's selected row is hidden under the cover.
    auto* home = find("sidebarRow_home");
    ASSERT_TRUE(home);
    EXPECT_TRUE(near(pixel(covered, home->mapToScene({3, home->height() / 2})), Palette::bg));

    // Connected with the kill switch on: the pill, the disconnect and kill-switch buttons.
    settings->setBool("kill_switch", true);
    connected(vm);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("disconnectButton")); }));
    EXPECT_TRUE(shown(find("statusPill")));
    EXPECT_TRUE(shown(find("killSwitchButton")));
    const QImage connectedImage = picture("main-window-update-required-connected.png");
    auto* dot = find("statusPillDot");
    EXPECT_TRUE(near(pixel(connectedImage, centreOf(dot)), Palette::tint, 12));

    // A click beneath the cover reaches nothing: the sidebar keeps its selection.
    click(find("sidebarRow_settings"));
    EXPECT_EQ(navigation->selection(), SidebarItem::Home);

    click(find("killSwitchButton"));
    ASSERT_TRUE(walk([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    EXPECT_EQ(settings->boolean("kill_switch"), false);
    EXPECT_TRUE(pumpUntil([&] { return !shown(find("killSwitchButton")); }));

    // The server's support link goes to the browser; without one the chat page opens in a sheet,
    // closed by its done button.
    auto* model = root->updateRequired();
    QSignalSpy browser(model, &UpdateRequiredModel::openExternally);
    click(find("supportButton"));
    ASSERT_EQ(browser.count(), 1);
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_FALSE(model->webSheet());
    services.remoteContent.replace({});
    click(find("supportButton"));
    EXPECT_EQ(browser.count(), 1);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("webSheetTitle")); }));
    EXPECT_EQ(find("webSheetTitle")->property("text").toString(),
              qText(services.localization, "settings_chat"));
    picture("main-window-support-sheet.png");
    click(find("webSheetDone"));
    EXPECT_FALSE(root->updateRequired()->webSheet());
}

// The cover stops the keyboard as it stops the mouse: Tab never lands on a control beneath it,
// so Space cannot press one; Ctrl+K starts no tunnel and still stops one.
TEST_F(MainWindowTest, UnderTheUpdateCoverTheKeyboardReachesNothingBeneath) {
    services.updateGate.demandUpdate();
    auto& vm = launched();
    ASSERT_TRUE(shown(find("UpdateRequiredView")));
    auto* screen = find("screenLoader");
    ASSERT_TRUE(screen);
    const auto beneath = [&](QQuickItem* item) {
        for (; item; item = item->parentItem())
            if (item == screen) return true;
        return false;
    };
    for (int i = 0; i < 16; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Tab);
        auto* focused = quick().activeFocusItem();
        EXPECT_FALSE(beneath(focused)) << "Tab reached " << focused->objectName().toStdString();
        if (beneath(focused)) {
            QTest::keyClick(&quick(), Qt::Key_Space);
            break;
        }
    }
    EXPECT_EQ(navigation->selection(), SidebarItem::Home);

    QTest::keyClick(&quick(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_EQ(vm.vpn().connectionState(), State::Disconnected);
    connected(vm);
    ASSERT_TRUE(pumpUntil([&] { return commands->connectEnabled(); }));
    QTest::keyClick(&quick(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(walk([&] { return vm.vpn().connectionState() == State::Disconnected; }));
}

// The window's names follow a change of language as it happens, the bell's count among them.
TEST_F(MainWindowTest, TheToolbarsNamesFollowAChangeOfLanguage) {
    auto& vm = launched();
    await(vm.notices.pollCabinetNotifications());
    ASSERT_GE(vm.notices.unreadCount(), 1);
    const auto names = [&] {
        return QStringList{accessibleName(find("refreshButton")),
                           accessibleName(find("bellButton"))};
    };
    const QStringList english = names();

    services.localization.set("ru");

    const QStringList russian{
        qText(services.localization, "a11y_refresh"),
        BellRinger::accessibleNameFor(vm.notices.unreadCount(), services.localization)};
    EXPECT_NE(russian, english);
    EXPECT_EQ(names(), russian);
}

// Russian runs longest of the languages; at the smallest window nothing is cut.
TEST_F(MainWindowTest, InRussianAtTheSmallestSizeNoTextIsCut) {
    services.localization.set("ru");
    settings->setBool("kill_switch", true);
    auto& vm = launched();
    quick().resize(640, 620);
    const auto cut = [&] {
        pumpUntil([] { return false; }, 300ms);
        return cutTexts(quick().contentItem(), QRectF(0, 0, quick().width(), quick().height()))
            .join(" | ")
            .toStdString();
    };
    EXPECT_EQ(cut(), "");
    picture("main-window-ru-main.png");

    services.updateGate.demandUpdate();
    connected(vm);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("killSwitchButton")); }));
    EXPECT_EQ(cut(), "");
    picture("main-window-ru-update-required.png");
    auto* model = root->updateRequired();
    services.remoteContent.replace({});
    model->openSupport();
    ASSERT_TRUE(pumpUntil([&] { return shown(find("webSheetTitle")); }));
    EXPECT_EQ(cut(), "");
    picture("main-window-ru-support-sheet.png");
    model->closeWebSheet();
}

// Clearing the web pages' data takes a while on the test's clock.
QCoro::Task<> slowClearing(core::Clock& clock) {
    co_await core::sleep(clock, 5s);
}

TEST_F(MainWindowTest, SigningOutShowsTheLoggingOutScreen) {
    hooks.clearWebSession = [this] { return slowClearing(clock); };
    auto& vm = launched();
    vm.sessionController.logout(false);
    ASSERT_EQ(vm.root.phase(), Phase::LoggingOut);
    EXPECT_TRUE(pumpUntil([&] { return shown(find("LoggingOutView")); }));
    EXPECT_FALSE(shown(find("MainWindowView")));
    const QImage image = picture("main-window-logging-out.png");
    EXPECT_EQ(vm.root.phase(), Phase::LoggingOut);
    EXPECT_TRUE(near(pixel(image, {3, quick().height() - 3.0}), Palette::bg));
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    EXPECT_TRUE(pumpUntil([&] { return shown(find("AuthView")); }));
    EXPECT_EQ(quick().title(), qText(services.localization, "btn_login"));
    picture("main-window-auth.png");
}

TEST_F(MainWindowTest, ADismissedToastLeavesAndStaysAway) {
    auto& vm = launched();
    vm.root.showToast(ToastMessage::Kind::Warning, QStringLiteral("Kill switch is off"));
    auto* pill = find("toastPill");
    ASSERT_TRUE(pill);
    ASSERT_TRUE(pumpUntil([&] { return pill->isVisible() && pill->opacity() == 1; }));
    // The state's kind reaches the pill as the design's colour for it.
    EXPECT_EQ(find("toastOverlay")->property("kindColor").value<QColor>(),
              QColor(Palette::warning));
    picture("main-window-toast.png", 50);

    // An upward drag on the pill dismisses it.
    const QPoint start = centreOf(pill).toPoint();
    QTest::mousePress(&quick(), Qt::LeftButton, {}, start);
    for (int dy = 4; dy <= 24; dy += 4) QTest::mouseMove(&quick(), start - QPoint(0, dy));
    QTest::mouseRelease(&quick(), Qt::LeftButton, {}, start - QPoint(0, 24));
    EXPECT_FALSE(vm.root.toast());
    EXPECT_TRUE(pumpUntil([&] { return !pill->isVisible(); }));
    clock.advance(RootState::toastLife);
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_FALSE(vm.root.toast());
    EXPECT_FALSE(pill->isVisible());
}

TEST_F(MainWindowTest, TheUpdateDialogsFollowThePresenterAndAnswerIt) {
    auto& vm = launched();
    (void)vm;
    dialogs->setProperty("version", "2.4.0");
    dialogs->setProperty("notes", "Faster connects.\nA new server in Lisbon.");
    dialogs->setProperty("kind", "available");
    auto* title = find("updateDialogTitle");
    ASSERT_TRUE(pumpUntil([&] { return shown(title); }));
    EXPECT_TRUE(title->property("text").toString().contains("2.4.0"));
    picture("main-window-update-available.png");
    click(find("skipButton"));
    EXPECT_EQ(dialogs->property("answers").toStringList(), QStringList{"skip"});
    dialogs->setProperty("kind", "");

    dialogs->setProperty("message", "The package could not be verified.");
    dialogs->setProperty("kind", "error");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("closeButton")); }));
    picture("main-window-update-error.png");
    // Escape closes it with "close".
    QTest::keyClick(&quick(), Qt::Key_Escape);
    EXPECT_EQ(dialogs->property("answers").toStringList(), (QStringList{"skip", "close"}));
    dialogs->setProperty("kind", "");

    // The feed's version and an error's message are shown as written, never read as markup (an
    // image in it would be fetched from wherever it points).
    dialogs->setProperty("version", QStringLiteral("2<br>4"));
    dialogs->setProperty("kind", "available");
    // Each showing makes the dialog's content anew.
    ASSERT_TRUE(pumpUntil([&] {
        title = find("updateDialogTitle");
        return shown(title);
    }));
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    dialogs->setProperty("kind", "");
    // The content of the showing that closed goes now, not at the next turn of the main loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialogs->setProperty("message",
                         QStringLiteral("2<br>4<br><img src=\"http://127.0.0.1:9/x.png\">"));
    dialogs->setProperty("kind", "error");
    QQuickItem* text = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        text = find("updateDialogText");
        return shown(text);
    }));
    EXPECT_EQ(text->property("lineCount").toInt(), 1);
}

TEST_F(MainWindowTest, TheSettingsWindowShowsItsTitle) {
    QQmlEngine settingsEngine;
    ui::prepareEngine(settingsEngine, nullptr, services.localization);
    auto& vm = make();
    auto object = design::createFromModule(settingsEngine, QStringLiteral("Nimbra.UI"),
                                           QStringLiteral("SettingsWindow"),
                                           {{"appState", QVariant::fromValue<QObject*>(&vm)},
                                            {"updater", QVariant::fromValue<QObject*>(nullptr)}});
    auto* settingsWindow = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(settingsWindow);
    settingsWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settingsWindow));
    pumpUntil([] { return false; }, 100ms);
    EXPECT_TRUE(keepPicture(settingsWindow->grabWindow(), "settings-window.png"));
    EXPECT_FALSE(settingsWindow->title().isEmpty());
}

}  // namespace
}  // namespace nimbra::app::test
