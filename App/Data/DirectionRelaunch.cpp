/*
 * Restarts the application by starting a second copy and then quitting. The copy is given our
 * process id and, early in its main, waits for that process to end, so the two do not run side by
 * side. It then strips the two extra arguments, so they are not passed on again by a later
 * restart.
 */
#include "App/Data/DirectionRelaunch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include <QCoreApplication>
#include <QProcess>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Stores/AppLog.hpp"

namespace nimbra::data {

DirectionRelaunch::Target DirectionRelaunch::ownExecutable() {
    // Without an application object the target stays empty, and relaunch() then reports failure.
    if (!QCoreApplication::instance()) return {};
    return {QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1)};
}

DirectionRelaunch::DirectionRelaunch(const LocalizationProvider& texts, AppLog& log, Target target,
                                     std::function<void()> quit, QObject* parent)
    : QObject(parent),
      texts_(texts),
      log_(log),
      target_(std::move(target)),
      quit_(std::move(quit)) {}

void DirectionRelaunch::quitApplication() {
    QCoreApplication::quit();
}

void DirectionRelaunch::ask() {
    const auto text = [&](std::string_view key) {
        return QString::fromStdString(texts_.string(key));
    };
    emit asked(text("relaunch_title"), text("relaunch_text"), text("relaunch_now"),
               text("btn_later"));
}

bool DirectionRelaunch::relaunch() {
    QProcess process;
    process.setProgram(target_.program);
    process.setArguments(QStringList{QString::fromLatin1(waitPidArgument),
                                     QString::number(QCoreApplication::applicationPid())} +
                         target_.arguments);
    // An empty program is never started, so the process holds no real error and the text below is
    // used instead. Quitting comes only after a successful start, so a failure leaves the
    // application running.
    if (target_.program.isEmpty() || !process.startDetached()) {
        QString reason = process.errorString();
        if (reason.isEmpty() || process.error() == QProcess::UnknownError) {
            reason = QStringLiteral("could not start \"%1\"").arg(target_.program);
        }
        log_.write("app: relaunch failed: " + reason.toStdString());
        return false;
    }
    if (quit_) quit_();
    return true;
}

void DirectionRelaunch::waitForExit(pid_t pid) {
    // Our own pid (or a group's) would never end while we wait for it.
    if (pid <= 0 || pid == ::getpid()) return;
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        // A pidfd becomes readable when its process ends, so this sleeps without a timeout; a
        // signal merely restarts the wait.
        pollfd entry{fd, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return;
    }
    if (errno == ESRCH) return;
#endif
    // Signal 0 only tests for existence. EPERM means the process exists but belongs to someone
    // else, so waiting goes on.
    while (::kill(pid, 0) == 0 || errno == EPERM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void DirectionRelaunch::waitForPreviousInstance(int& argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], waitPidArgument) != 0) return;
    const std::string_view text = argv[2];
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error == std::errc() && end == text.data() + text.size()) waitForExit(pid);
    // Runs up to argc itself so the closing null pointer moves too: with argc 5, slots 3, 4 and 5
    // go to 1, 2 and 3, leaving argc 3.
    for (int i = 3; i <= argc; ++i) argv[i - 2] = argv[i];
    argc -= 2;
}

}  // namespace nimbra::data
