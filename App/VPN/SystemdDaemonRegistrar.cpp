/*
 * Installs, queries and removes the daemon's units by running systemctl as a child process. Each
 * operation assembles an argument list and hands it to a common runner, which awaits the child and
 * folds every outcome, including a program that is missing or hangs, into one result record.
 * Commands that change units go through pkexec when the process is not root; the status query runs
 * without it.
 */
#include "App/VPN/SystemdDaemonRegistrar.hpp"

#include <unistd.h>

#include <chrono>
#include <vector>

#include <QCoroProcess>
#include <QProcess>
#include <QStandardPaths>

#include "Shared/Base/Text.hpp"

namespace nimbra::vpn {

namespace {

using namespace std::chrono_literals;

// `ran` means the child exited normally, and `exitCode` has a meaning just then. A missing
// program, a failed start and a time-out leave -1 and put the reason in `errors`.
struct Finished {
    bool ran = false;
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// pkexec's answers for a refused or dismissed authentication.
constexpr int kNotAuthorized = 126;
constexpr int kAuthFailed = 127;

QCoro::Task<Finished> run(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    Finished result;
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(argv.front()));
    if (program.isEmpty()) {
        result.errors = argv.front() + " not found";
        co_return result;
    }
    QStringList arguments;
    // Arguments reach the child one by one with no shell between, so a unit path with spaces needs
    // no quoting.
    for (std::size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    auto waiter = qCoro(process);
    if (!co_await waiter.start(QIODevice::ReadOnly, 10s)) {
        result.errors = process.errorString().toStdString();
        co_return result;
    }
    if (!co_await waiter.waitForFinished(timeout)) {
        // The killed child is reaped before the QProcess is destroyed. This wait blocks the
        // thread, for at most one second.
        process.kill();
        process.waitForFinished(1000);
        result.errors = argv.front() + " did not finish";
        co_return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = std::string(nimbra::text::trim(process.readAllStandardOutput().toStdString()));
    result.errors = std::string(nimbra::text::trim(process.readAllStandardError().toStdString()));
    co_return result;
}

// Root runs systemctl itself; anyone else asks polkit, which may show its authentication dialog.
std::vector<std::string> privileged(std::vector<std::string> argv) {
    // The program name becomes "pkexec" and systemctl its first argument; registerService() looks
    // at the first element to recognise a refusal.
    if (::geteuid() != 0) argv.insert(argv.begin(), "pkexec");
    return argv;
}

std::string failureText(const Finished& finished) {
    if (!finished.errors.empty()) return finished.errors;
    return "exit status " + std::to_string(finished.exitCode);
}

}  // namespace

SystemdDaemonRegistrar::SystemdDaemonRegistrar(std::optional<std::filesystem::path> unitDir)
    : unitDir_(std::move(unitDir)) {}

DaemonRegistrar::Status SystemdDaemonRegistrar::statusOf(int exitCode, const std::string& output,
                                                         const std::string& errors) {
    // The printed word decides, not the exit code, because is-enabled exits with a non-zero code
    // for a disabled unit: "disabled" with exit code 1 gives notRegistered.
    if (output == "enabled" || output == "enabled-runtime") return Status::enabled;
    if (output == "not-found" ||
        (output.empty() && errors.find("No such file") != std::string::npos))
        return Status::notFound;
    // disabled, linked, masked, static, indirect ...: present but not set to listen.
    if (!output.empty() && exitCode != -1) return Status::notRegistered;
    // No answer could be read, for example when systemctl could not be started; callers get the
    // numeric value -1.
    return static_cast<Status>(-1);
}

QCoro::Task<DaemonRegistrar::Status> SystemdDaemonRegistrar::status() {
    auto task = run({"systemctl", "is-enabled", socketUnit}, 10s);
    const auto finished = co_await task;
    co_return statusOf(finished.ran ? finished.exitCode : -1, finished.output, finished.errors);
}

QCoro::Task<std::optional<DaemonRegistrar::RegisterError>>
SystemdDaemonRegistrar::registerService() {
    std::vector<std::vector<std::string>> steps;
    if (unitDir_) {
        // The service is linked before the socket is started, because systemd must be able to find
        // the service a socket activates. Enabling the socket by its path links that file as well.
        steps.push_back(privileged({"systemctl", "link", (*unitDir_ / serviceUnit).string()}));
        steps.push_back(
            privileged({"systemctl", "enable", "--now", (*unitDir_ / socketUnit).string()}));
    } else {
        steps.push_back(privileged({"systemctl", "enable", "--now", socketUnit}));
    }
    for (auto& step : steps) {
        // The authentication dialog waits for the user.
        auto task = run(step, 300s);
        const auto finished = co_await task;
        // The first failing step ends the registration, and later steps are not tried.
        if (finished.ran && finished.exitCode == 0) continue;
        // 126 and 127 mean a refusal just when pkexec was the program run. As root, the same codes
        // from systemctl are an ordinary failure.
        const bool refused =
            step.front() == "pkexec" && finished.ran &&
            (finished.exitCode == kNotAuthorized || finished.exitCode == kAuthFailed);
        co_return RegisterError{failureText(finished), refused};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> SystemdDaemonRegistrar::unregisterService() {
    // Both units are named because stopping the socket alone would leave an already started
    // service running.
    auto task = run(privileged({"systemctl", "disable", "--now", socketUnit, serviceUnit}), 300s);
    const auto finished = co_await task;
    if (finished.ran && finished.exitCode == 0) co_return std::nullopt;
    co_return failureText(finished);
}

}  // namespace nimbra::vpn
