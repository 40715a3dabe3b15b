// The payments and devices screens rendered offscreen over the real state object and the local
// service: their pictures against reviewed references, Russian at the smallest window, paying
// from a row, and a device unlinked through its confirmation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/UI/HomeModels.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"

namespace nimbra::app::test {
namespace {

// Dates in one zone and locale so that the pictures hold on any machine.
[[maybe_unused]] const auto* const accountListsEnvironment = [] {
    // Runs while globals are initialised, before main, so the zone and locale are set before Qt or
    // the C library first reads them for a test. The 1 overwrites values the machine already has.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // GoogleTest takes ownership of the environment and sets it up before the first test, so it
    // must not be deleted here.
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using billing::test::Kind;
using billing::test::PriceConfirmTest;
using billing::test::ShownToast;
using nimbra::test::centreOf;
using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;
using nimbra::test::shown;

// One window serves both screens: "history" picks the payments screen and any other value the
// devices screen. The properties are required, so they have to be handed over at creation; setting
// them afterwards would be too late.
constexpr const char* listsScreenQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    color: Theme.bg
    required property var appState
    required property var home
    required property var navigation
    required property string screen

    Loader {
        anchors.fill: parent
        sourceComponent: window.screen === "history" ? history : devices
    }
    Component {
        id: history
        HistoryScreen {
            appState: window.appState
            home: window.home
            navigation: window.navigation
        }
    }
    Component {
        id: devices
        DevicesScreen {
            appState: window.appState
            home: window.home
            navigation: window.navigation
        }
    }
}
)";

// The fixture stores this id as this computer's own, and the served list uses it for the laptop,
// so the two agree on which row is current.
constexpr const char* ownDevice = "5f3c9a2e-0000-4000-8000-000000000001";
constexpr const char* pixel = "764229dd-1ed9-4d26-a419-4ecdee0a3b42";

Json listedInvoice(const char* id, const char* status, double total, const char* description,
                   const char* createdAt) {
    Json out{{"id", id},          {"status", status},
             {"currency", "EUR"}, {"created_at", createdAt},
             {"total", total},    {"items", Json::array()}};
    // A null description leaves the item list empty; the row then has no description to use as its
    // title.
    if (description)
        out["items"].push_back({{"description", description}, {"quantity", 1}, {"price", total}});
    return out;
}

// One invoice of each kind, a long title among them.
Json everyKindOfInvoice() {
    // Of the total of 5, 3 is covered by credit, which leaves the 2 that Pay is expected to open.
    Json partPaid = listedInvoice("10460", "pending", 5, "Balance top-up", "2025-03-18T09:00:00Z");
    partPaid["credit_applied"] = 3;
    partPaid["remaining"] = 2;
    return {partPaid,
            listedInvoice("10457", "pending", 4.5,
                          "Upgrade Family to Max (prorated for the rest of the current period)",
                          "2025-03-17T12:05:00Z"),
            listedInvoice("10388", "paid", 7.99, "Family, 1 month", "2025-03-12T00:00:04Z"),
            listedInvoice("10301", "refunded", 7.99, "Family, 1 month", "2025-02-12T00:00:03Z"),
            listedInvoice("10250", "cancelled", 59.88, nullptr, "2025-01-30T15:12:44Z")};
}

// This computer (flagged by the service), a phone and a computer never seen since it signed in.
Json threeDevices() {
    return {{{"device_id", ownDevice},
             {"name", "Alex's Linux laptop"},
             {"last_seen_at", "2025-03-19T08:00:00Z"},
             {"is_current", true}},
            {{"device_id", pixel},
             {"name", "Pixel 8"},
             {"last_seen_at", "2025-03-19T07:02:10Z"},
             {"is_current", false}},
            {{"device_id", "ec779b99-55e8-4394-94a4-e6e165104434"},
             {"name", "Living-room Mac mini"},
             {"is_current", false}}};
}

// Shows a real screen in an offscreen window. A test calls start(), may fix the service's answers
// with serve(), then open() builds the models, the engine and the window. From there find() and
// click() work on the window's item tree, while deletes() and the service's log tell what was
// sent.
class AccountListsScreensTest : public PriceConfirmTest {
protected:
    // Stored in the constructor, so the id is in the settings before a test calls start().
    AccountListsScreensTest() { settings->setString(data::DeviceIdentity::storeKey, ownDevice); }
    // The window goes before the engine that runs its QML, and both before the models its bindings
    // read.
    ~AccountListsScreensTest() override {
        window.reset();
        engine.reset();
        home.reset();
    }

