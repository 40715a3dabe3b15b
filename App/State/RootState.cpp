/*
 * Holds the phase and the one transient message, and signals their changes; every message gets its
 * own cancel token, which the next message, a dismissal or the destructor cancels, so that an old
 * timer cannot hide a newer message.
 */
#include "App/State/RootState.hpp"

#include <QPointer>
#include <QUuid>

#include "App/Core/Sleep.hpp"

namespace nimbra::app {

RootState::RootState(core::Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

RootState::~RootState() {
    if (toastTask_) toastTask_->cancel();
}

void RootState::setPhase(Phase value) {
    phase_ = value;
    emit phaseChanged();
}

void RootState::setToast(std::optional<ToastMessage> value) {
    toast_ = std::move(value);
    emit toastChanged();
}

void RootState::showToast(ToastMessage::Kind kind, QString text) {
    if (kind == ToastMessage::Kind::Error) ++errorToasts_;
    if (toastTask_) toastTask_->cancel();
    setToast(
        ToastMessage{QUuid::createUuid().toString(QUuid::WithoutBraces), kind, std::move(text)});
    core::CancelToken token;
    toastTask_ = token;
    // The lambda captures nothing: its parameters live in the coroutine frame, while the lambda
    // object itself is gone once this statement ends.
    [](RootState* state, core::Clock& clock, core::CancelToken token) -> QCoro::Task<> {
        QPointer<RootState> self(state);
        const bool whole = co_await core::sleep(clock, toastLife, token);
        if (!self || !whole || token.isCancelled()) co_return;
        self->setToast(std::nullopt);
    }(this, clock_, token);
}

void RootState::dismissToast() {
    if (toastTask_) toastTask_->cancel();
    toastTask_.reset();
    setToast(std::nullopt);
}

}  // namespace nimbra::app
