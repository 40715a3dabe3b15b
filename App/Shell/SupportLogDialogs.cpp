/*
 * Shows the windows without blocking and passes each result to the callback given with the call.
 * The alert and the info page are held in QPointers, so opening a new one disposes of the one
 * before it, and a pointer turns null by itself once Qt has deleted its window. Answers from these
 * two go through a zero-delay timer, so the callback runs after the window's own handler has
 * returned. The file dialog calls back directly from its finished signal.
 */
#include "App/Shell/SupportLogDialogs.hpp"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::shell {

using Answer = app::SupportLogFlow::AlertAnswer;

SupportLogDialogs::SupportLogDialogs(QQmlEngine& engine, const data::LocalizationProvider& texts)
    : engine_(engine), texts_(texts) {}

// The callback is passed on, not called: answered decides when it runs, so it has to be set before
// the page's signals are connected.
void InfoPageRelay::back() {
    answered(onBack);
}

void InfoPageRelay::privacy() {
    answered(onPrivacy);
}

SupportLogDialogs::~SupportLogDialogs() {
    // Null when the window has already been deleted, so only one that still exists is scheduled
    // for deletion.
    if (alert_) alert_->deleteLater();
    if (info_) info_->deleteLater();
}

void SupportLogDialogs::alert(app::SupportLogFlow::Action, const QString& title,
                              const QString& message, const QString& performLabel,
                              const QString& cancelLabel, const QString& moreLabel,
                              std::function<void(Answer)> answered) {
    if (alert_) alert_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Information, title, title);
    box->setInformativeText(message);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* perform = box->addButton(performLabel, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(cancelLabel, QMessageBox::RejectRole);
    QPushButton* more = box->addButton(moreLabel, QMessageBox::ActionRole);
    perform->setAccessibleName(performLabel);
    cancel->setAccessibleName(cancelLabel);
    more->setAccessibleName(moreLabel);
    // An auto-default button takes over Enter while it has the focus; without that, Enter stays
    // with the perform button.
    more->setAutoDefault(false);
    box->setDefaultButton(perform);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, perform, more, answered] {
        // Escape and the window's close button count as a click on the escape button, so anything
        // but perform and more ends as Cancel.
        const auto* clicked = box->clickedButton();
        const Answer answer = clicked == perform ? Answer::Perform
                              : clicked == more  ? Answer::More
                                                 : Answer::Cancel;
        // The page opens after the alert has gone, on a later turn.
        QTimer::singleShot(0, [answered, answer] { answered(answer); });
    });
    alert_ = box;
    box->open();
}

void SupportLogDialogs::info(std::function<void()> back, std::function<void()> privacy) {
    if (info_) info_->deleteLater();
    auto* view = new QQuickView(&engine_, nullptr);
    view->setModality(Qt::ApplicationModal);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setTitle(QString::fromStdString(texts_.string("log_note_more")));
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Nimbra/UI/SupportLogInfoPage.qml")));
    const QSize size(infoWidth, infoHeight);
    view->setMinimumSize(size);
    view->setMaximumSize(size);
    view->resize(size);
    info_ = view;
    // Each answer closes the page first; what follows runs on a later turn.
    auto* relay = new InfoPageRelay(view);
    relay->answered = [view](const std::function<void()>& next) {
        view->close();
        // Deferred, because this runs inside a slot of the relay, which is a child of the view:
        // deleting the view here would destroy the function being executed. The timer keeps its
        // own copy of next.
        view->deleteLater();
        QTimer::singleShot(0, next);
    };
    relay->onBack = std::move(back);
    relay->onPrivacy = std::move(privacy);
    // Null when the page could not be loaded. Its signals are declared in QML and have no C++
    // member pointers, hence the connection by name.
    if (QQuickItem* page = view->rootObject()) {
        QObject::connect(page, SIGNAL(back()), relay, SLOT(back()));
        QObject::connect(page, SIGNAL(privacy()), relay, SLOT(privacy()));
    }
    view->show();
}

void SupportLogDialogs::chooseFile(const QString& folder, const QString& suggestedName,
                                   std::function<void(std::optional<QString> path)> chosen) {
    // Folder and name form one path, so the dialog opens in the folder with the name filled in:
    // "/home/u" and "log.txt" give "/home/u/log.txt".
    auto* dialog = new QFileDialog(nullptr, QString(), QDir(folder).filePath(suggestedName),
                                   QStringLiteral("Text (*.txt)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Added when the user types a name without a suffix: "report" becomes "report.txt".
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) {
            chosen(files.front());
        } else {
            chosen(std::nullopt);
        }
    });
    dialog->open();
}

void SupportLogDialogs::copy(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

}  // namespace nimbra::shell
