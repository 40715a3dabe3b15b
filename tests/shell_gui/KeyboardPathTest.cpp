// The main window worked from the keyboard and read by a screen reader: the Tab path with its
// rings and names, the keys of the sidebar and of the sheets, the toolbar's sidebar button, the
// menu bar after Escape, the placeholder screens and the accessibility tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QAccessible>
#include <QColor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include "App/Data/Models/SplitTunnel.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/MainNavigation.hpp"
#include "tests/app/TunnelHealthFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/PixelChecks.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::app::test {
namespace {

[[maybe_unused]] const auto* const keyboardEnvironment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

using nimbra::test::accessibleName;
using nimbra::test::centreOf;
using nimbra::test::keepPicture;
using nimbra::test::shown;
using ConnState = vpn::Connection::State;

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor) {
    for (; item; item = item->parentItem())
        if (item == ancestor) return true;
    return false;
}

// A focus ring drawn for `item`: one of its own (not a nested control's) on screen.
bool ringShown(QQuickItem* item) {
    for (auto* child : item->childItems()) {
        if (child->objectName() == QLatin1String("focusRing") && shown(child) && child->width() > 0)
            return true;
        if (ringShown(child)) return true;
    }
    return false;
}

std::string describe(QQuickItem* item) {
    if (!item) return "<none>";
    return item->objectName().isEmpty() ? item->metaObject()->className()
                                        : item->objectName().toStdString();
}

class KeyboardPathTest : public TunnelHealthTest {
protected:
    KeyboardPathTest() {
        hooks.evaluateUpdateGate = [] {};
    }
    ~KeyboardPathTest() override { scene.reset(); }

    AppState& launched() {
        storeSession();
        auto& vm = make();
        scene = std::make_unique<nimbra::test::MainWindowScene>(vm, services);
        navigation = scene->navigation.get();
        quick().show();
        quick().requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&quick()));
        pumpUntil([&] { return QGuiApplication::focusWindow() == &quick(); }, 2s);
        EXPECT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Main; }));
        vm.refresh.stopPolling();
        EXPECT_TRUE(pumpUntil([&] { return services.idle(); }));
        EXPECT_TRUE(pumpUntil([&] { return find("connectButton") != nullptr; }));
        settle();
        return vm;
    }

    QQuickWindow& quick() { return scene->quick(); }
    QQuickItem* find(const char* name) { return scene->find(name); }
    QQuickItem* focused() { return quick().activeFocusItem(); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(&quick(), k, mods); }
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }
    void settle(int ms = 300) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
    }
    void picture(const char* name) {
        settle();
        EXPECT_TRUE(keepPicture(quick().grabWindow(), QString::fromLatin1(name)));
    }

    // An item as Tab found it: whether it was on screen and ringed while it had the focus.
    struct Stop {
        QQuickItem* item;
        bool onScreen;
        bool ringed;
        QString name;
    };

    // One round of Tab from wherever the focus is: each item focused, until one comes again.
    std::vector<Stop> tabRound() {
        std::vector<Stop> round;
        for (int i = 0; i < 60; ++i) {
            key(Qt::Key_Tab);
            QQuickItem* now = focused();
            if (!now || std::any_of(round.begin(), round.end(),
                                    [&](const Stop& stop) { return stop.item == now; }))
                break;
            const QRectF box = now->mapRectToScene(QRectF(0, 0, now->width(), now->height()));
            round.push_back(
                {now,
                 shown(now) &&
                     QRectF(0, 0, quick().width(), quick().height()).contains(box.center()),
                 ringShown(now), accessibleName(now)});
        }
        return round;
    }

    // Tabs until `item` has the focus.
    bool tabTo(QQuickItem* item) {
        for (int i = 0; i < 60 && focused() != item; ++i) key(Qt::Key_Tab);
        return focused() == item;
    }

    // The objects of this name: the window's and those declared in any item (popups).
    std::vector<QObject*> objectsNamed(const char* name) {
        const QLatin1String wanted(name);
        std::vector<QObject*> out;
        for (auto* object : quick().findChildren<QObject*>(wanted)) out.push_back(object);
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            for (auto* object : item->findChildren<QObject*>(wanted, Qt::FindDirectChildrenOnly))
                out.push_back(object);
            for (auto* child : item->childItems()) visit(child);
        };
        QQuickItem* root = quick().contentItem();
        while (root->parentItem()) root = root->parentItem();
        visit(root);
        return out;
    }

    // A popup (a sheet, a menu) of this name is open.
    bool popupOpen(const char* name) {
        const auto all = objectsNamed(name);
        return std::any_of(all.begin(), all.end(),
                           [](QObject* popup) { return popup->property("opened").toBool(); });
    }
    bool sheetOpen(const char* name) { return popupOpen(name); }

    std::unique_ptr<nimbra::test::MainWindowScene> scene;
    MainNavigation* navigation = nullptr;
};

