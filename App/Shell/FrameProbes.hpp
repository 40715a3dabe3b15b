#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QObject>
#include <QQuickItem>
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

// Whether `item` or a visible item under it is named `name`.
inline bool showsItemNamed(const QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return false;
    if (item->objectName() == name) return true;
    const auto children = item->childItems();
    for (const QQuickItem* child : children)
        if (showsItemNamed(child, name)) return true;
    return false;
}

// "--home-frame": print "home-frame" once the window has drawn a frame holding the home screen's
// content (the signed-in start's benchmark), then quit. The scene is looked at as it is handed to
// the renderer (the main thread waits then), and the line is printed as that frame is swapped.
inline void quitAtHomeFrame(QQuickWindow& window) {
    auto inScene = std::make_shared<bool>(false);
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window,
        [&window, inScene] {
            if (!*inScene)
                *inScene = showsItemNamed(window.contentItem(), QStringLiteral("homeColumn"));
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [inScene, printed = std::make_shared<bool>(false)] {
            if (!*inScene || *printed) return;
            *printed = true;
            std::puts("home-frame");
            std::fflush(stdout);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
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
