// Bringing the main window forward: the one window is reused after the user closed or minimised
// it, and a new one is made only when the old one is gone.

#include "App/Shell/MainWindowOpener.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::shell::test {
namespace {

using nimbra::test::pumpUntil;

TEST(MainWindowOpenerTest, TheOneWindowComesBackAfterCloseAndIsRemadeOnlyWhenGone) {
    QQmlEngine engine;
    int made = 0;
    MainWindowOpener opener([&]() -> std::unique_ptr<QQuickWindow> {
        ++made;
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport QtQuick.Window\nWindow { width: 200; height: 100 }", QUrl());
        return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(component.create()));
    });
    QSignalSpy shown(&opener, &MainWindowOpener::shown);
    QSignalSpy closed(&opener, &MainWindowOpener::closed);

    QQuickWindow* first = opener.window();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isVisible());
    opener.show();
    EXPECT_TRUE(first->isVisible());

    // Closing (the title bar's button) only hides the window.
    first->close();
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(closed.count(), 1);
    opener.show();
    EXPECT_EQ(opener.window(), first);
    EXPECT_TRUE(first->isVisible());

    first->showMinimized();
    opener.show();
    EXPECT_FALSE(first->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(made, 1);

    delete first;
    opener.show();
    ASSERT_TRUE(opener.window());
    EXPECT_TRUE(opener.window()->isVisible());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(shown.count(), 4);
}

}  // namespace
}  // namespace nimbra::shell::test