// Tab goes round every control in the order the eye reads them (the sidebar, the toolbar, then
// the screen top to bottom), each on screen, named and ringed; Space and Return work them.
TEST_F(KeyboardPathTest, TabWalksTheWindowInVisualOrderWithRingsAndNames) {
    auto& vm = launched();
    auto* sidebar = find("sidebar");
    auto* toolbar = find("toolbar");
    ASSERT_TRUE(sidebar && toolbar);
    auto* banners = find("bannerStack");
    const std::vector<Stop> round = tabRound();
    ASSERT_GE(round.size(), 8u);

    enum Zone { Sidebar, Toolbar, Screen };
    const auto zone = [&](QQuickItem* item) {
        return isWithin(item, sidebar) ? Sidebar : isWithin(item, toolbar) ? Toolbar : Screen;
    };
    // The round starts where the focus was: begin it at the first sidebar row.
    std::size_t first = 0;
    while (first < round.size() && zone(round[first].item) != Sidebar) ++first;
    ASSERT_LT(first, round.size());
    std::vector<Stop> ordered(round.begin() + first, round.end());
    ordered.insert(ordered.end(), round.begin(), round.begin() + first);

    QStringList walked;
    QQuickItem* previous = nullptr;
    bool connectReached = false;
    for (const auto& [item, onScreen, ringed, name] : ordered) {
        SCOPED_TRACE(describe(item));
        walked << QString::fromStdString(describe(item));
        EXPECT_TRUE(onScreen);
        EXPECT_FALSE(name.isEmpty());
        connectReached |= item->objectName() == QLatin1String("connectButton");
        // The connect button's ring is the ring control's own drawing.
        if (item->objectName() != QLatin1String("connectButton")) {
            EXPECT_TRUE(ringed);
        }
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // The banners float over the column's foot and follow their own layout: they are left
        // out of the order.
        const bool banner = banners && (isWithin(previous, banners) || isWithin(item, banners));
        if (previous && !banner) {
            const QRectF before =
                previous->mapRectToScene(QRectF(0, 0, previous->width(), previous->height()));
            EXPECT_LE(zone(previous), zone(item));
            if (zone(previous) == zone(item)) {
                // Down the column, or along one line left to right.
                const bool sameLine = std::abs(before.center().y() - box.center().y()) < 12;
                EXPECT_TRUE(sameLine ? before.center().x() < box.center().x()
                                     : before.center().y() < box.center().y())
                    << describe(previous) << " then " << describe(item);
            }
        }
        previous = item;
    }
    std::printf("tab path: %s\n", qPrintable(walked.join(" > ")));
    EXPECT_TRUE(connectReached);
    EXPECT_EQ(walked.filter("sidebarRow_").size(), 7);
    EXPECT_TRUE(walked.contains("sidebarButton"));
    ASSERT_TRUE(tabTo(find("sidebarRow_settings")));
    picture("keyboard-ring-sidebar.png");

    // The sidebar's rows take Return, Enter and Space alike.
    struct Case {
        Qt::Key key;
        const char* row;
        SidebarItem item;
    };
    for (const auto& [k, row, item] :
         {Case{Qt::Key_Return, "sidebarRow_settings", SidebarItem::Settings},
          Case{Qt::Key_Enter, "sidebarRow_devices", SidebarItem::Devices},
          Case{Qt::Key_Space, "sidebarRow_profile", SidebarItem::Profile},
          Case{Qt::Key_Return, "sidebarRow_home", SidebarItem::Home}}) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(tabTo(find(row)));
        key(k);
        EXPECT_EQ(navigation->selection(), item);
    }

    // The connect button: Space starts the tunnel, Return stops it.
    ASSERT_TRUE(pumpUntil([&] { return shown(find("connectButton")); }));
    ASSERT_TRUE(tabTo(find("connectButton")));
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
    engineRuns();
    key(Qt::Key_Space);
    EXPECT_TRUE(walk([&] { return vm.vpn().connectionState() == ConnState::Connected; }));
    ASSERT_TRUE(pumpUntil([&] { return find("connectButton")->isEnabled(); }));
    ASSERT_EQ(focused(), find("connectButton"));
    key(Qt::Key_Return);
    EXPECT_TRUE(walk([&] { return vm.vpn().connectionState() == ConnState::Disconnected; }));
}

