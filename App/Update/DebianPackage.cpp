/*
 * Asks dpkg-deb for a package's version and dpkg how two versions compare. Both go through run(),
 * which starts the tool without blocking and returns its exit code and output, or nothing if it
 * did not start, end in time or exit normally. Arguments are checked before a tool sees them, and
 * the version that is read is checked before it is returned.
 */
#include "App/Update/DebianPackage.hpp"

#include <QCoroProcess>
#include <QProcess>

namespace nimbra::update {

namespace {

struct Ran {
    int exitCode = -1;
    QByteArray output;
};

// Local tools that answer at once; the limit only keeps a stuck one from holding the update.
constexpr int kToolTimeoutMs = 30000;

QCoro::Task<std::optional<Ran>> run(QString program, QStringList arguments) {
    QProcess process;
    process.setProgram(std::move(program));
    process.setArguments(std::move(arguments));
    // With the null device as input, a tool that tries to read gets end of file instead of
    // waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    auto coro = qCoro(process);
    auto starting = coro.start();
    const bool started = co_await std::move(starting);
    if (!started) co_return std::nullopt;
    auto finishing = coro.waitForFinished(kToolTimeoutMs);
    const bool finished = co_await std::move(finishing);
    if (!finished) {
        process.kill();
        // Lets the killed process end before `process` goes out of scope, as a QProcess should not
        // be destroyed while its program runs.
        process.waitForFinished();
        co_return std::nullopt;
    }
    // After a crash the exit code means nothing. A normal exit with a non-zero code is still
    // returned, for the caller to interpret.
    if (process.exitStatus() != QProcess::NormalExit) co_return std::nullopt;
    co_return Ran{process.exitCode(), process.readAllStandardOutput()};
}

}  // namespace

bool isDebianVersionText(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    for (const char c : text) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The letters are compared as ASCII ranges, so the locale has no influence. "1:2.0~rc1-1"
        // passes, while a space, a slash or an underscore fails.
        if (!alnum && c != '.' && c != '+' && c != '~' && c != ':' && c != '-') return false;
    }
    return true;
}

QCoro::Task<std::optional<std::string>> debianPackageVersion(QString file) {
    // An absolute path also cannot begin with a dash, which dpkg-deb would take for an option.
    if (!file.startsWith(QLatin1Char('/'))) co_return std::nullopt;
    auto running = run(QStringLiteral("/usr/bin/dpkg-deb"),
                       {QStringLiteral("-f"), file, QStringLiteral("Version")});
    const auto ran = co_await std::move(running);
    if (!ran || ran->exitCode != 0) co_return std::nullopt;
    // The tool ends its output with a line break, which the version check would refuse.
    const std::string version = ran->output.trimmed().toStdString();
    if (!isDebianVersionText(version)) co_return std::nullopt;
    co_return version;
}

QCoro::Task<std::optional<bool>> debianVersionHolds(std::string version, std::string relation,
                                                    std::string than) {
    if (!isDebianVersionText(version) || !isDebianVersionText(than)) co_return std::nullopt;
    static const QStringList relations{QStringLiteral("lt"), QStringLiteral("le"),
                                       QStringLiteral("eq"), QStringLiteral("ge"),
                                       QStringLiteral("gt")};
    const QString op = QString::fromStdString(relation);
    if (!relations.contains(op)) co_return std::nullopt;
    auto running = run(QStringLiteral("/usr/bin/dpkg"),
                       {QStringLiteral("--compare-versions"), QString::fromStdString(version), op,
                        QString::fromStdString(than)});
    const auto ran = co_await std::move(running);
    // dpkg exits with 0 when the relation holds and 1 when it does not; other codes report an
    // error and give no answer. "1.2.0" gt "1.1.9" exits with 0 and yields true, the reverse exits
    // with 1 and yields false.
    if (!ran || (ran->exitCode != 0 && ran->exitCode != 1)) co_return std::nullopt;
    co_return ran->exitCode == 0;
}

}  // namespace nimbra::update
