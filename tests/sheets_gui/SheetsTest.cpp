// The home screen's three sheets rendered offscreen over the real state object, the local service
// and a scripted daemon: their pictures against reviewed references, and what a picture cannot
// show (choosing through the state object, read-all, the keyboard, Russian at the smallest size).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/Data/Settings/SettingsKeys.hpp"
#include "App/Data/Stores/NotificationLog.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/HomeRules.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/NotificationsSheetModel.hpp"
#include "App/UI/PortHoppingSheetModel.hpp"
#include "App/UI/ServerSheetModel.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/app/ConnectFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/PixelChecks.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"
#include "tests/fakes/ScaledChild.hpp"
#include "tests/fakes/WebProfileFolder.hpp"

namespace nimbra::app::test {
namespace {

// The GUI application before the local service makes a plain one; dates in one zone and locale
// so that the pictures hold on any machine.
[[maybe_unused]] const auto* const environment = [] {
    // This runs during static initialization, before main, so the zone and the locale are set
    // before a Qt application can read them. The last argument overwrites values inherited from
    // the shell.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // GoogleTest takes ownership of the environment and sets it up before the first test, hence
    // the plain new.
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using nimbra::test::accessibleName;
using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;

// The sheets as the home screen and the main window hold them, in a window of the main window's
// smallest size.
constexpr const char* sheetsQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    width: 640
    height: 620
    color: Theme.bg
    required property var appState
    required property var home
    property bool servers: false
    property bool hopping: false
    property bool notices: false

    ServerSheet {
        appState: window.appState
        home: window.home
        shown: window.servers
        onClosed: window.servers = false
    }
    PortHoppingSheet {
        appState: window.appState
        home: window.home
        shown: window.hopping
        onClosed: window.hopping = false
    }
    NotificationsSheet {
        appState: window.appState
        home: window.home
        shown: window.notices
        onClosed: window.notices = false
    }
}
)";

// Holds one window with the three sheets and the objects behind it. A test gets the state object
// from ready(), passes it to open(), and from then on can use show(), find(), click() and key(),
// which all need the window. A sheet is shown by setting its flag on the window and is known to be
// closed when its own closed signal has cleared that flag.
class SheetsTest : public ConnectFixture {
protected:
    ~SheetsTest() override {
        // The order matters: the window goes before the engine that created it and before the
        // models its bindings read, and all three go before the base fixture's services.
        window.reset();
        engine.reset();
        home.reset();
    }

