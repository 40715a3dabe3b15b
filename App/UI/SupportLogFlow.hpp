#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "App/State/RootState.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

class AppServices;
class AppState;

// Exports the support log: asks first (with a way to the page that explains what the log holds),
// assembles and seals the file, then copies it to the clipboard or saves it where the user
// chooses, and tells the outcome with a toast. Started by the log pane and the sign-in screen.
// Busy only while the file is being assembled; a start meanwhile is ignored. Main thread.
class SupportLogFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum Action { Copy, Download };
    Q_ENUM(Action)

    enum class AlertAnswer { Perform, Cancel, More };

    // The windows the flow shows. The shell gives the desktop's; every callback may come after
    // the flow has gone, and then does nothing.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void alert(Action action, const QString& title, const QString& message,
                           const QString& performLabel, const QString& cancelLabel,
                           const QString& moreLabel, std::function<void(AlertAnswer)> answered) = 0;
        // The page on what the log holds; `back` returns to the alert, `privacy` opens the
        // privacy page.
        virtual void info(std::function<void()> back, std::function<void()> privacy) = 0;
        // A save dialog for plain text; nothing when cancelled.
        virtual void chooseFile(const QString& folder, const QString& suggestedName,
                                std::function<void(std::optional<QString> path)> chosen) = 0;
        virtual void copy(const QString& text) = 0;
    };

    struct Services {
        // The whole file text; nothing when it could not be sealed.
        std::function<QCoro::Task<std::optional<std::string>>()> file;
        std::function<void(ToastMessage::Kind kind, QString text)> toast;
        const data::LocalizationProvider& texts;
        std::shared_ptr<Presenter> presenter;
        // Where the save dialog opens: the user's downloads folder unless a test gives another.
        QString folder = {};
        std::function<std::chrono::system_clock::time_point()> now = {};
    };

    // Copying more than this many characters warns that some places cut long texts.
    static constexpr qsizetype copyLimit = 4096;

    explicit SupportLogFlow(Services services, QObject* parent = nullptr);
    // The application's: the file from its state, the toasts on its root.
    SupportLogFlow(AppServices& app, AppState& state, std::shared_ptr<Presenter> presenter,
                   QObject* parent = nullptr);
    ~SupportLogFlow() override;

    bool busy() const { return busy_; }
    Q_INVOKABLE void start(int action);

    // The application's whole support-log file, from its stores and the daemon.
    static QCoro::Task<std::optional<std::string>> fileOf(AppServices& app, AppState& state);

signals:
    void busyChanged();
    // The information page's privacy link.
    void privacyRequested();

private:
    void presentAlert(Action action);
    void presentInfo(Action action);
    QCoro::Task<> perform(Action action);
    void save(QString text);
    void setBusy(bool value);
    void toast(ToastMessage::Kind kind, const std::string& key);

    Services services_;
    bool busy_ = false;
    // Callbacks of windows that outlive the flow see it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbra::app
