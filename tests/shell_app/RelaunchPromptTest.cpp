// The restart question after a change of language that flips the writing direction: shown as a
// modal alert in the new language; its first button starts the new instance and quits, the
// second leaves everything as it is.

#include "App/Shell/RelaunchPrompt.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "App/Data/DirectionRelaunch.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::shell::test {
namespace {

using data::DirectionRelaunch;

class RelaunchPromptTest : public app::test::ConnectFixture {
protected:
    QMessageBox* waitForAlert(RelaunchPrompt& prompt) {
        nimbra::test::pumpUntil([&] { return prompt.alert() && prompt.alert()->isVisible(); },
                                std::chrono::seconds(2));
        return prompt.alert();
    }
    static bool closed(RelaunchPrompt& prompt) {
        return nimbra::test::pumpUntil(
            [&] { return !prompt.alert() || !prompt.alert()->isVisible(); },
            std::chrono::seconds(2));
    }
    int quits = 0;
};

TEST_F(RelaunchPromptTest, AFlippedDirectionAsksAndTheFirstButtonRelaunches) {
    DirectionRelaunch relaunch(services.localization, services.log, {"/bin/true", {}},
                               [this] { ++quits; });
    RelaunchPrompt prompt(services.localization, relaunch);

    // Same direction: no question.
    services.localization.set("ru");
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.alert(), nullptr);

    services.localization.set("ar");
    QMessageBox* alert = waitForAlert(prompt);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isModal());
    EXPECT_EQ(alert->text().toStdString(), services.localization.string("relaunch_title"));
    EXPECT_EQ(alert->informativeText().toStdString(),
              services.localization.string("relaunch_text"));
    auto* now = alert->findChild<QPushButton*>(QStringLiteral("relaunchNow"));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text().toStdString(), services.localization.string("relaunch_now"));
    EXPECT_EQ(alert->defaultButton(), now);

    alert->grab().save(QCoreApplication::applicationDirPath() + "/relaunch-alert.png");
    now->click();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(closed(prompt));
}

TEST_F(RelaunchPromptTest, LaterKeepsRunningAndANewChangeAsksOnce) {
    DirectionRelaunch relaunch(services.localization, services.log, {"/bin/true", {}},
                               [this] { ++quits; });
    RelaunchPrompt prompt(services.localization, relaunch);

    services.localization.set("ar");
    QMessageBox* first = waitForAlert(prompt);
    ASSERT_NE(first, nullptr);
    // A second right-to-left language while the question is open: one alert, the newest.
    services.localization.set("he");
    QMessageBox* second = waitForAlert(prompt);
    ASSERT_NE(second, nullptr);
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("relaunchAlert") && widget->isVisible()) ++open;
    EXPECT_EQ(open, 1);

    second->findChild<QPushButton*>(QStringLiteral("relaunchLater"))->click();
    EXPECT_TRUE(closed(prompt));
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace nimbra::shell::test
