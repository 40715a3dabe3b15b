/*
 * Loads the support log info page from the QML resources into a real window and checks its size,
 * its translated title and its signals. The scene prepares the engine with the English texts
 * before it creates the page, gives the page the window's size, then shows the window and waits
 * for it to be exposed, so the test can take a picture and send key events. The page is driven
 * both by calling its controls and by pressing keys.
 */
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "Shared/Qt/LanguageBundle.hpp"
#include "tests/fakes/QuickScene.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>

namespace nimbra::app {
namespace {

std::shared_ptr<const data::LocalizationProvider> englishTexts() {
    // Read from the source tree, not from the built resources. A bundle that fails to load leaves
    // the table empty without stopping here; the test's title check then compares against the raw
    // key.
    const auto bundle = shared::LanguageBundle::load(std::filesystem::path(NIMBRA_SOURCE_DIR) /
                                                     "App/Resources/Localization/en.lproj");
    data::TableLocalization::Table table;
    if (bundle) {
        for (const auto& [key, text] : bundle->strings) table.emplace(key, text);
    }
    return std::make_shared<data::TableLocalization>("en", table, table);
}

// The page in a window of its own size, as the export shows it.
struct InfoPageScene {
    // Declared first so that it is destroyed last: the page was created by this engine and must go
    // before it.
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> page;
    QQuickWindow window;

    explicit InfoPageScene(QSize size) {
        ui::prepareEngine(engine, nullptr, englishTexts());
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Nimbra/UI/SupportLogInfoPage.qml"));
        page.reset(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(page) << component.errorString().toStdString();
        window.resize(size);
        if (page) {
            // This sets only the visual parent. The unique_ptr still owns the page.
            page->setParentItem(window.contentItem());
            page->setSize(size);
        }
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    template <typename T = QQuickItem>
    T* find(const char* name) const {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
};

TEST(SupportLogInfoPageTest, DrawsItsTextsAndAnswersBackAndPrivacy) {
    test::ensureGuiApp();
    InfoPageScene scene(QSize(460, 500));
    ASSERT_TRUE(scene.page);
    EXPECT_EQ(scene.page->implicitWidth(), 460);
    EXPECT_EQ(scene.page->implicitHeight(), 500);
    auto* title = scene.find("supportLogInfoTitle");
    ASSERT_TRUE(title);
    EXPECT_NE(title->property("text").toString(), "log_note_more");
    auto* privacyLink = scene.find("supportLogInfoPrivacy");
    auto* back = scene.find("supportLogInfoBack");
    ASSERT_TRUE(privacyLink && back);
    const QImage picture = scene.window.grabWindow();
    EXPECT_TRUE(test::keepPicture(picture, "support-log-info-page.png"));

    // The string form is needed because these signals are declared in QML and have no C++ member
    // to point at.
    QSignalSpy backs(scene.page.get(), SIGNAL(back()));
    QSignalSpy privacies(scene.page.get(), SIGNAL(privacy()));
    QMetaObject::invokeMethod(back, "clicked");
    QMetaObject::invokeMethod(privacyLink, "clicked");
    // Key events go to the item with active focus, so without this the two key presses might never
    // reach the page.
    scene.page->forceActiveFocus();
    QTest::keyClick(&scene.window, Qt::Key_Escape);
    QTest::keyClick(&scene.window, Qt::Key_Return);
    // One from the back control, one from Escape and one from Return; the privacy link adds none.
    EXPECT_EQ(backs.count(), 3);
    EXPECT_EQ(privacies.count(), 1);
}

}  // namespace
}  // namespace nimbra::app
