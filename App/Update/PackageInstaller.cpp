#include "App/Update/PackageInstaller.hpp"

#include <QCoroProcess>
#include <QProcess>

namespace nimbra::update {

QCoro::Task<bool> PkexecInstaller::install(QString verifiedPackage) {
    QProcess process;
    process.setProgram(pkexec_);
    process.setArguments({QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"),
                          QStringLiteral("-y"), QStringLiteral("--no-remove"), verifiedPackage});
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // No terminal answers a question that -y does not cover (a held or essential package, a
    // changed configuration file): an empty input makes it stop there instead of waiting for ever.
    process.setStandardInputFile(QProcess::nullDevice());
    auto coro = qCoro(process);
    auto starting = coro.start();
    const bool started = co_await std::move(starting);
    if (!started) co_return false;
    // The approval dialog waits for the user: no time limit.
    auto finishing = coro.waitForFinished(-1);
    const bool finished = co_await std::move(finishing);
    co_return finished&& process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0;
}

}  // namespace nimbra::update