    // Builds the models, the engine and the window for the given state object, which must outlive
    // them because the window keeps a plain pointer to it. Returns once the window is exposed.
    QQuickWindow& open(AppState& vm) {
        home = std::make_unique<HomeModels>(vm, services, navigation, HomeModels::Hooks{});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        nimbra::test::useTestWebProfile();
        QQmlComponent component(engine.get());
        // The source is compiled from memory; the URL serves as its base address and as the name
        // in error messages, and no such file has to exist.
        component.setData(sheetsQml, QUrl(QStringLiteral("file:///sheets.qml")));
        // Both properties are declared required, so they must be given at creation; setting them
        // afterwards would be too late and the creation would fail.
        window.reset(component.createWithInitialProperties(
            {{"appState", QVariant::fromValue<QObject*>(&vm)},
             {"home", QVariant::fromValue<QObject*>(home.get())}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        // The function returns a reference and so cannot leave through a fatal assertion. A QML
        // error is printed and ends the program here, rather than as a null dereference somewhere
        // in a test.
        if (!quick) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        quick->show();
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        // Key presses reach an item through the focus of the active window, so the tests wait for
        // the activation. The result is not checked: after two seconds the test goes on.
        pumpUntil([&] { return QGuiApplication::focusWindow() == quick; }, 2s);
        return *quick;
    }

    // Valid after open(); before that there is no window to dereference.
    QQuickWindow& quick() { return *qobject_cast<QQuickWindow*>(window.get()); }

    // Shows one sheet ("servers", "hopping" or "notices") and waits until its content is drawn.
    bool show(const char* which, const char* sheetName) {
        // The flag drives the sheet's shown property. The sheet is then looked up among the
        // window's QObject children, not the drawn items, while its Done button must be found
        // among the drawn ones. A missing sheet or a wait that runs out gives false, which callers
        // assert.
        window->setProperty(which, true);
        auto* sheet = window->findChild<QObject*>(QLatin1String(sheetName));
        return sheet &&
               pumpUntil([&] { return sheet->property("opened").toBool() && find("sheetDone"); });
    }

    // Reads the flag that show() set. After a key press or a click, false means that the sheet
    // itself reported being closed, since the test does not touch the flag.
    bool shown(const char* which) { return window->property(which).toBool(); }

    // Shows each sheet in turn with its content in (the notices' first message), runs `check`
    // with the sheet's flag and object name, then closes it with Escape.
    template <class Check>
    void eachSheet(Check check) {
        // The sheets are shown one at a time because show() looks for "sheetDone" in all of them
        // and find() returns the first match; a sheet left open could answer for the next.
        for (const auto& [which, sheet] :
             {std::pair{"servers", "serverSheet"}, std::pair{"hopping", "portHoppingSheet"},
              std::pair{"notices", "notificationsSheet"}}) {
            SCOPED_TRACE(which);
            ASSERT_TRUE(show(which, sheet));
            // The notices need a row for message 1, so a caller must have served a message with
            // that id. For the other two sheets the condition holds at once.
            ASSERT_TRUE(runWithRequests(
                [&] { return std::string(which) != "notices" || find("notificationRow_c:1"); }));
            // A fatal assertion inside the check leaves the check alone; the sheet is still closed
            // and the loop goes on. One in this function ends the loop, and the caller continues
            // after it.
            check(which, sheet);
            key(Qt::Key_Escape);
            EXPECT_TRUE(pumpUntil([&] { return !shown(which); }));
        }
    }

    // By object name among the items drawn in the window, popups included; visible ones first.
    QQuickItem* find(const char* name) {
        // The search starts one level above the content item where there is such a parent, so that
        // items placed beside the content are covered too.
        return findIn(quick().contentItem()->parentItem() ? quick().contentItem()->parentItem()
                                                          : quick().contentItem(),
                      QLatin1String(name));
    }

    // Depth first, an item before its children, in child order. Visibility is not looked at, so a
    // hidden item is found as well and tests that care ask isVisible() themselves.
    static QQuickItem* findIn(QQuickItem* item, QLatin1String name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        for (auto* child : item->childItems())
            if (auto* found = findIn(child, name)) return found;
        return nullptr;
    }

    QImage picture(const char* name, int ms = 300) {
        // The condition never holds, so events are handled for the full time and animations can
        // settle before the window is grabbed. Other tests use the same idiom as a plain pause.
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        QImage image = quick().grabWindow();
        // The picture is stored under its name even where no reference is compared, and is
        // returned so that a test can pass it on to matchesReference().
        EXPECT_TRUE(keepPicture(image, QString::fromLatin1(name) + ".png"));
        return image;
    }

    void click(QQuickItem* item) {
        // A null item, such as a failed find(), is recorded as a failure and no click is sent; the
        // calling test goes on.
        ASSERT_TRUE(item);
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, nimbra::test::centreOf(item).toPoint());
    }

    // The key is sent to the window, and Qt Quick hands it to the item with active focus, so the
    // result depends on focused().
    void key(Qt::Key k) { QTest::keyClick(&quick(), k); }

    // Null when nothing in the window has the focus; tests assert it before reading the name.
    QQuickItem* focused() { return quick().activeFocusItem(); }

    // The backend's account messages from now on.
    void serveMessages(Json list, int unread) {
        // The unread count is given apart from the list and not derived from it, so a caller keeps
        // the two in step: two unread messages go with 2. A sheet sees the new answer at its next
        // fetch.
        auto answer = rule("backend", "GET", "/v1/notifications");
        answer.body = Json{
            {"notifications", std::move(list)},
            {"unread_count", unread},
            {"latest_id", 0},
            {"has_more",
             false}}.dump();
        answer.contentType = "application/json";
        service->setRules({answer}, true);
    }

    std::string cut() {
        pumpUntil([] { return false; }, 300ms);
        // An empty result means that no text is cut at the window's bounds. Otherwise the texts
        // are joined, so that a failed comparison with "" names them.
        return cutTexts(quick().contentItem()->parentItem(),
                        QRectF(0, 0, quick().width(), quick().height()))
            .join(" | ")
            .toStdString();
    }

    // Built over the fixture's clock, so a delayed change of screen happens when a test advances
    // that clock, not as real time passes. Declared before the models that use it, it also
    // outlives them.
    MainNavigation navigation{clock};
    std::unique_ptr<HomeModels> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

TEST_F(SheetsTest, TheServerSheetListsEveryServerAndATapChoosesThroughTheStateObject) {
    auto& vm = ready();
    // A server is chosen before the sheet opens so that the reference picture holds a selected row
    // with its check mark.
    vm.connection.selectServer(std::string("de-fra-1"));
    open(vm);
    ASSERT_TRUE(show("servers", "serverSheet"));
    EXPECT_TRUE(matchesReference(picture("sheet-servers"), "sheet-servers"));

    auto* locked = find("serverRow_us-nyc-1");
    ASSERT_TRUE(locked);
    const std::string lockedName = locked->property("name").toString().toStdString();
    // The lock has to be heard as well as seen: the accessible name is the localized locked-server
    // text with this row's name filled in.
    EXPECT_EQ(accessibleName(locked).toStdString(),
              home::formatted(services.localization, "a11y_server_locked", {lockedName}));
    EXPECT_TRUE(find("serverRow_auto"));
    EXPECT_EQ(find("serverRow_de-fra-1")->property("trailing").toString(), "checkmark");

    // One model for the showing, gone with it.
    EXPECT_EQ(window->findChildren<ServerSheetModel*>().size(), 1);
    click(find("serverRow_nl-ams-1"));
    EXPECT_TRUE(pumpUntil([&] { return !shown("servers"); }));
    // The click went through the sheet and its models, yet the result is read from the account
    // state, which shows that the choice arrived there and not just in the list.
    EXPECT_EQ(vm.account.selectedServerId(), "nl-ams-1");
    // The model may be destroyed a little after the flag falls, hence a wait and not an immediate
    // check.
    EXPECT_TRUE(pumpUntil([&] { return window->findChildren<ServerSheetModel*>().empty(); }));

    // A locked row closes the sheet; the subscription screen follows, the choice stays.
    ASSERT_TRUE(show("servers", "serverSheet"));
    click(find("serverRow_us-nyc-1"));
    EXPECT_TRUE(pumpUntil([&] { return !shown("servers"); }));
    // The screen has not changed yet when the sheet is closed: the move to the subscription waits
    // on the test clock. Checking before and after the advance proves the order, sheet first and
    // new screen second.
    EXPECT_EQ(navigation.selection(), SidebarItem::Home);
    clock.advance(450ms);
    EXPECT_EQ(navigation.selection(), SidebarItem::Subscription);
    EXPECT_EQ(vm.account.selectedServerId(), "nl-ams-1");

    // The automatic row hands no server.
    ASSERT_TRUE(show("servers", "serverSheet"));
    click(find("serverRow_auto"));
    EXPECT_TRUE(pumpUntil([&] { return !shown("servers"); }));
    // The automatic choice is an absent id, not an empty string or the word "auto" from the row's
    // name.
    EXPECT_EQ(vm.account.selectedServerId(), std::nullopt);
}

TEST_F(SheetsTest, TheServerSheetIsWorkedByTheKeyboard) {
    auto& vm = ready();
    open(vm);
    ASSERT_TRUE(show("servers", "serverSheet"));
    // Tab reaches Done, then the rows; the arrows walk the rows.
    for (int i = 0; i < 4 && focused() && focused()->objectName() != "serverRow_auto"; ++i)
        key(Qt::Key_Tab);
    // The loop above ends when the row has the focus, when nothing has it, or after four presses,
    // and sends none if the row is focused already. The first two outcomes are told apart here
    // before the pointer is used.
    ASSERT_TRUE(focused());
    ASSERT_EQ(focused()->objectName(), "serverRow_auto");
    key(Qt::Key_Down);
    // The neighbour's name is remembered and not written out, so the test does not depend on which
    // server is listed first.
    const QString second = focused()->objectName();
    EXPECT_TRUE(second.startsWith("serverRow_")) << second.toStdString();
    EXPECT_NE(second, "serverRow_auto");
    key(Qt::Key_Up);
    EXPECT_EQ(focused()->objectName(), "serverRow_auto");
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return !shown("servers"); }));
    // Cutting the prefix gives the server id: "serverRow_de-fra-1" becomes "de-fra-1". With
    // value_or(""), a choice that stayed automatic compares unequal instead of throwing.
    EXPECT_EQ(QString::fromStdString(vm.account.selectedServerId().value_or("")),
              second.mid(QStringLiteral("serverRow_").size()));