    // Call start() first, as the screens are built over its state object. The models and the
    // engine are replaced before the window is, so a test that opens a second screen must reset
    // the window itself beforehand.
    QQuickWindow& open(const char* screen, QSize size) {
        home = std::make_unique<HomeModels>(*model, services, navigation, HomeModels::Hooks{});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        QQmlComponent component(engine.get());
        // The source is a string, so the component is ready at once without loading a file. The
        // URL merely gives error messages and relative paths a base.
        component.setData(listsScreenQml, QUrl(QStringLiteral("file:///lists.qml")));
        window.reset(component.createWithInitialProperties(
            {{"appState", QVariant::fromValue<QObject*>(model.get())},
             {"home", QVariant::fromValue<QObject*>(home.get())},
             {"navigation", QVariant::fromValue<QObject*>(&navigation)},
             {"screen", QString::fromLatin1(screen)}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        // Null when the QML failed to load and also when its root is not a window. There is no
        // window to return a reference to, so the errors are printed and the whole test program
        // stops.
        if (!quick) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        quick->resize(size);
        quick->show();
        // Grabbing a picture and sending clicks both need a window that is already exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return *quick;
    }

    // Valid only between open() and the reset of the window; outside that the cast gives null.
    QQuickWindow& quick() { return *qobject_cast<QQuickWindow*>(window.get()); }
    // Popups included.
    QQuickItem* top() {
        // When the content item has a parent, the search starts there, so that items beside the
        // content are covered too.
        auto* content = quick().contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    // A list's rows are made anew when it changes, and the rows it let go linger until deleted:
    // only the window's own item tree counts.
    QQuickItem* find(const std::string& name) {
        return inTree(top(), QString::fromStdString(name));
    }
    // Depth first, and the first match in child order wins, so names that must be told apart carry
    // an id, as in "deviceRow_" plus the device's id. Null when nothing matches.
    static QQuickItem* inTree(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) return item;
        for (auto* child : item->childItems())
            if (auto* found = inTree(child, name)) return found;
        return nullptr;
    }
    bool showing(const std::string& name) { return shown(find(name)); }

    // Once the rows that just came are laid out.
    void click(const std::string& name) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        auto* item = find(name);
        // A failed assertion leaves only this helper; the calling test goes on without the click,
        // so its later failures may stem from here.
        ASSERT_TRUE(shown(item)) << name;
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }

    QImage picture(const std::string& name) {
        // Gives transitions and late layout 300 ms to settle, so that the picture shows a resting
        // state.
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        QImage image = quick().grabWindow();
        // The picture is saved before the caller compares it, so it is there to look at when the
        // comparison fails.
        EXPECT_TRUE(keepPicture(image, QString::fromStdString(name) + ".png"));
        return image;
    }

    // Texts drawn elided or past the window's edges.
    std::string cut() {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        // The bounds are the window's own area, from 0,0 to its current size. An empty result
        // means nothing was cut; otherwise the failure message lists the texts.
        return cutTexts(top(), QRectF(QPointF(0, 0), QSizeF(quick().size())))
            .join(" | ")
            .toStdString();
    }

    // Answers a list request with the given rows under the given member name. The delay holds the
    // answer back, so a test can look at the screen while it still loads. Call it before open(),
    // because showing a screen starts its load.
    void serve(const char* path, const char* member, const Json& list, int delayMs = 0) {
        auto rule = answer("GET", path, 200, {{member, list}});
        rule.delayMs = delayMs;
        service->setRules({rule}, true);
    }

    // Counts deletes to whatever path, so the cancel test would also notice one sent for the wrong
    // device.
    std::size_t deletes() const {
        std::size_t n = 0;
        for (const auto& request : service->requests("backend")) n += request.method == "DELETE";
        return n;
    }

    // Declared ahead of the models, engine and window, so it outlives them: the models and the QML
    // both refer to it.
    MainNavigation navigation{clock};
    std::unique_ptr<HomeModels> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

// Placeholder rows while the first load runs, then every kind of invoice; Pay on the part-paid
// one opens its payment for what is left.
TEST_F(AccountListsScreensTest, HistoryScreen) {
    auto& flow = start();
    // The 400 ms have to cover the time the window takes to be exposed, or the list would arrive
    // before the placeholder is checked.
    serve("/v1/purchases", "purchases", everyKindOfInvoice(), 400);
    open("history", {820, 700});
    EXPECT_TRUE(showing("historySkeleton"));
    EXPECT_FALSE(showing("historyEmpty"));
    ASSERT_TRUE(pumpUntil([&] { return showing("historyList"); }));
    EXPECT_FALSE(showing("historySkeleton"));
    // Invoice 10388 is paid, so its row has no pay button.
    EXPECT_FALSE(showing("historyPay_10388"));
    EXPECT_TRUE(matchesReference(picture("history-screen"), "history-screen"));

    click("historyPay_10460");
    ASSERT_TRUE(flow.payContext());
    // The click goes through the real button, so this also proves that the row hands its own
    // invoice id to the flow.
    EXPECT_EQ(flow.payContext()->invoiceId, "10460");
    EXPECT_EQ(flow.payContext()->amount, 2);
}

TEST_F(AccountListsScreensTest, HistoryScreenEmpty) {
    start();
    // The load succeeds with an empty list, which is a different way into the empty state from a
    // failed request.
    serve("/v1/purchases", "purchases", Json::array());
    open("history", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return showing("historyEmpty"); }));
    EXPECT_FALSE(showing("historyList"));
    EXPECT_TRUE(matchesReference(picture("history-screen-empty"), "history-screen-empty"));
}

// This computer marked and without an unlink; the confirmation for another device, whose cancel
// sends nothing.
TEST_F(AccountListsScreensTest, DevicesScreenAndTheConfirmation) {
    start();
    serve("/v1/devices", "devices", threeDevices());
    open("devices", {820, 700});
    // Waiting for one device's row is enough: the rows come from a single answer.
    ASSERT_TRUE(pumpUntil([&] { return showing(std::string("deviceRow_") + pixel); }));
    EXPECT_TRUE(showing(std::string("deviceCurrent_") + ownDevice));
    EXPECT_FALSE(showing(std::string("deviceUnlink_") + ownDevice));
    EXPECT_TRUE(matchesReference(picture("devices-screen"), "devices-screen"));

    click(std::string("deviceUnlink_") + pixel);
    // The confirmation opens some time after the click, so its button is waited for before the
    // picture is taken.
    ASSERT_TRUE(pumpUntil([&] { return showing("unlinkConfirmYes"); }));
    EXPECT_TRUE(matchesReference(picture("devices-unlink-confirm"), "devices-unlink-confirm"));
    click("unlinkConfirmCancel");
    ASSERT_TRUE(pumpUntil([&] { return !showing("unlinkConfirmYes"); }));
    // The full 200 ms pass, so a request sent despite the cancel would be in the log before it is
    // counted.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(deletes(), 0u);
}

// Against the service's own account: the unlinked device leaves the service, and the list,
// reloaded after the unlink, no longer holds it.
TEST_F(AccountListsScreensTest, UnlinkingADeviceReloadsTheListWithoutIt) {
    // No serve() here: a fixed answer would go on listing the device after its unlinking, and the
    // row would never disappear.
    start();
    open("devices", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return showing(std::string("deviceRow_") + pixel); }));
    EXPECT_TRUE(showing(std::string("deviceCurrent_") + ownDevice));

