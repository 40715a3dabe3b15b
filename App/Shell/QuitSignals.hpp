#pragma once

#include <memory>

#include <QObject>

class QSocketNotifier;

namespace nimbra::shell {

// SIGTERM and SIGINT end the application through its ordinary quit (the event loop returns and
// the quit steps run) rather than killing it on the spot. One per process; main thread.
class QuitSignals final : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~QuitSignals() override;

    // A quit asked for while no event loop ran yet: QCoreApplication::quit() ends only a running
    // loop, so the caller must not start one.
    bool requested() const { return requested_; }

signals:
    void quitRequested(int signal);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool requested_ = false;
};

}  // namespace nimbra::shell