// Each sheet of the window opens from its control by the keyboard with a control of its own
// focused (the chosen server's row in the server list), Escape closes it, and the focus (with its
// ring) is back on the control that opened it.
TEST_F(KeyboardPathTest, EscapeClosesEachSheetAndTheFocusReturns) {
    auto& vm = launched();
    struct Case {
        const char* opener;
        const char* sheet;
        const char* firstFocus;  // null: any control inside the sheet
    };
    vm.connection.selectServer(std::string("se-sto-1"));
    await(vm.connection.applySplitTunnel(
        {true, data::SplitTunnel::Mode::exclude, {{"/usr/bin/a", "A", {}}}}));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("portHoppingButton")); }));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("splitBadge")); }));
    for (const auto& [opener, sheet, firstFocus] :
         {Case{"serverCapsule", "serverSheet", "serverRow_se-sto-1"},
          Case{"portHoppingButton", "portHoppingSheet", "hoppingSwitch"},
          Case{"splitBadge", "splitTunnelSheet", nullptr},
          Case{"bellButton", "notificationsSheet", nullptr}}) {
        SCOPED_TRACE(opener);
        auto* control = find(opener);
        ASSERT_TRUE(tabTo(control));
        key(Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return sheetOpen(sheet); }));
        settle(100);
        ASSERT_TRUE(focused());
        EXPECT_NE(focused(), control);
        EXPECT_TRUE(ringShown(focused())) << describe(focused());
        if (firstFocus) {
            EXPECT_EQ(describe(focused()), firstFocus);
        }
        // Tab stays inside the sheet.
        key(Qt::Key_Tab);
        EXPECT_FALSE(isWithin(focused(), find("MainWindowView"))) << describe(focused());
        key(Qt::Key_Escape);
        EXPECT_TRUE(pumpUntil([&] { return !sheetOpen(sheet); }));
        EXPECT_EQ(focused(), control) << describe(focused());
        EXPECT_TRUE(ringShown(control));
    }
}

// Below the width of both columns the sidebar has gone; the toolbar's button brings it back over
// the screen, as the View menu's command does, and in a wide window hides and shows it.
TEST_F(KeyboardPathTest, TheToolbarsSidebarButtonBringsTheSidebarBack) {
    launched();
    auto* sidebar = find("sidebar");
    auto* button = find("sidebarButton");
    ASSERT_TRUE(sidebar && button);
    const auto named = [&](const char* key) {
        return accessibleName(button) == qText(services.localization, key);
    };
    EXPECT_TRUE(named("a11y_sidebar_hide"));
    click(button);
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_TRUE(named("a11y_sidebar_show"));
    // The menu's command sees the same state: it shows the sidebar again.
    key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(sidebar->isVisible());

    quick().resize(700, 640);
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isVisible(); }));
    EXPECT_TRUE(shown(button));
    EXPECT_TRUE(named("a11y_sidebar_show"));
    click(button);
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_TRUE(shown(find("sidebarScrim")));
    picture("main-window-700-sidebar.png");
    click(find("sidebarRow_settings"));
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_EQ(navigation->selection(), SidebarItem::Settings);
    // From the keyboard too.
    ASSERT_TRUE(tabTo(button));
    key(Qt::Key_Space);
    EXPECT_TRUE(sidebar->isVisible());
}

