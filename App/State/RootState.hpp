#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QString>

#include "App/Core/CancelToken.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::app {

// A transient message of the window: a newer one replaces the older at once, and each hides
// itself 2.8 s after it was shown.
struct ToastMessage {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(nimbra::app::ToastMessage::Kind kind MEMBER kind)
    Q_PROPERTY(QString text MEMBER text)

public:
    // QML reads only enumerators that begin with a capital letter.
    enum class Kind { Success, Info, Warning, Error };
    Q_ENUM(Kind)

    QString id;
    Kind kind = Kind::Info;
    QString text;

    bool operator==(const ToastMessage&) const = default;
};

// What the window's root reads: the application's phase and its transient message.
class RootState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)

public:
    // QML reads only enumerators that begin with a capital letter.
    enum class Phase { CheckingSession, SessionError, Onboarding, Auth, Main, LoggingOut };
    Q_ENUM(Phase)

    static constexpr core::Clock::Duration toastLife = std::chrono::milliseconds(2800);

    explicit RootState(core::Clock& clock, QObject* parent = nullptr);
    ~RootState() override;

    Phase phase() const { return phase_; }
    void setPhase(Phase value);

    const std::optional<ToastMessage>& toast() const { return toast_; }
    void showToast(ToastMessage::Kind kind, QString text);
    Q_INVOKABLE void dismissToast();
    // Error messages shown so far: a refresh the user started tells by it how its parts went.
    std::uint64_t errorToasts() const { return errorToasts_; }

signals:
    void phaseChanged();
    void toastChanged();

private:
    void setToast(std::optional<ToastMessage> value);

    core::Clock& clock_;
    Phase phase_ = Phase::CheckingSession;
    std::optional<ToastMessage> toast_;
    std::optional<core::CancelToken> toastTask_;
    std::uint64_t errorToasts_ = 0;
};

}  // namespace nimbra::app

Q_DECLARE_METATYPE(nimbra::app::ToastMessage)
