#pragma once

#include <chrono>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

namespace nimbra::test {

// Network sessions, queued notices and coroutines need an application object; a test program
// shares one, whoever asks first.
inline void ensureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "nimbra_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Runs the event loop until `done` holds; a guard, not a measurement: a hung case fails instead
// of blocking the run.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > guard.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs a coroutine to its end on a nested event loop.
template <typename T>
T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

}  // namespace nimbra::test