// The overlaid sidebar holds the keyboard: it opens with the selected row focused, Tab stays in
// it, Escape (or a row chosen) takes it away, and the focus is back on the toolbar's button.
TEST_F(KeyboardPathTest, TheOverlaidSidebarTakesTheFocusAndGivesItBack) {
    launched();
    quick().resize(640, 620);
    auto* sidebar = find("sidebar");
    auto* button = find("sidebarButton");
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isVisible(); }));
    navigation->select(SidebarItem::Devices);
    settle(100);
    const auto open = [&] {
        ASSERT_TRUE(tabTo(button));
        key(Qt::Key_Space);
        ASSERT_TRUE(pumpUntil([&] { return sidebar->isVisible(); }));
        EXPECT_TRUE(pumpUntil([&] { return focused() == find("sidebarRow_devices"); }))
            << describe(focused());
        EXPECT_TRUE(ringShown(focused()));
    };
    const auto closedToTheButton = [&] {
        EXPECT_TRUE(pumpUntil([&] { return !sidebar->isVisible(); }));
        EXPECT_TRUE(pumpUntil([&] { return focused() == button; })) << describe(focused());
        EXPECT_TRUE(ringShown(button));
    };

    open();
    picture("main-window-640-sidebar-keyboard.png");
    for (int i = 0; i < 10; ++i) {
        key(Qt::Key_Tab);
        EXPECT_TRUE(isWithin(focused(), sidebar)) << describe(focused());
    }
    key(Qt::Key_Escape);
    closedToTheButton();

    open();
    ASSERT_TRUE(tabTo(find("sidebarRow_settings")));
    key(Qt::Key_Return);
    EXPECT_EQ(navigation->selection(), SidebarItem::Settings);
    closedToTheButton();

    // Taken away by the pointer: the focus comes back without a ring.
    ASSERT_TRUE(tabTo(button));
    key(Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return sidebar->isVisible(); }));
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(quick().width() - 20, 300));
    EXPECT_TRUE(pumpUntil([&] { return !sidebar->isVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return focused() == button; })) << describe(focused());
    EXPECT_FALSE(ringShown(button));
}

// At every width the window allows, the screen and its toolbar end inside the window: with the
// sidebar beside it (its real width counted) or laid over it.
TEST_F(KeyboardPathTest, TheDetailColumnEndsInsideTheWindowAtEveryWidth) {
    launched();
    for (const int width : {640, 751, 760, 776, 777, 820, 1280}) {
        SCOPED_TRACE(width);
        quick().resize(width, 700);
        pumpUntil([] { return false; }, 100ms);
        for (const char* name : {"detailColumn", "bellButton", "refreshButton"}) {
            auto* item = find(name);
            ASSERT_TRUE(item) << name;
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_LE(box.right(), quick().contentItem()->width() + 0.5) << name;
        }
    }
}

