#pragma once

#include <functional>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickView>

#include "App/UI/SupportLogFlow.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::shell {

// Hands the information page's two signals on.
class InfoPageRelay final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    std::function<void(const std::function<void()>& next)> answered;
    std::function<void()> onBack;
    std::function<void()> onPrivacy;

public slots:
    void back();
    void privacy();
};

// The support-log export's windows on the desktop: its alert, the information page (in the
// screens' engine), the save dialog and the clipboard. None of them waits in a nested loop.
class SupportLogDialogs final : public app::SupportLogFlow::Presenter {
public:
    static constexpr int infoWidth = 460;
    static constexpr int infoHeight = 500;

    // The engine has the screens' module (prepareEngine); both outlive the dialogs.
    SupportLogDialogs(QQmlEngine& engine, const data::LocalizationProvider& texts);
    ~SupportLogDialogs() override;

    void alert(app::SupportLogFlow::Action action, const QString& title, const QString& message,
               const QString& performLabel, const QString& cancelLabel, const QString& moreLabel,
               std::function<void(app::SupportLogFlow::AlertAnswer)> answered) override;
    void info(std::function<void()> back, std::function<void()> privacy) override;
    void chooseFile(const QString& folder, const QString& suggestedName,
                    std::function<void(std::optional<QString> path)> chosen) override;
    void copy(const QString& text) override;

    QMessageBox* openAlert() const { return alert_; }
    QQuickView* openInfo() const { return info_; }

private:
    QQmlEngine& engine_;
    const data::LocalizationProvider& texts_;
    QPointer<QMessageBox> alert_;
    QPointer<QQuickView> info_;
};

}  // namespace nimbra::shell
