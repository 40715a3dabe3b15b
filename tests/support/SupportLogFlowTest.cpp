#include "App/Core/Completion.hpp"
#include "App/Data/Localization.hpp"
#include "App/UI/SupportLogFlow.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/support/SupportLogTools.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbra::app {
namespace {

using Action = SupportLogFlow::Action;
using Answer = SupportLogFlow::AlertAnswer;
using Kind = ToastMessage::Kind;

// Every key reads as itself, so the tests see which text was chosen.
class KeyTexts final : public data::LocalizationProvider {
public:
    std::string string(std::string_view key) const override {
        // This one text carries a placeholder, so a test can see the file name being filled in, as
        // in "saved support.txt".
        return key == "log_saved" ? "saved %@" : std::string(key);
    }
    std::string code() const override { return "en"; }
    std::string fallbackString(std::string_view key) const override { return string(key); }
};

// Windows the test answers by hand.
struct ScriptedWindows final : SupportLogFlow::Presenter {
    // One recorded alert. Its answer callback stays valid to call after later alerts have been
    // added, since each entry owns its own copy.
    struct Alert {
        Action action;
        QString title;
        QString message;
        QStringList buttons;
        std::function<void(Answer)> answer;
    };
    // Alerts are collected rather than overwritten, so their number shows whether a start was
    // taken or ignored.
    std::vector<Alert> alerts;
    std::function<void()> back;
    std::function<void()> privacy;
    QString folder;
    QString suggestedName;
    // Empty until a save dialog has been requested, which is how the tests detect that one was
    // opened. Calling it with no value means the user cancelled.
    std::function<void(std::optional<QString>)> chosen;
    std::vector<QString> copied;

    void alert(Action action, const QString& title, const QString& message, const QString& perform,
               const QString& cancel, const QString& more,
               std::function<void(Answer)> answered) override {
        // The labels are stored in the order perform, cancel, more, and the assertions on buttons
        // rely on it.
        alerts.push_back({action, title, message, {perform, cancel, more}, std::move(answered)});
    }
    // Only the callbacks of the latest information page are kept.
    void info(std::function<void()> b, std::function<void()> p) override {
        back = std::move(b);
        privacy = std::move(p);
    }
    void chooseFile(const QString& f, const QString& name,
                    std::function<void(std::optional<QString>)> c) override {
        folder = f;
        suggestedName = name;
        chosen = std::move(c);
    }
    void copy(const QString& text) override { copied.push_back(text); }
};

// Owns everything the flow touches. The service callbacks capture this rig's address, so it must
// stay where it was built. The flow is declared last and is therefore destroyed first, while the
// members its callbacks use still exist.
struct FlowRig {
    KeyTexts texts;
    std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
    // Holds back the assembled text until a test sets it; an empty optional stands for a failed
    // sealing.
    core::Completion<std::optional<std::string>> file;
    int assembled = 0;
    std::vector<std::pair<Kind, QString>> toasts;
    test::TempDir dir;
    std::unique_ptr<SupportLogFlow> flow;

    FlowRig() {
        test::ensureApp();
        flow = std::make_unique<SupportLogFlow>(SupportLogFlow::Services{
            [this] {
                // Counted before the wait, so a value of zero proves that assembling was never
                // even requested.
                ++assembled;
                return file.wait();
            },
            [this](Kind kind, QString text) { toasts.emplace_back(kind, std::move(text)); }, texts,
            windows, QString::fromStdString(dir.path.string()),
            // 2026-12-15 08:30 UTC.
            [] {
                return std::chrono::system_clock::time_point(std::chrono::seconds(1797323400));
            }});
    }

    // Answers the newest alert, so at least one must have been shown.
    void answer(Answer answer) { windows->alerts.back().answer(answer); }
};

TEST(SupportLogFlowTest, AlertTextsForEachAction) {
    FlowRig rig;
    // The second start is taken although the first alert is still unanswered, because an open
    // alert does not make the flow busy.
    rig.flow->start(SupportLogFlow::Copy);
    rig.flow->start(SupportLogFlow::Download);
    ASSERT_EQ(rig.windows->alerts.size(), 2U);
    const auto& copy = rig.windows->alerts[0];
    EXPECT_EQ(copy.title, "log_dlg_copy_title");
    EXPECT_EQ(copy.message, "log_dlg_line1\n\nlog_dlg_line2\n\nlog_dlg_line3");
    EXPECT_EQ(copy.buttons, (QStringList{"log_btn_copy", "btn_cancel", "log_note_more…"}));
    const auto& download = rig.windows->alerts[1];
    EXPECT_EQ(download.title, "log_dlg_download_title");
    EXPECT_EQ(download.buttons.front(), "log_dlg_download_ok");
    // The alert is not busy: cancelling does nothing at all.
    EXPECT_FALSE(rig.flow->busy());
    rig.answer(Answer::Cancel);
    EXPECT_EQ(rig.assembled, 0);
}

TEST(SupportLogFlowTest, CopySizeRule) {
    // The size counts UTF-16 units of the QString, not bytes. 4096 is the last size without a
    // warning, and at 4097 the text is still copied whole but the toast becomes a warning with a
    // second line.
    const struct {
        qsizetype size;
        Kind kind;
        QString text;
    } cases[] = {
        {4096, Kind::Success, "log_copied"},
        {4097, Kind::Warning, "log_copied\nlog_copied_long"},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        rig.flow->start(SupportLogFlow::Copy);
        rig.answer(Answer::Perform);
        // The final "é" is one UTF-16 unit but two bytes in UTF-8. In the first row 4095 letters
        // plus "é" make 4097 bytes and yet 4096 units, so a rule that counted bytes would warn
        // here and fail the test.
        rig.file.set(std::string(static_cast<std::size_t>(c.size - 1), 'x') + "é");
        ASSERT_TRUE(test::pumpUntil([&] { return !rig.toasts.empty(); }));
        ASSERT_EQ(rig.windows->copied.size(), 1U);
        EXPECT_EQ(rig.windows->copied[0].size(), c.size);
        EXPECT_EQ(rig.toasts, (std::vector<std::pair<Kind, QString>>{{c.kind, c.text}}));
    }
}

TEST(SupportLogFlowTest, BusyOnlyWhileAssemblingAndStartsMeanwhileIgnored) {
    FlowRig rig;
    // The spy must be connected before the first start, or it would miss the change to busy.
    QSignalSpy busy(rig.flow.get(), &SupportLogFlow::busyChanged);
    rig.flow->start(SupportLogFlow::Download);
    rig.answer(Answer::Perform);
    EXPECT_TRUE(rig.flow->busy());
    rig.flow->start(SupportLogFlow::Copy);
    EXPECT_EQ(rig.windows->alerts.size(), 1U) << "a start while busy shows nothing";

    rig.file.set("file text");
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.flow->busy(); }));
    // One signal for becoming busy and one for becoming idle; the ignored start in between adds
    // none.
    EXPECT_EQ(busy.count(), 2);
    // The save dialog is open, and a new start is taken.
    EXPECT_EQ(rig.windows->suggestedName, "nimbra-log-20261215-0830.txt");
    EXPECT_EQ(rig.windows->folder.toStdString(), rig.dir.path.string());
    rig.flow->start(SupportLogFlow::Copy);
    EXPECT_EQ(rig.windows->alerts.size(), 2U);
    // The second alert has not been answered, so nothing further was assembled.
    EXPECT_EQ(rig.assembled, 1);
}