    click(std::string("deviceUnlink_") + pixel);
    ASSERT_TRUE(pumpUntil([&] { return showing("unlinkConfirmYes"); }));
    click("unlinkConfirmYes");
    // The row going away shows the result on screen, and the log below shows that it came with a
    // new request for the list.
    ASSERT_TRUE(pumpUntil([&] { return !showing(std::string("deviceRow_") + pixel); }));
    EXPECT_FALSE(showing("unlinkConfirmYes"));
    EXPECT_TRUE(showing(std::string("deviceRow_") + ownDevice));

    // A snapshot of the log, kept in a variable because the position found in it is used again
    // below.
    const auto log = service->requests("backend");
    const auto kicked = std::find_if(log.begin(), log.end(), [](const auto& request) {
        return request.method == "DELETE" && request.path == std::string("/v1/devices/") + pixel;
    });
    // Past this point the iterator may be used to work out a position, which the end iterator
    // would not give.
    ASSERT_NE(kicked, log.end());
    // The reload may still be on its way, so a new log is taken on each try and searched from the
    // position of the DELETE. This skips the list request made when the screen opened: with the
    // DELETE at index 7, requests 0 to 6 are not looked at.
    EXPECT_TRUE(pumpUntil([&] {
        const auto now = service->requests("backend");
        return std::any_of(now.begin() + (kicked - log.begin()), now.end(), [](const auto& r) {
            return r.method == "GET" && r.path == "/v1/devices";
        });
    }));
    EXPECT_EQ(toasts, (std::vector<ShownToast>{{Kind::Success, text("toast_device_unlinked")}}));
}

// Russian runs longest of the languages: at the smallest window neither screen nor the
// confirmation cuts a text.
TEST_F(AccountListsScreensTest, InRussianAtTheSmallestSizeNothingIsCut) {
    // The language is chosen before start() and before open() hands the texts to the engine, so
    // the screen is built in Russian from the beginning.
    services.localization.set("ru");
    start();
    serve("/v1/purchases", "purchases", everyKindOfInvoice());
    serve("/v1/devices", "devices", threeDevices());
    open("history", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return showing("historyList"); }));
    // Checked apart from the picture, so a cut text is named in the failure instead of merely
    // making the pictures differ.
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("history-screen-ru-small"), "history-screen-ru-small"));

    // The second open() replaces the models and the engine first, so the old window must be gone
    // before they are.
    window.reset();
    open("devices", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return showing(std::string("deviceRow_") + pixel); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("devices-screen-ru-small"), "devices-screen-ru-small"));
    click(std::string("deviceUnlink_") + pixel);
    ASSERT_TRUE(pumpUntil([&] { return showing("unlinkConfirmYes"); }));
    // The search starts at top(), so the confirmation's texts are measured together with those of
    // the screen behind it.
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("devices-unlink-confirm-ru-small"),
                                 "devices-unlink-confirm-ru-small"));
}

}  // namespace
}  // namespace nimbra::app::test
