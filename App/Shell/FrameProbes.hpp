#pragma once

#include <sys/resource.h>

#include <cstdio>

#include <QCoreApplication>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

namespace nimbra::shell {

// The start-up probes the benchmarks read. "--first-frame": print "first-frame" once the window has
// drawn its first frame, then quit.
inline void quitAtFirstFrame(QQuickWindow& window) {
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            static bool printed = false;
            if (printed) return;
            printed = true;
            std::puts("first-frame");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

inline double cpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// "--hidden-cpu MS": after the first frame hide the window, then print the process's CPU time
// over the next `ms` milliseconds ("hidden-cpu-ms X") and quit.
inline void measureHiddenCpu(QQuickWindow& window, int ms) {
    auto started = std::make_shared<bool>(false);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&window, ms, started] {
        if (*started) return;
        *started = true;
        QTimer::singleShot(0, &window, [&window, ms] {
            window.hide();
            // Hiding settles first; what runs after that is the idle cost.
            QTimer::singleShot(200, &window, [ms] {
                const double before = cpuMilliseconds();
                QTimer::singleShot(ms, [before] {
                    std::printf("hidden-cpu-ms %.1f\n", cpuMilliseconds() - before);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            });
        });
    });
}

}  // namespace nimbra::shell
