/*
 * Feeds a line of HTML-like markup through one design component per case and checks that it is
 * drawn character for character. The markup names a picture on a TCP server the test itself runs
 * on this machine, so an attempt to fetch it shows up as a counted connection. Each parameter
 * supplies a line of QML with a slot for the text; the test builds a scene from it, renders it,
 * lets the event loop run, then looks for the text item holding the markup and compares its width
 * with the width of the raw characters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <set>

#include <QFont>
#include <QFontMetricsF>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

using test::QuickScene;

// Every text item under `item`, popups' content included (they hang off the window's overlay).
void collectTexts(QQuickItem* item, std::set<QQuickItem*>& found) {
    // Walks visual children, not QObject children. The item type is matched by its class name at
    // run time, so types derived from it count too.
    if (!item) return;
    if (item->inherits("QQuickText")) found.insert(item);
    for (QQuickItem* child : item->childItems()) collectTexts(child, found);
}

struct PlainCase {
    const char* component;
    // QML of the component, its text given as %1 (a quoted string).
    const char* qml;
};

void PrintTo(const PlainCase& plainCase, std::ostream* out) {
    *out << plainCase.component;
}

// Texts from outside (server texts, names, language packs) reach these components as they are: a
// text that looks like markup must show its characters and never fetch what it names.
class PlainText : public ::testing::TestWithParam<PlainCase> {
protected:
    // Runs before the first case: the test makes its server before its scene, and the server's
    // signals need an application with an event loop.
    static void SetUpTestSuite() { test::ensureGuiApp(); }
};

TEST_P(PlainText, MarkupFromOutsideShowsAsWrittenAndFetchesNothing) {
    QTcpServer server;
    // With no port given the system picks a free one, so parallel runs don't collide; the markup
    // gets it from serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so the queue is drained each time.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++requests;
            socket->close();
        }
    });
    const QString hostile = QStringLiteral("<img src=\"http://127.0.0.1:%1/pixel.png\"><b>x</b>")
                                .arg(server.serverPort());
    // The markup becomes a QML string literal, so its own quotes need a backslash.
    QString quoted = hostile;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));

    // The inner arg() fills the component's slot first, and the finished line then goes into the
    // scene's slot.
    const QString qml = QStringLiteral(R"(
import QtQuick
import Nimbra.Design
Item {
    %1
})")
                            .arg(QString::fromLatin1(GetParam().qml)
                                     .arg(QLatin1Char('"') + quoted + QLatin1Char('"')));
    QuickScene scene(qml.toUtf8(), QSize(1000, 400));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    scene.grab(100);
    // Ends early on a request; otherwise the full 300 ms pass before the count is taken as zero.
    test::pumpUntil([&] { return requests > 0; }, std::chrono::milliseconds(300));

    std::set<QQuickItem*> texts;
    collectTexts(scene.window().contentItem(), texts);
    bool shown = false;
    for (QQuickItem* text : texts) {
        // A component may hold other text items; those that don't carry the markup are passed
        // over.
        if (text->property("text").toString() != hostile) continue;
        shown = true;
        // Drawn as markup, the line would be a picture and a bold "x": far narrower.
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        const double padding =
            text->property("leftPadding").toDouble() + text->property("rightPadding").toDouble();
        // The implicit width is the text's natural width plus padding, whatever width the case
        // sets; one pixel is left for rounding.
        EXPECT_NEAR(text->implicitWidth() - padding, metrics.horizontalAdvance(hostile), 1.0)
            << GetParam().component;
    }
    // Without this a component that dropped its text would pass, as the loop would compare
    // nothing.
    EXPECT_TRUE(shown) << GetParam().component << ": no text item carries the text";
    EXPECT_EQ(requests, 0) << GetParam().component << " fetched the picture its text names";
}

INSTANTIATE_TEST_SUITE_P(
    DesignComponents, PlainText,
    ::testing::Values(
        PlainCase{"TextLabel", "TextLabel { text: %1 }"},
        PlainCase{"ButtonBase", "ButtonBase { width: 900; text: %1 }"},
        PlainCase{"AccentButton", "AccentButton { width: 900; text: %1 }"},
        PlainCase{"TextButton", "TextButton { text: %1 }"},
        PlainCase{"NeutralCapsuleButton", "NeutralCapsuleButton { text: %1 }"},
        PlainCase{"PillSegments", "PillSegments { width: 900; options: [%1] }"},
        PlainCase{"SectionHeader", "SectionHeader { width: 900; text: %1 }"},
        PlainCase{"SectionFooter", "SectionFooter { width: 900; text: %1 }"},
        PlainCase{"EmptyState title", "EmptyState { width: 900; title: %1 }"},
        PlainCase{"EmptyState text", "EmptyState { width: 900; text: %1 }"},
        PlainCase{"StatusBadge", "StatusBadge { text: %1 }"},
        PlainCase{"ToastOverlay",
                  "ToastOverlay { width: 1000; height: 100; shown: true; "
                  "toastText: %1 }"},
        PlainCase{"HoverTip",
                  "Item { width: 100; height: 40; HoverTip { delay: 0; shown: true; text: %1 } }"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) {
        // Test names can't hold spaces: "EmptyState title" becomes "EmptyStatetitle", still
        // distinct from "EmptyStatetext".
        std::string name = info.param.component;
        std::erase(name, ' ');
        return name;
    });

}  // namespace
}  // namespace nimbra::design