    // Escape closes without choosing.
    ASSERT_TRUE(show("servers", "serverSheet"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return !shown("servers"); }));
    // Still the server chosen with Return, so the second showing changed nothing.
    EXPECT_EQ(QString::fromStdString(vm.account.selectedServerId().value_or("")),
              second.mid(QStringLiteral("serverRow_").size()));
}

// The server list opens on the chosen server's row, scrolled into sight, so that the arrows go on
// from the choice; with the automatic choice, on its row.
TEST_F(SheetsTest, TheServerSheetOpensWithTheChosenRowFocused) {
    // An absent server stands for the automatic choice. One window serves all the cases, so each
    // showing must take up the current choice and not the row focused last time.
    struct Case {
        std::optional<std::string> server;
        const char* row;
    };
    auto& vm = ready();
    open(vm);
    for (const auto& [server, row] : {Case{std::string("de-fra-1"), "serverRow_de-fra-1"},
                                      Case{std::string("us-nyc-1"), "serverRow_us-nyc-1"},
                                      Case{std::nullopt, "serverRow_auto"}}) {
        SCOPED_TRACE(row);
        vm.connection.selectServer(server);
        ASSERT_TRUE(show("servers", "serverSheet"));
        // Time for the list to scroll and for the focus to settle; the position is measured just
        // below.
        pumpUntil([] { return false; }, 100ms);
        ASSERT_TRUE(focused());
        EXPECT_EQ(focused()->objectName(), row);
        auto* list = find("serverList");
        // List and row have different parents, so both rectangles are mapped to the scene before
        // they are compared. contains() asks for the whole row: one cut at the list's edge fails.
        const QRectF seen = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        const QRectF at =
            focused()->mapRectToScene(QRectF(0, 0, focused()->width(), focused()->height()));
        EXPECT_TRUE(seen.contains(at)) << at.y() << " in " << seen.y() << "+" << seen.height();
        key(Qt::Key_Escape);
        // Asserted, because a sheet still open would let the next show() succeed without a new
        // showing.
        ASSERT_TRUE(pumpUntil([&] { return !shown("servers"); }));
    }
}

