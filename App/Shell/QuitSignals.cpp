/*
 * Carries SIGTERM and SIGINT out of signal context into the Qt event loop. The handler writes the
 * signal's number as one byte into a socket pair, a notifier on the other end wakes the loop, and
 * drain() emits one quitRequested per byte.
 */
#include "App/Shell/QuitSignals.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace nimbra::shell {

namespace {

// The handler may only write: the signal's number goes through a socket pair to the event loop.
int pipeEnds[2] = {-1, -1};

void onSignal(int signal) {
    // The signal may land between a failed call and its errno check, so write() must not change
    // the value.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (pipeEnds[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
    // Installed last, once the pair exists; if socketpair() fails, the signals keep their earlier
    // handling.
    install(&onSignal);
}

QuitSignals::~QuitSignals() {
    install(SIG_DFL);
}

void QuitSignals::drain() {
    char bytes[16];
    const auto count = ::read(pipeEnds[1], bytes, sizeof bytes);
    if (count > 0) requested_ = true;
    // A failed read gives -1 and skips the loop; bytes beyond 16 stay queued and wake the notifier
    // again.
    for (ssize_t i = 0; i < count; ++i) emit quitRequested(static_cast<unsigned char>(bytes[i]));
}

}  // namespace nimbra::shell
