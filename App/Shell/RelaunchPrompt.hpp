#pragma once

#include <memory>

#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace nimbra::data {
class DirectionRelaunch;
class Localization;
}  // namespace nimbra::data

namespace nimbra::shell {

// The question a change of language asks when it flips the writing direction: restart now (the
// new instance starts once this one has ended) or later. A modal alert; it never waits in a
// nested event loop.
class RelaunchPrompt final : public QObject {
    Q_OBJECT

public:
    RelaunchPrompt(data::Localization& localization, data::DirectionRelaunch& relaunch,
                   QObject* parent = nullptr);
    ~RelaunchPrompt() override;

    // The alert while it is open.
    QMessageBox* alert() const { return alert_; }

private:
    void show(const QString& message, const QString& informative, const QString& relaunchLabel,
              const QString& laterLabel);

    data::DirectionRelaunch& relaunch_;
    QPointer<QMessageBox> alert_;
};

}  // namespace nimbra::shell