TEST_F(SheetsTest, ThePortHoppingSheetShowsTheObfuscationAndItsSwitchReachesTheStateObject) {
    auto& vm = ready();
    // Without a stored value the sheet falls back to its default, which the check below expects to
    // be off.
    settings->remove(keys::portHoppingKey);
    vm.connection.selectServer(std::string("se-sto-1"));
    open(vm);
    ASSERT_TRUE(show("hopping", "portHoppingSheet"));
    EXPECT_TRUE(matchesReference(picture("sheet-port-hopping"), "sheet-port-hopping"));
    EXPECT_EQ(find("obfsValue")->property("text").toString(), "Salamander");
    // The expected ranges come from the selected server through the same formatting function, so
    // the note must carry that server's ports and not a fixed text.
    EXPECT_TRUE(find("hoppingNote")
                    ->property("text")
                    .toString()
                    .contains(QString::fromStdString(
                        readablePortRanges(vm.account.selectedServerHopPorts()))));
    auto* toggle = find("hoppingSwitch");
    ASSERT_TRUE(toggle);
    // The switch's accessible name must be the localized label, since a screen reader reads the
    // switch apart from the text beside it.
    EXPECT_EQ(accessibleName(toggle), qText(services.localization, "hy2_hopping_label"));
    EXPECT_FALSE(toggle->property("checked").toBool());

    click(toggle);
    // The stored setting is awaited first; once it is on, the switch must show the same state.
    EXPECT_TRUE(pumpUntil([&] { return settings->boolean(keys::portHoppingKey) == true; }));
    EXPECT_TRUE(toggle->property("checked").toBool());
    key(Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return !shown("hopping"); }));

    // Shown again: the stored value, changed meanwhile.
    settings->setBool(keys::portHoppingKey, false);
    ASSERT_TRUE(show("hopping", "portHoppingSheet"));
    EXPECT_FALSE(find("hoppingSwitch")->property("checked").toBool());
    // The automatic choice has no obfuscation row.
    vm.connection.selectServer(std::nullopt);
    pumpUntil([] { return false; }, 50ms);
    // The row still exists and is found, but hidden, so its visibility is what tells.
    EXPECT_FALSE(find("obfsRow")->isVisible());
    // The Done button must clear the flag just as Escape did above.
    click(find("sheetDone"));
    EXPECT_TRUE(pumpUntil([&] { return !shown("hopping"); }));
}

// The switch is the sheet's one control: it has the focus from the start.
TEST_F(SheetsTest, ThePortHoppingSwitchIsWorkedByTheKeyboardFromTheStart) {
    auto& vm = ready();
    settings->remove(keys::portHoppingKey);
    vm.connection.selectServer(std::string("se-sto-1"));
    open(vm);
    ASSERT_TRUE(show("hopping", "portHoppingSheet"));
    ASSERT_TRUE(focused());
    // No Tab has been sent, so the focus comes from the opening itself.
    EXPECT_EQ(focused()->objectName(), "hoppingSwitch");
    key(Qt::Key_Space);
    // Space turns the setting on and Return turns it off again. Each result is awaited before the
    // next key, so that each key is checked by itself.
    EXPECT_TRUE(pumpUntil([&] { return settings->boolean(keys::portHoppingKey) == true; }));
    key(Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return settings->boolean(keys::portHoppingKey) == false; }));
    key(Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return !shown("hopping"); }));
}

