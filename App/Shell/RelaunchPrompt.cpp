/*
 * Links a language change to a restart question. The localization's suggestion goes to the
 * relaunch object, whose asked signal brings back the texts for the alert shown here. The answer
 * arrives later as a button click, and only the accepting button leads to relaunch().
 */
#include "App/Shell/RelaunchPrompt.hpp"

#include <QMessageBox>
#include <QPushButton>

#include "App/Data/DirectionRelaunch.hpp"
#include "App/Data/Localization.hpp"

namespace nimbra::shell {

RelaunchPrompt::RelaunchPrompt(data::Localization& localization, data::DirectionRelaunch& relaunch,
                               QObject* parent)
    : QObject(parent), relaunch_(relaunch) {
    // This link runs between the two arguments, so it outlasts the prompt.
    connect(&localization, &data::Localization::restartSuggested, &relaunch,
            &data::DirectionRelaunch::ask);
    connect(&relaunch, &data::DirectionRelaunch::asked, this, &RelaunchPrompt::show);
}

RelaunchPrompt::~RelaunchPrompt() {
    // The alert has no parent to delete it; once it has closed, the pointer is null and this does
    // nothing.
    delete alert_.data();
}

void RelaunchPrompt::show(const QString& message, const QString& informative,
                          const QString& relaunchLabel, const QString& laterLabel) {
    // A second change of language asks again, in the newest language.
    delete alert_.data();
    auto* alert = new QMessageBox;
    alert_ = alert;
    alert->setObjectName(QStringLiteral("relaunchAlert"));
    // Closing deletes the alert, which clears alert_, so alert() returns null again.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setIcon(QMessageBox::Question);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(message);
    alert->setInformativeText(informative);
    QPushButton* now = alert->addButton(relaunchLabel, QMessageBox::AcceptRole);
    now->setObjectName(QStringLiteral("relaunchNow"));
    alert->addButton(laterLabel, QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("relaunchLater"));
    alert->setDefaultButton(now);
    connect(alert, &QMessageBox::buttonClicked, this, [this, now](QAbstractButton* button) {
        // The later button needs no action, since a click on it already closes the alert.
        if (button == now) relaunch_.relaunch();
    });
    alert->open();
}

}  // namespace nimbra::shell
