#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>

namespace nimbra::data {

class AppLog;
class LocalizationProvider;

// The restart offered when a change of language flips the writing direction: the shell turns
// asked() into a dialog and calls relaunch() on its first button.
class DirectionRelaunch final : public QObject {
    Q_OBJECT

public:
    // What to start again: our own executable and its arguments.
    struct Target {
        QString program;
        QStringList arguments;
    };
    static Target ownExecutable();

    static constexpr const char* waitPidArgument = "--wait-pid";

    DirectionRelaunch(const LocalizationProvider& texts, AppLog& log,
                      Target target = ownExecutable(),
                      std::function<void()> quit = &DirectionRelaunch::quitApplication,
                      QObject* parent = nullptr);

    // Sends asked() with the texts in the current language.
    void ask();
    // Starts target.program with "--wait-pid <our pid>" before its arguments (no shell), then
    // quits through the normal quit path; false and a log line when it could not start.
    bool relaunch();

    // At the very start of main: with "--wait-pid PID" as the first arguments, waits until that
    // process has ended and takes both arguments away.
    static void waitForPreviousInstance(int& argc, char** argv);
    static void waitForExit(pid_t pid);

signals:
    void asked(const QString& message, const QString& informative, const QString& relaunchLabel,
               const QString& laterLabel);

private:
    static void quitApplication();

    const LocalizationProvider& texts_;
    AppLog& log_;
    Target target_;
    std::function<void()> quit_;
};

}  // namespace nimbra::data