TEST_F(SheetsTest, TheNotificationsSheetFetchesOnShowMarksReadByTapAndAllAtOnce) {
    // The two messages differ in one point that matters here: 7 has no address, so a tap on it has
    // nothing to open, while 8 has one.
    serveMessages(Json::array({
                      {{"id", 7},
                       {"title", "Maintenance tonight"},
                       {"body", "The Frankfurt servers restart at 02:00 UTC for ten minutes."},
                       {"created_at", "2025-03-18T09:30:00Z"}},
                      {{"id", 8},
                       {"title", "Your invoice"},
                       {"body", "A new invoice waits on the site."},
                       {"url", "https://news.example.org/a"},
                       {"created_at", "2025-03-17T12:00:00Z"}},
                  }),
                  2);
    auto& vm = ready();
    open(vm);
    // Counted once the window exists, so fetches made during start-up do not mix with those of the
    // showings; the exact sums +1 and +2 then mean one fetch per showing.
    const auto fetches = requestsTo("backend", "GET", "/v1/notifications");
    ASSERT_TRUE(show("notices", "notificationsSheet"));
    ASSERT_TRUE(runWithRequests([&] {
        return requestsTo("backend", "GET", "/v1/notifications") == fetches + 1 &&
               find("notificationRow_c:8");
    }));
    // Taken before any tap, while both messages are unread and the read-all button is in view.
    EXPECT_TRUE(matchesReference(picture("sheet-notifications"), "sheet-notifications"));
    EXPECT_TRUE(find("readAllButton")->isVisible());

    auto* maintenance = find("notificationRow_c:7");
    EXPECT_TRUE(accessibleName(maintenance).startsWith("Maintenance tonight, The Frankfurt"));
    EXPECT_FALSE(maintenance->property("read").toBool());
    click(maintenance);
    // The row is looked up anew on each try, because an update of the list may replace the item
    // found before.
    EXPECT_TRUE(pumpUntil([&] { return find("notificationRow_c:7")->property("read").toBool(); }));

    click(find("readAllButton"));
    // Message 7 was read by the tap; this must take care of 8 as well. The count, the button and
    // the rows are checked apart, as each could lag behind the others.
    ASSERT_TRUE(runWithRequests([&] { return vm.notices.unreadCount() == 0; }));
    EXPECT_TRUE(pumpUntil([&] { return !find("readAllButton")->isVisible(); }));
    for (const char* row : {"notificationRow_c:7", "notificationRow_c:8"})
        EXPECT_TRUE(find(row)->property("read").toBool()) << row;
    key(Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([&] { return !shown("notices"); }));

    // Each showing fetches again.
    ASSERT_TRUE(show("notices", "notificationsSheet"));
    // Two in total since the window was opened: one for the first showing and one for this.
    EXPECT_TRUE(runWithRequests(
        [&] { return requestsTo("backend", "GET", "/v1/notifications") == fetches + 2; }));
}

TEST_F(SheetsTest, AMessageOnThePaymentHostOpensItsPageOverTheSheet) {
    auto& vm = ready();
    const QUrl payment(
        QString::fromStdString(services.endpoints.paymenterBase(vm.session.site().id)));
    // The host is taken from the endpoint of the session's own site, so the message counts as
    // pointing to the payment host whatever that host is in the test setup.
    const std::string page = "https://" + payment.host().toStdString() + "/invoice/7";
    serveMessages(Json::array({{{"id", 5},
                                {"title", "pay"},
                                {"body", "b"},
                                {"url", page},
                                {"created_at", "2025-03-17T12:00:00Z"}}}),
                  1);
    open(vm);
    ASSERT_TRUE(show("notices", "notificationsSheet"));
    ASSERT_TRUE(runWithRequests([&] { return find("notificationRow_c:5"); }));
    click(find("notificationRow_c:5"));
    auto* web = window->findChild<QObject*>(QStringLiteral("webSheet"));
    // The web sheet may come into being after the click, so it is looked up on each try and must
    // also report that it is open.
    ASSERT_TRUE(runWithRequests([&] {
        web = window->findChild<QObject*>(QStringLiteral("webSheet"));
        return web && web->property("opened").toBool();
    }));
    // The bar names the bare host, without scheme or path.
    EXPECT_EQ(find("webSheetDomain")->property("text").toString(), payment.host());
    EXPECT_TRUE(shown("notices"));

    // Done returns to the list.
    click(find("webSheetDone"));
    // Two ends of one closing: the models drop the page address, and the web sheet itself finishes
    // closing. The notices' flag must survive both.
    EXPECT_TRUE(pumpUntil([&] { return home->webPage().isEmpty(); }));
    EXPECT_TRUE(pumpUntil([&] { return !web->property("opened").toBool(); }));
    EXPECT_TRUE(shown("notices"));
}

