#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace nimbra::test {

// What a run of this test program at another scale printed and how it ended.
struct ScaledRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs this test program again with only the tests `filter` names, at QT_SCALE_FACTOR `scale`
// (a screen ratio is fixed for a process's life), with `marker` set to the scale so those tests
// know they are the child. Stdout and stderr merged.
inline ScaledRun runAtScale(const char* scale, const char* marker, const QString& filter,
                            int limitMs) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    env.insert(QString::fromLatin1(marker), QString::fromLatin1(scale));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Run alone, a test has no application object yet to ask for its own path.
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=") + filter});
    ScaledRun run;
    run.finished = child.waitForFinished(limitMs);
    run.output = child.readAll();
    run.exitCode = child.exitCode();
    return run;
}

}  // namespace nimbra::test