// A menu of the menu bar opens at the first click, also just after Escape closed another (or the
// same) one.
TEST_F(KeyboardPathTest, OneClickOpensAMenuAfterEscapeClosedOne) {
    // The pointer hovers as on a desktop (the offscreen platform asks for no hover).
    struct Hover {
        Hover() { QGuiApplication::styleHints()->setUseHoverEffects(true); }
        ~Hover() { QGuiApplication::styleHints()->setUseHoverEffects(false); }
    } hover;
    launched();
    const auto menuOpen = [&](const char* name) { return popupOpen(name); };
    // As a hand does it: the pointer comes to the title, rests, and clicks.
    const auto pointAndClick = [&](const std::string& menu) {
        auto* title = find(("menuBarItem_" + menu).c_str());
        ASSERT_TRUE(title);
        QTest::mouseMove(&quick(), centreOf(title).toPoint());
        settle(50);
        click(title);
    };
    struct Case {
        const char* first;
        const char* second;
    };
    for (const auto& [first, second] :
         {Case{"viewMenu", "connectionMenu"}, Case{"helpMenu", "helpMenu"},
          Case{"connectionMenu", "applicationMenu"}}) {
        SCOPED_TRACE(std::string(first) + " then " + second);
        pointAndClick(first);
        ASSERT_TRUE(pumpUntil([&] { return menuOpen(first); }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !menuOpen(first); }));
        settle(100);
        pointAndClick(second);
        EXPECT_TRUE(pumpUntil([&] { return menuOpen(second); }, 1s));
        key(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !menuOpen(second); }));
        settle(100);
    }
}