TEST(SupportLogFlowTest, SaveWritesTheFileOrSaysItFailed) {
    FlowRig rig;
    rig.flow->start(SupportLogFlow::Download);
    rig.answer(Answer::Perform);
    rig.file.set("file text");
    // Without waiting for the dialog, the calls below would invoke an empty function.
    ASSERT_TRUE(test::pumpUntil([&] { return bool(rig.windows->chosen); }));

    rig.windows->chosen(std::nullopt);  // cancelled
    EXPECT_TRUE(rig.toasts.empty());
    const auto target = rig.dir.path / "support.txt";
    // The same callback serves all three outcomes in turn, so one assembled text is enough for
    // cancelling, saving and failing.
    rig.windows->chosen(QString::fromStdString(target.string()));
    EXPECT_EQ(data::support_test::readAll(target), "file text");
    // The folder "none" does not exist, so this write must fail.
    rig.windows->chosen(QString::fromStdString((rig.dir.path / "none" / "x.txt").string()));
    // Two toasts for three calls: cancelling is silent. The success toast names the file without
    // its folder.
    EXPECT_EQ(rig.toasts,
              (std::vector<std::pair<Kind, QString>>{{Kind::Success, "saved support.txt"},
                                                     {Kind::Error, "log_save_failed"}}));
}

TEST(SupportLogFlowTest, SealingFailureCopiesAndSavesNothing) {
    for (const int action : {SupportLogFlow::Copy, SupportLogFlow::Download}) {
        // A new rig for each action, so that toasts, copies and the dialog callback start out
        // empty.
        FlowRig rig;
        rig.flow->start(action);
        rig.answer(Answer::Perform);
        rig.file.set(std::nullopt);
        ASSERT_TRUE(test::pumpUntil([&] { return !rig.toasts.empty(); }));
        EXPECT_EQ(rig.toasts,
                  (std::vector<std::pair<Kind, QString>>{{Kind::Error, "log_save_failed"}}));
        EXPECT_TRUE(rig.windows->copied.empty());
        // An empty callback means that no save dialog was opened for a text that does not exist.
        EXPECT_FALSE(rig.windows->chosen);
        EXPECT_FALSE(rig.flow->busy());
    }
}

TEST(SupportLogFlowTest, InformationPageReturnsToTheSameAlertOrOpensPrivacy) {
    FlowRig rig;
    QSignalSpy privacy(rig.flow.get(), &SupportLogFlow::privacyRequested);
    rig.flow->start(SupportLogFlow::Download);
    // More leads to the information page and does not count as consent, so nothing is assembled
    // anywhere in this test.
    rig.answer(Answer::More);
    ASSERT_TRUE(rig.windows->back);
    rig.windows->back();
    ASSERT_EQ(rig.windows->alerts.size(), 2U);
    // Going back has to remember the action; showing a Copy alert here would change what Perform
    // does.
    EXPECT_EQ(rig.windows->alerts[1].action, SupportLogFlow::Download);

    rig.answer(Answer::More);
    rig.windows->privacy();
    EXPECT_EQ(privacy.count(), 1);
    EXPECT_EQ(rig.windows->alerts.size(), 2U) << "privacy does not bring the alert back";
    EXPECT_EQ(rig.assembled, 0);
}

TEST(SupportLogFlowTest, AnswersAfterTheFlowHasGoneDoNothing) {
    FlowRig rig;
    rig.flow->start(SupportLogFlow::Copy);
    // The rig shares ownership of the windows, so the stored callback outlives the flow. Calling
    // it afterwards must have no effect instead of reaching the destroyed object.
    auto answer = rig.windows->alerts.back().answer;
    rig.flow.reset();
    answer(Answer::Perform);
    EXPECT_EQ(rig.assembled, 0);
}

}  // namespace
}  // namespace nimbra::app