// A message's page goes with the sheet: taken down while the page is open, the page closes too;
// one still being prepared when the sheet closes does not open over the next showing.
TEST_F(SheetsTest, AMessagePageDoesNotOutliveItsShowing) {
    // The flag selects the moment at which the sheet is closed: before the page has opened or
    // after.
    struct Case {
        const char* name;
        bool pageOpenBeforeClosing;
    };
    auto& vm = ready();
    const QUrl payment(
        QString::fromStdString(services.endpoints.paymenterBase(vm.session.site().id)));
    serveMessages(Json::array({{{"id", 5},
                                {"title", "pay"},
                                {"body", "b"},
                                {"url", "https://" + payment.host().toStdString() + "/i/7"},
                                {"created_at", "2025-03-17T12:00:00Z"}}}),
                  1);
    // Counts the open web sheets among all of that name, so a second one would be noticed where a
    // lookup of the first match would miss it.
    const auto pagesOpen = [&] {
        int n = 0;
        for (auto* web : window->findChildren<QObject*>(QStringLiteral("webSheet")))
            n += web->property("opened").toBool() ? 1 : 0;
        return n;
    };
    for (const auto& [name, pageOpenBeforeClosing] :
         {Case{"still being prepared", false}, Case{"open when the sheet is taken down", true}}) {
        SCOPED_TRACE(name);
        open(vm);
        ASSERT_TRUE(show("notices", "notificationsSheet"));
        ASSERT_TRUE(runWithRequests([&] { return find("notificationRow_c:5"); }));
        click(find("notificationRow_c:5"));
        if (pageOpenBeforeClosing) {
            ASSERT_TRUE(runWithRequests([&] { return pagesOpen() == 1; }));
        }
        // The flag is cleared directly, so that closing does not depend on whether the page or the
        // sheet would take a key press.
        window->setProperty("notices", false);
        if (!pageOpenBeforeClosing) {
            // The address arrives after the sheet has been closed. Without this wait the check
            // below could pass merely because the page was not ready yet.
            ASSERT_TRUE(runWithRequests([&] { return !home->webPage().isEmpty(); }));
        }
        pumpUntil([] { return false; }, 300ms);
        // Zero after the pause covers both cases: the open page was closed with the sheet, and the
        // late one did not open.
        EXPECT_EQ(pagesOpen(), 0);

        ASSERT_TRUE(show("notices", "notificationsSheet"));
        pumpUntil([] { return false; }, 300ms);
        // An address left over from the earlier showing would open its page now, without a tap.
        EXPECT_EQ(pagesOpen(), 0);
    }
}

// Marking an entry read from the keyboard leaves the focus on it, so the arrows go on from there.
TEST_F(SheetsTest, TheNotificationsSheetIsWorkedByTheKeyboard) {
    serveMessages(
        Json::array(
            {{{"id", 7}, {"title", "First"}, {"body", "b"}, {"created_at", "2025-03-18T09:30:00Z"}},
             {{"id", 8},
              {"title", "Second"},
              {"body", "c"},
              {"created_at", "2025-03-17T09:30:00Z"}}}),
        2);
    auto& vm = ready();
    open(vm);
    ASSERT_TRUE(show("notices", "notificationsSheet"));
    // The whole list, the in-app notice included, before the keys.
    ASSERT_TRUE(runWithRequests([&] {
        // Three rows are the two served messages and one in-app notice. A row arriving later could
        // shift the list under the key presses.
        return find("notificationRow_c:8") && !vm.notices.notifications().empty() &&
               window->findChild<NotificationsSheetModel*>() &&
               window->findChild<NotificationsSheetModel*>()->rowCount() == 3;
    }));
    pumpUntil([] { return false; }, 200ms);
    for (int i = 0; i < 6 && focused() && focused()->objectName() != "notificationRow_c:7"; ++i)
        key(Qt::Key_Tab);
    ASSERT_TRUE(focused());
    ASSERT_EQ(focused()->objectName(), "notificationRow_c:7");
    key(Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return find("notificationRow_c:7")->property("read").toBool(); }));
    // Asked again, since marking the entry read may have rebuilt its row and with it the focused
    // item.
    ASSERT_TRUE(focused());
    EXPECT_EQ(focused()->objectName(), "notificationRow_c:7");
    key(Qt::Key_Down);
    ASSERT_TRUE(focused());
    // Down leads from 7 to 8, the next older message, so the list kept its place after the change.
    EXPECT_EQ(focused()->objectName(), "notificationRow_c:8");
}

TEST_F(SheetsTest, TheNotificationsSheetWithNothingShowsItsEmptyState) {
    // A subscription without an invoice leaves no in-app notice.
    serveServers(Json::array());
    serveMessages(Json::array(), 0);
    auto& vm = ready();
    // Checks the starting point: a notice of the application's own would keep the list from being
    // empty, and its title key in the failure tells which one it was.
    for (const auto& notice : vm.notices.notifications()) ADD_FAILURE() << notice.titleKey;
    open(vm);
    ASSERT_TRUE(show("notices", "notificationsSheet"));
    ASSERT_TRUE(runWithRequests([&] { return find("notificationsEmpty"); }));
    // The empty state may exist before it is displayed, so being found is not enough.
    EXPECT_TRUE(pumpUntil([&] { return find("notificationsEmpty")->isVisible(); }));
    EXPECT_TRUE(
        matchesReference(picture("sheet-notifications-empty"), "sheet-notifications-empty"));
}