// WCAG's contrast ratio of two colours.
double contrastOf(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
               0.0722 * channel(color.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The row the keyboard highlights in a menu keeps its shortcut readable (small text, 4.5:1).
TEST_F(KeyboardPathTest, AHighlightedMenuRowsShortcutReads) {
    launched();
    click(find("menuBarItem_viewMenu"));
    ASSERT_TRUE(pumpUntil([&] { return popupOpen("viewMenu"); }));
    key(Qt::Key_Down);
    settle(100);
    int checked = 0;
    auto labels = objectsNamed("menuShortcut");
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    for (QObject* object : labels) {
        auto* label = qobject_cast<QQuickItem*>(object);
        if (!label || !shown(label) || label->property("text").toString().isEmpty()) continue;
        QQuickItem* row = label;
        while (row && !row->property("highlighted").isValid()) row = row->parentItem();
        if (!row || !row->property("highlighted").toBool()) continue;
        auto* fill = row->property("background").value<QQuickItem*>();
        ASSERT_TRUE(fill);
        const QColor text = label->property("color").value<QColor>();
        const QColor under = fill->property("color").value<QColor>();
        EXPECT_GE(contrastOf(text, under), 4.5)
            << text.name().toStdString() << " on " << under.name().toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 1);
    picture("menu-highlighted-row.png");
    key(Qt::Key_Escape);
}

// The sections still to come show the empty state, centred in the column below the toolbar, at
// the default and the smallest size.
TEST_F(KeyboardPathTest, PlaceholderScreensCentreTheirEmptyState) {
    launched();
    struct Case {
        SidebarItem item;
        const char* screen;
    };
    for (const QSize size : {QSize(820, 700), QSize(640, 620)}) {
        quick().resize(size);
        for (const auto& [item, screen] : {Case{SidebarItem::Settings, "SettingsScreen"},
                                           Case{SidebarItem::Support, "SupportScreen"}}) {
            SCOPED_TRACE(screen);
            navigation->select(item);
            // The screen shown before goes now, not at the next turn of a main loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(pumpUntil([&] { return shown(find(screen)); }));
            settle(50);
            auto* state = nimbra::test::findItem(find(screen), QLatin1String("placeholderState"));
            auto* detail = find("detailColumn");
            ASSERT_TRUE(state && detail);
            const QRectF column =
                detail->mapRectToScene(QRectF(0, 52, detail->width(), detail->height() - 52));
            const qreal top = state->property("blockTop").toReal();
            const QRectF block = state->mapRectToScene(
                QRectF(0, top, state->width(), state->property("blockHeight").toReal()));
            EXPECT_NEAR(block.center().x(), column.center().x(), 1.0);
            EXPECT_NEAR(block.center().y(), column.center().y(), 1.0);
            EXPECT_GT(block.height(), 60);
        }
        picture(size.width() == 820 ? "main-window-placeholder.png"
                                    : "main-window-placeholder-small.png");
    }
}

// What a screen reader finds in the window, on the home screen and over a sheet: every control
// and heading named, nothing hidden in the tree.
TEST_F(KeyboardPathTest, TheAccessibilityTreeNamesEveryControlAndHidesNothingHidden) {
    QAccessible::setActive(true);
    launched();
    // Every fault found, and how many named controls were found (the walk reached them).
    int controls = 0;
    const auto problems = [&] {
        QStringList out;
        controls = 0;
        const auto interactive = [](QAccessible::Role role) {
            switch (role) {
                case QAccessible::Button:
                case QAccessible::CheckBox:
                case QAccessible::RadioButton:
                case QAccessible::PageTab:
                case QAccessible::ListItem:
                case QAccessible::MenuItem:
                case QAccessible::ComboBox:
                case QAccessible::Link:
                case QAccessible::Slider:
                case QAccessible::EditableText:
                    return true;
                default:
                    return false;
            }
        };
        std::function<void(QAccessibleInterface*, int)> visit = [&](QAccessibleInterface* face,
                                                                    int depth) {
            if (!face || !face->isValid() || depth > 80) return;
            const auto role = face->role();
            const QString name = face->text(QAccessible::Name);
            const auto state = face->state();
            const QString who = (face->object() ? face->object()->objectName() : QString()) + "(" +
                                QString::number(int(role), 16) + " '" + name + "')";
            // Scrolled out of view (offscreen) is still there for a screen reader; hidden is not.
            if (state.invisible) out << "hidden but exposed: " + who;
            if (interactive(role) && name.trimmed().isEmpty()) out << "nameless control: " + who;
            controls += interactive(role) && !name.trimmed().isEmpty();
            if (role == QAccessible::Heading && name.trimmed().isEmpty())
                out << "nameless heading: " + who;
            for (int i = 0; i < face->childCount(); ++i) visit(face->child(i), depth + 1);
        };
        // The window's own interface: its content item is no accessible element itself.
        visit(QAccessible::queryAccessibleInterface(&quick()), 0);
        return out.join("\n").toStdString();
    };
    EXPECT_EQ(problems(), "");
    EXPECT_GE(controls, 14);
    click(find("serverCapsule"));
    ASSERT_TRUE(pumpUntil([&] { return sheetOpen("serverSheet"); }));
    settle(100);
    EXPECT_EQ(problems(), "");
    EXPECT_GE(controls, 20);
    key(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !sheetOpen("serverSheet"); }));
    click(find("bellButton"));
    ASSERT_TRUE(pumpUntil([&] { return sheetOpen("notificationsSheet"); }));
    ASSERT_TRUE(runUntil([&] { return services.idle(); }));
    settle(100);
    EXPECT_EQ(problems(), "");
    QAccessible::setActive(false);
}

// The sidebar's rows read as list items with the shown one selected, the server rows too with the
// chosen one checked: not as push buttons.
TEST_F(KeyboardPathTest, RowsReadAsWhatTheyAre) {
    QAccessible::setActive(true);
    launched();
    const auto face = [&](const char* name) {
        return QAccessible::queryAccessibleInterface(find(name));
    };
    ASSERT_TRUE(face("sidebarRow_home"));
    EXPECT_EQ(face("sidebarRow_home")->role(), QAccessible::ListItem);
    EXPECT_TRUE(face("sidebarRow_home")->state().selected);
    EXPECT_FALSE(face("sidebarRow_settings")->state().selected);
    click(find("serverCapsule"));
    ASSERT_TRUE(pumpUntil([&] { return sheetOpen("serverSheet"); }));
    settle(100);
    auto* automatic = face("serverRow_auto");
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->role(), QAccessible::ListItem);
    EXPECT_TRUE(automatic->state().checked);
    EXPECT_FALSE(face("serverRow_de-fra-1")->state().checked);
    key(Qt::Key_Escape);
    QAccessible::setActive(false);
}

}  // namespace
}  // namespace nimbra::app::test
