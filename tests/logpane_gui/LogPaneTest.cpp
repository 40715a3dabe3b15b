// The log pane rendered offscreen over the real state object and a stand-in support-log flow:
// a journal of several days, the empty journal, Russian at the smallest window; the actions and
// the confirmation before clearing.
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
#include "tests/app/AppStateFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"

namespace nimbra::app::test {
namespace {

// Times in one zone and texts in one locale, so that the pictures hold on any machine.
[[maybe_unused]] const auto* const logPaneEnvironment = [] {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using Kind = data::EventLog::Kind;
using nimbra::test::centreOf;
using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;

// The pane pushed over a section, with a flow that records what it is asked to start.
constexpr const char* logPaneQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    color: Theme.bg
    required property var home
    required property var navigation
    property alias flow: flow

    QtObject {
        id: flow
        objectName: "supportFlow"
        property bool busy: false
        property var started: []
        signal privacyRequested
        function start(action) {
            started = started.concat([action]);
        }
    }
    LogPane {
        anchors.fill: parent
        home: window.home
        navigation: window.navigation
        supportFlow: flow
    }
}
)";

class LogPaneTest : public AppStateTest {
protected:
    ~LogPaneTest() override {
        window.reset();
        engine.reset();
        home.reset();
    }

    QQuickWindow& open(QSize size) {
        if (!model) make();
        home = std::make_unique<HomeModels>(*model, services, navigation, HomeModels::Hooks{});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        QQmlComponent component(engine.get());
        component.setData(logPaneQml, QUrl(QStringLiteral("file:///logpane.qml")));
        window.reset(component.createWithInitialProperties(
            {{"home", QVariant::fromValue<QObject*>(home.get())},
             {"navigation", QVariant::fromValue<QObject*>(&navigation)}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        quick->resize(size);
        quick->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return *quick;
    }

    QQuickWindow& quick() { return *qobject_cast<QQuickWindow*>(window.get()); }
    QObject* flow() { return window->property("flow").value<QObject*>(); }

    // Popups included.
    QQuickItem* top() {
        auto* content = quick().contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QQuickItem* find(const char* name) {
        return nimbra::test::findItem(top(), QLatin1String(name));
    }
    bool shown(const char* name) { return nimbra::test::shown(find(name)); }

    void click(const char* name) {
        auto* item = find(name);
        ASSERT_TRUE(item) << name;
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }

    void settle() {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    QImage picture(const QString& name) {
        settle();
        QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, name + ".png"));
        return image;
    }

    // Texts drawn elided or past the window's edges.
    std::string cut() {
        settle();
        return cutTexts(top(), QRectF(QPointF(0, 0), QSizeF(quick().size())))
            .join(" | ")
            .toStdString();
    }

    // Four days of the journal, the oldest of last year, as of 2026-01-05 14:03 UTC.
    void journalOfSeveralDays() {
        const auto now = clock.now();
        const auto at = [&](int daysAgo, int hour, int minute) {
            clock.set(std::chrono::floor<std::chrono::days>(now) - std::chrono::days(daysAgo) +
                      std::chrono::hours(hour) + std::chrono::minutes(minute));
        };
        const std::vector<std::tuple<int, int, int, Kind, std::optional<std::string>>> journal = {
            {6, 9, 12, Kind::connecting, "Helsinki"},
            {6, 9, 12, Kind::connected, "Helsinki"},
            {6, 18, 40, Kind::disconnected, {}},
            {2, 8, 1, Kind::connecting, "Warsaw"},
            {2, 8, 2, Kind::failed, {}},
            {2, 8, 3, Kind::reconnecting, {}},
            {2, 8, 4, Kind::connected, "Warsaw"},
            {1, 21, 15, Kind::noInternet, {}},
            {1, 21, 16, Kind::killSwitch, {}},
            {1, 21, 30, Kind::serverSwitch, {}},
            {0, 9, 0, Kind::updated, "1.4.0"},
            {0, 9, 5, Kind::connecting, "Lisbon"},
            {0, 9, 6, Kind::connected, "Lisbon"},
            {0, 13, 59, Kind::subEnded, {}},
        };
        for (const auto& [daysAgo, hour, minute, kind, arg] : journal) {
            at(daysAgo, hour, minute);
            services.events.add(kind, arg);
        }
        clock.set(now);
    }

    MainNavigation navigation{clock};
    std::unique_ptr<HomeModels> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

// Days newest first under their headings, each newest first, with coloured dots; the empty
// journal's state in its place; in Russian at the smallest window nothing is cut.
TEST_F(LogPaneTest, Pictures) {
    struct Case {
        const char* name;
        const char* language;
        QSize size;
        bool journal;
    };
    const std::vector<Case> cases = {
        {"logpane-journal", "en", {820, 700}, true},
        {"logpane-empty", "en", {820, 700}, false},
        {"logpane-ru-640x620", "ru", {640, 620}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.events.clear();
        if (c.journal) journalOfSeveralDays();
        services.localization.set(c.language);
        window.reset();
        open(c.size);
        ASSERT_TRUE(pumpUntil([&] { return shown(c.journal ? "eventLogList" : "logPaneEmpty"); }));
        EXPECT_EQ(cut(), "");
        EXPECT_TRUE(matchesReference(picture(c.name), c.name));
    }
}

// Copy and save go to the flow; while it assembles a file every action waits and the spinner
// turns, and afterwards they are back.
TEST_F(LogPaneTest, CopyAndSaveGoThroughTheFlowWhichHoldsTheActionsWhileBusy) {
    open({820, 700});
    click("logCopyButton");
    click("logDownloadButton");
    EXPECT_EQ(flow()->property("started").toList(), (QVariantList{0, 1}));

    const char* actions[] = {"logCopyButton", "logClearButton", "logDownloadButton"};
    flow()->setProperty("busy", true);
    settle();
    for (const char* name : actions) EXPECT_FALSE(find(name)->isEnabled()) << name;
    EXPECT_TRUE(shown("logBusySpinner"));
    click("logCopyButton");
    EXPECT_EQ(flow()->property("started").toList().size(), 2);

    flow()->setProperty("busy", false);
    settle();
    for (const char* name : actions) EXPECT_TRUE(find(name)->isEnabled()) << name;
    EXPECT_FALSE(shown("logBusySpinner"));
}

// Clearing asks first: "cancel" keeps everything; confirmed, the list empties at once and the
// daemon is asked to empty its logs.
TEST_F(LogPaneTest, ClearingAsksFirstThenEmptiesTheListAtOnce) {
    journalOfSeveralDays();
    open({820, 700});
    ASSERT_TRUE(pumpUntil([&] { return shown("eventLogList"); }));

    click("logClearButton");
    ASSERT_TRUE(pumpUntil([&] { return shown("logClearConfirmNo"); }));
    click("logClearConfirmNo");
    ASSERT_TRUE(pumpUntil([&] { return !shown("logClearConfirmNo"); }));
    EXPECT_FALSE(services.events.entries().empty());
    EXPECT_EQ(daemon->count("log_clear"), 0u);

    daemon->on("log_clear", {FakeDaemon::silent()});
    click("logClearButton");
    ASSERT_TRUE(pumpUntil([&] { return shown("logClearConfirmYes"); }));
    click("logClearConfirmYes");
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("logPaneEmpty"));
    EXPECT_FALSE(shown("eventLogList"));
    EXPECT_TRUE(services.events.entries().empty());
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("log_clear") == 1; }));
    ASSERT_TRUE(runUntil([&] { return services.idle(); }, std::chrono::seconds(1)));
    ASSERT_TRUE(model->root.toast());
    EXPECT_EQ(model->root.toast()->text.toStdString(), text("log_clear_unconfirmed"));
}

}  // namespace
}  // namespace nimbra::app::test
