/*
 * Loads small inline QML scenes with the home screen's banner cards and checks which buttons they
 * show, what those are called and where clicks end up. Each test builds its own scene, stops if
 * the root did not load, and takes a frame before it looks items up by object name. Clicks go to
 * the window in scene coordinates, and counters on the scene's root item record which handlers
 * ran. The first test differs: it saves a picture for a person to look at and compares it with
 * nothing.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "App/UI/qml/UiEngine.hpp"
#include "tests/fakes/PixelChecks.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::ui {
namespace {

using nimbra::test::accessibleName;
using nimbra::test::QuickScene;

// Linked for its registration of the screens' module, which the scenes import.
[[maybe_unused]] const auto kScreensModule = &installLocalization;

// The window takes click positions in scene coordinates, so the item's own centre is mapped first;
// unmapped, it would miss any item not at the scene's origin.
QPointF middleOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

class Banners : public ::testing::Test {
protected:
    // Runs once before the suite's first test, because Qt Quick windows need a GUI application to
    // exist.
    static void SetUpTestSuite() { nimbra::test::ensureGuiApp(); }
};

// Passes when the scene loads and the picture is saved; how the cards look is not asserted.
TEST_F(Banners, SheetOfEveryBannerForALook) {
    // The column is 360 wide with 16 on either side, 392 in all, so the cards fit the 400 wide
    // scene. The four home banners cover an accent button, a neutral one, a pair and none.
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
import Nimbra.UI
Rectangle {
    color: Theme.bg
    Row {
        x: 16; y: 16
        Column {
            width: 360; spacing: 12
            HomeBanner { width: parent.width; icon: "sf:exclamationmark.triangle"; title: "Subscription ends in 3 days"; subtitle: "Renew now to stay protected without a break in service"; accentColor: Theme.warning; actionTitle: "Renew" }
            HomeBanner { width: parent.width; icon: "sf:xmark.octagon"; title: "Payment failed"; subtitle: "Card declined"; accentColor: Theme.error; actionTitle: "Retry"; actionNeutral: true }
            HomeBanner { width: parent.width; icon: "sf:info.circle"; title: "Invoice awaiting payment"; subtitle: "12.00 USD"; accentColor: Theme.tint; actionTitle: "Pay"; secondaryTitle: "Cancel"; hasSecondaryAction: true }
            HomeBanner { width: parent.width; icon: "sf:info.circle"; title: "No buttons at all"; subtitle: ""; accentColor: Theme.tint }
            ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("promo", "tariffs", "Spring sale: 40 % off every yearly plan", "Only until Sunday.", "See plans", true) }
            ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("warning", "url", "Maintenance tonight", "Servers in Frankfurt restart between 02:00 and 03:00 UTC; connections may drop for a minute.", "Details", false) }
            ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("info", "none", "A title alone that is long enough to wrap onto two lines here", "", "", true) }
        }
    }
})",
                     QSize(400, 700));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    ASSERT_TRUE(nimbra::test::keepPicture(scene.grab(400), QStringLiteral("banners-sheet.png")));
}

// A lone action title puts the button inline. A secondary title moves the action to a second row,
// and hasSecondaryAction alone decides whether the secondary button appears there, so the fourth
// case has a second row with only the primary button.
TEST_F(Banners, AHomeBannerShowsTheButtonsItsTitlesCallFor) {
    struct Case {
        const char* props;
        bool inlineAction, secondRow, secondaryButton;
    };
    const Case cases[] = {
        {R"(actionTitle: "Renew")", true, false, false},
        {R"(actionTitle: "Retry"; actionNeutral: true)", true, false, false},
        {R"(actionTitle: "Pay"; secondaryTitle: "Cancel"; hasSecondaryAction: true)", false, true,
         true},
        {R"(actionTitle: "Pay"; secondaryTitle: "Cancel")", false, true, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        // The case's properties are spliced into the open HomeBanner element, and the two closing
        // braces after them end the banner and the Item. A case must therefore be valid QML on one
        // line, with semicolons between properties; an empty one leaves just the title and
        // subtitle.
        QuickScene scene(QByteArray(R"(
import QtQuick
import Nimbra.Design
import Nimbra.UI
Item {
    HomeBanner { objectName: "banner"; width: 360; title: "Title"; subtitle: "Subtitle"; )") +
                             c.props + " }\n}",
                         QSize(380, 200));
        ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
        scene.grab();
        // The inline slot is judged by its active property, not by visibility, so the object has
        // to be found even in the cases that show no inline button.
        EXPECT_EQ(scene.find("inlineAction")->property("active").toBool(), c.inlineAction);
        EXPECT_EQ(scene.find("secondRow")->isVisible(), c.secondRow);
        EXPECT_EQ(scene.find("secondaryButton")->isVisible(), c.secondaryButton);
        // The primary button belongs to the second row: it is visible exactly when that row is,
        // and an inline action is drawn by another item.
        EXPECT_EQ(scene.find("primaryButton")->isVisible(), c.secondRow);
        if (c.inlineAction) {
            // Read from the property's name in the text, so a case that spelled out actionNeutral
            // as false would also count as neutral.
            const bool neutral = QByteArray(c.props).contains("actionNeutral");
            EXPECT_EQ(scene.find(neutral ? "inlineNeutral" : "inlineAccent") != nullptr, true);
        }
    }
}

TEST_F(Banners, ServerBannerCardShowsItsButtonsAndNamesThem) {
    // The first card has a label and may be dismissed. The second has a link kind but an empty
    // label and a false last argument, so it should offer neither button. The counters sit on the
    // root item, which is the parent the first card's handlers refer to.
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
import Nimbra.UI
Item {
    property int actions: 0
    property int dismissals: 0
    ServerBannerCard {
        objectName: "card"
        width: 340
        banner: BannerRules.serverBanner("warning", "url", "Maintenance", "Tonight", "Details", true)
        onAction: parent.actions++
        onDismiss: parent.dismissals++
    }
    ServerBannerCard {
        objectName: "plain"
        y: 150
        width: 340
        banner: BannerRules.serverBanner("info", "url", "No label", "", "", false)
    }
})",
                     QSize(360, 260));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    scene.grab();
    auto* card = scene.find("card");
    // Searched for inside the card, since both cards hold items with these same names.
    auto* action = card->findChild<QQuickItem*>("bannerAction");
    auto* hide = card->findChild<QQuickItem*>("bannerHide");
    ASSERT_TRUE(action && hide);
    EXPECT_TRUE(action->isVisible());
    EXPECT_TRUE(hide->isVisible());
    // The hide button is expected to speak its text key, while the action button speaks the label
    // given to the banner.
    EXPECT_EQ(accessibleName(hide), "banner_hide_a11y");
    EXPECT_EQ(accessibleName(action), "Details");
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, middleOf(action).toPoint());
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, middleOf(hide).toPoint());
    // Both counters are read after both clicks, so a hide button that also fired the action would
    // show here as 2.
    EXPECT_EQ(scene.root()->property("actions").toInt(), 1);
    EXPECT_EQ(scene.root()->property("dismissals").toInt(), 1);

    auto* plain = scene.find("plain");
    // The buttons of the plain card still exist as items and are only hidden, which is why they
    // can be found and asked.
    EXPECT_FALSE(plain->findChild<QQuickItem*>("bannerAction")->isVisible());
    EXPECT_FALSE(plain->findChild<QQuickItem*>("bannerHide")->isVisible());
}

// A card keeps every press on it: what lies under it (here a catch-all area standing in for the
// footer the banners once floated over) takes no click on an empty spot of the card, nor on its
// edge; its own buttons still work.
TEST_F(Banners, AClickOnAnEmptySpotOfACardReachesNothingUnderIt) {
    // The catch-all area is declared before the column and so lies beneath the cards. The banner's
    // handler uses the id root because its parent is the Column, which has no counters.
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
import Nimbra.UI
Item {
    property int under: 0
    property int actions: 0
    MouseArea { anchors.fill: parent; onClicked: parent.under++ }
    Column {
        x: 10; y: 10; width: 340; spacing: 8
        HomeBanner { objectName: "home"; width: parent.width; title: "Payment pending"; subtitle: "Not paid yet"; actionTitle: "Pay"; secondaryTitle: "Cancel"; hasSecondaryAction: true; onAction: root.actions++ }
        ServerBannerCard { objectName: "server"; width: parent.width; banner: BannerRules.serverBanner("warning", "url", "Your card expires soon", "Add a new one.", "Update card", true) }
    }
    id: root
})",
                     QSize(360, 320));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    scene.grab();
    for (const char* name : {"home", "server"}) {
        SCOPED_TRACE(name);
        auto* card = scene.find(name);
        ASSERT_TRUE(card);
        // The padding above the texts, the corners' insides and the bottom padding.
        const QPointF spots[] = {{card->width() / 2, 4},
                                 {4, card->height() / 2},
                                 {card->width() * 0.25, card->height() - 4},
                                 {card->width() - 4, card->height() - 4}};
        // Each spot is 4 px inside an edge of the card, away from texts and buttons. A layout
        // change that moves a button under one of them would make the click count as an action.
        for (const auto& spot : spots) {
            QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                              card->mapToScene(spot).toPoint());
            QTest::mouseClick(&scene.window(), Qt::RightButton, {},
                              card->mapToScene(spot).toPoint());
        }
    }
    // Checked once after both cards, so it covers four spots on each, eight left clicks in all.
    EXPECT_EQ(scene.root()->property("under").toInt(), 0);
    // A click outside the cards still reaches the area, and the card's own button its action.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, QPoint(355, 315));
    // The column ends at x = 350, so a click at 355 lands beside the cards. It shows that the zero
    // above comes from the cards and not from an area that takes no clicks.
    EXPECT_EQ(scene.root()->property("under").toInt(), 1);
    QTest::mouseClick(
        &scene.window(), Qt::LeftButton, {},
        middleOf(scene.find("home")->findChild<QQuickItem*>("primaryButton")).toPoint());
    // Exactly one action also means that none of the earlier clicks on the home banner's empty
    // spots triggered its button.
    EXPECT_EQ(scene.root()->property("actions").toInt(), 1);
}

}  // namespace
}  // namespace nimbra::ui