// Russian runs longest of the languages; at the smallest window no sheet cuts a text.
TEST_F(SheetsTest, InRussianAtTheSmallestSizeNoSheetCutsAText) {
    // Set before the state object and the window are made, so that their first texts are already
    // Russian.
    services.localization.set("ru");
    serveMessages(Json::array({{{"id", 1},
                                {"title", "Плановые работы"},
                                {"body", "Серверы во Франкфурте перезапустятся ночью."},
                                {"url", "https://news.example.org/a"},
                                {"created_at", "2025-03-18T09:30:00Z"}}}),
                  1);
    auto& vm = ready();
    vm.connection.selectServer(std::string("se-sto-1"));
    open(vm);
    eachSheet([&](const char* which, const char*) {
        EXPECT_EQ(cut(), "");
        // Kept for viewing and not compared with a reference; the check is the list of cut texts
        // above.
        picture((std::string("sheet-ru-") + which).c_str());
    });
}

// Texts the server gives run any length: each wraps inside its sheet, and the obfuscation value
// keeps clear of its label.
TEST_F(SheetsTest, LongServerGivenTextsStayInsideTheirSheets) {
    // Ninety letters without a space can wrap only inside the word, while the text below can wrap
    // between words. Both ways of breaking are needed.
    const std::string word(90, 'W');
    const std::string words =
        "A very long server name that goes on and on past any sensible width of a row";
    Json servers = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json entry = server("srv-" + std::to_string(i),
                            Json{{"type", "vless"},
                                 {"server", "203.0.113.1"},
                                 {"server_port", 443},
                                 {"uuid", "7e5ad1a1-f2cd-4fb8-a57d-3ed35c3ee6d1"}});
        // Odd entries get the unbroken word, even ones the sentence. Every fifth is locked, so 0
        // is a locked sentence and 5 a locked word: both kinds of text also meet the lock.
        entry["names"] = Json{{"en", i % 2 ? word : words}};
        if (i % 5 == 0) entry["locked"] = true;
        servers.push_back(std::move(entry));
    }
    servers.push_back(server("se-long", Json{{"type", "hysteria2"},
                                             {"server", "192.0.2.50"},
                                             {"server_port", 443},
                                             {"password", "x"},
                                             {"obfs", {{"type", word}, {"password", "y"}}}}));
    serveServers(servers);
    serveMessages(Json::array({{{"id", 1},
                                {"title", word + " " + words},
                                {"body", word + word},
                                {"url", "https://news.example.org/a"},
                                {"created_at", "2025-03-18T09:30:00Z"}}}),
                  1);
    auto& vm = ready();
    vm.connection.selectServer(std::string("se-long"));
    open(vm);
    eachSheet([&](const char* which, const char* sheet) {
        pumpUntil([] { return false; }, 300ms);
        // Texts are measured against the sheet's own content and not against the window, because a
        // text could leave the sheet and still lie within the window.
        auto* content = window->findChild<QObject*>(QLatin1String(sheet))
                            ->property("contentItem")
                            .value<QQuickItem*>();
        ASSERT_TRUE(content);
        const QRectF bounds = content->mapRectToScene(QRectF(0, 0, content->width(), 1));
        EXPECT_EQ(cutTexts(content, bounds).join(" | ").toStdString(), "");
        picture((std::string("sheet-long-") + which).c_str());
        if (std::string(which) == "hopping") {
            auto* label = find("obfsLabel");
            auto* value = find("obfsValue");
            ASSERT_TRUE(label && value);
            // The label is measured by the width of its text, as the item itself may be wider.
            // Touching is allowed: a text ending at 120 passes with a value that starts at 120.
            const QRectF a = label->mapRectToScene(
                QRectF(0, 0, label->property("contentWidth").toReal(), label->height()));
            const QRectF b = value->mapRectToScene(QRectF(0, 0, value->width(), value->height()));
            EXPECT_LE(a.right(), b.left());
        }
    });
}

// What Qt Quick warned of while a test ran: a polish loop grows a row a little more on every frame.
QStringList* sheetWarnings = nullptr;
// The handler must be a plain function and cannot capture anything, so the list and the previous
// handler are kept in globals.
QtMessageHandler sheetsPreviousHandler = nullptr;
// Keeps the loop warnings while a list is set and passes every message on to the previous handler,
// so the test's output loses nothing.
void collectSheetWarnings(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (sheetWarnings && message.contains(QLatin1String("loop detected")))
        sheetWarnings->push_back(message);
    sheetsPreviousHandler(type, context, message);
}

