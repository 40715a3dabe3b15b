// Where the focus goes when a sheet closes: back to the control that opened it, or, when that
// control was removed or hidden while the sheet was open, to the window's first control.

#include <string>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

using namespace std::chrono_literals;
using test::QuickScene;

// A control that stays, and an opener that can be removed (or hidden) while its sheet is open.
const char* const sheetAndOpener = R"(
import QtQuick
import Nimbra.Design
Item {
    Column {
        width: 200
        NeutralButton { objectName: "first"; text: "First" }
        Loader {
            objectName: "holder"
            width: parent.width
            sourceComponent: NeutralButton {
                objectName: "opener"
                text: "Open"
                onClicked: sheet.shown = true
            }
        }
    }
    ModalSheet {
        id: sheet
        objectName: "sheet"
        content: Component { NeutralButton { objectName: "inside"; text: "Inside" } }
        onClosed: shown = false
    }
}
)";

TEST(ModalSheetFocusTest, ClosingGivesTheFocusBackOrToTheFirstControlWhenTheOpenerWent) {
    struct Case {
        const char* name;
        const char* property;  // what happens to the opener's holder while the sheet is open
        const char* focusAfter;
    };
    for (const auto& [name, property, focusAfter] :
         {Case{"kept", nullptr, "opener"}, Case{"destroyed", "active", "first"},
          Case{"hidden", "visible", "first"}}) {
        SCOPED_TRACE(name);
        QuickScene scene(sheetAndOpener, QSize(400, 400));
        ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
        QQuickWindow& window = scene.window();
        window.requestActivate();
        test::pumpUntil([&] { return QGuiApplication::focusWindow() == &window; }, 2s);
        QQuickItem* opener = scene.find("opener");
        QObject* sheet = scene.find<QObject>("sheet");
        ASSERT_TRUE(opener && sheet);

        opener->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        ASSERT_TRUE(test::pumpUntil([&] { return sheet->property("opened").toBool(); }));
        ASSERT_TRUE(test::pumpUntil([&] {
            return window.activeFocusItem() &&
                   window.activeFocusItem()->objectName() == QLatin1String("inside");
        }));
        if (property) scene.find<QObject>("holder")->setProperty(property, false);
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(test::pumpUntil([&] { return !sheet->property("visible").toBool(); }));

        QQuickItem* focused = nullptr;
        EXPECT_TRUE(test::pumpUntil([&] {
            focused = window.activeFocusItem();
            return focused && focused->objectName() == QLatin1String(focusAfter);
        })) << (focused ? focused->objectName().toStdString() : "nothing");
        // Opened from the keyboard: the ring shows where the focus landed.
        if (focused) {
            EXPECT_TRUE(focused->property("visualFocus").toBool());
        }
    }
}

}  // namespace
}  // namespace nimbra::design