// The heights of every server and message row, one "name height" line each, with the selected
// server's check mark. Run as a child at one scale factor.
TEST_F(SheetsTest, RowHeightsAtThisScale) {
    // In a normal run the variable is absent and the test is skipped; it measures when started as
    // a child with a scale.
    if (!qEnvironmentVariableIsSet("NIMBRA_SHEET_SCALE")) GTEST_SKIP() << "run by the test below";
    QStringList warnings;
    sheetWarnings = &warnings;
    sheetsPreviousHandler = qInstallMessageHandler(collectSheetWarnings);
    serveMessages(Json::array({{{"id", 1},
                                {"title", "Maintenance tonight"},
                                {"body", "The Frankfurt servers restart at 02:00 UTC."},
                                {"url", "https://news.example.org/a"},
                                {"created_at", "2025-03-18T09:30:00Z"}}}),
                  1);
    auto& vm = ready();
    vm.connection.selectServer(std::string("de-fra-1"));
    QQuickWindow& shown = open(vm);
    const QString scale = qEnvironmentVariable("NIMBRA_SHEET_SCALE");
    // Proves that the scale took effect in this process. Otherwise the parent would compare equal
    // scales with each other and find no difference.
    EXPECT_EQ(shown.effectiveDevicePixelRatio(), scale.toDouble());
    QStringList heights;
    const auto measure = [&](QQuickItem* item) {
        // One line holds the object name, a space and the height in device-independent units,
        // which is why equal layouts give equal numbers at different scales.
        if (item->objectName().startsWith(QLatin1String("serverRow_")) ||
            item->objectName().startsWith(QLatin1String("notificationRow_")) ||
            item->objectName() == QLatin1String("serverTrailing"))
            heights << item->objectName() + QLatin1Char(' ') + QString::number(item->height());
    };
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // A hidden item is left out with all its children, so rows that are not displayed add no
        // heights.
        if (!item->isVisible()) return;
        measure(item);
        for (auto* child : item->childItems()) walk(child);
    };
    eachSheet([&](const char* which, const char*) {
        // The port hopping sheet has no list rows to measure.
        if (std::string(which) == "hopping") return;
        // Taking the picture also lets frames pass for a while, in which a row that grows on each
        // frame would show itself before it is measured.
        picture((std::string("sheet-") + which + "-" + scale.toStdString()).c_str());
        QQuickItem* content = quick().contentItem();
        walk(content->parentItem() ? content->parentItem() : content);
    });
    // The list is local to this test, so the handler and the pointer are put back before it goes
    // away. A fatal assertion in eachSheet() ends that function alone, so these lines are still
    // reached.
    qInstallMessageHandler(sheetsPreviousHandler);
    sheetWarnings = nullptr;
    EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(), "");
    // The prefix is what the parent test looks for in the child's output; the two must change
    // together.
    for (const QString& line : heights) std::printf("row height: %s\n", qPrintable(line));
}

// At fractional scale factors the rows lay out as at 1: a row's size does not feed back into
// itself through its layout, so no polish loop grows the selected row and its check mark.
// Each scale is a program of its own: the factor is read when the application starts.
TEST_F(SheetsTest, RowsLayOutAlikeAtEveryScale) {
    // Keeps a child that runs this test from starting children of its own.
    if (qEnvironmentVariableIsSet("NIMBRA_SHEET_SCALE")) GTEST_SKIP() << "the child itself";
    const auto rowHeights = [](const char* scale) {
        const auto run =
            nimbra::test::runAtScale(scale, "NIMBRA_SHEET_SCALE",
                                     QStringLiteral("SheetsTest.RowHeightsAtThisScale"), 120000);
        EXPECT_TRUE(run.finished);
        const QByteArray& output = run.output;
        EXPECT_EQ(run.exitCode, 0) << output.toStdString();
        // A skipped test also exits with 0. The count of one passed test shows that the child
        // really measured.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        std::map<std::string, std::string> heights;
        for (const QByteArray& line : output.split('\n')) {
            if (!line.startsWith("row height: ")) continue;
            // The prefix is 12 characters long, so "row height: serverRow_auto 52" leaves
            // "serverRow_auto" and "52". For a name that occurs more than once, such as the check
            // mark's, the last line wins.
            const QList<QByteArray> parts = line.mid(12).split(' ');
            if (parts.size() == 2) heights[parts[0].toStdString()] = parts[1].toStdString();
        }
        return heights;
    };
    const auto atOne = rowHeights("1");
    // Two empty maps would be equal, so the baseline must hold a check mark and a message row
    // before the comparisons mean anything.
    ASSERT_TRUE(atOne.count("serverTrailing") && atOne.count("notificationRow_c:1"))
        << ::testing::PrintToString(atOne);
    for (const char* scale : {"1.25", "1.5", "1.75", "2"}) {
        SCOPED_TRACE(scale);
        // Whole maps are compared, heights as text, so a missing row fails just as a height that
        // differs by a fraction does.
        EXPECT_EQ(rowHeights(scale), atOne);
    }
}

}  // namespace
}  // namespace nimbra::app::test
