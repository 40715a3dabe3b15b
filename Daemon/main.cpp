#include "Daemon/DaemonError.hpp"
#include "Daemon/DaemonLog.hpp"
#include "Daemon/KillSwitch.hpp"
#include "Daemon/NetworkWatcher.hpp"
#include "Daemon/PowerWatcher.hpp"
#include "Daemon/Repair.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SocketServer.hpp"
#include "Daemon/Startup.hpp"
#include "Shared/DaemonProtocol.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

using namespace nimbra::daemon;
namespace protocol = nimbra::protocol;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

int runDaemon(char** argv) {
    // SIGTERM is taken on the main thread only: blocked here, before any thread exists, so that
    // every thread inherits the mask and the main loop below receives it with sigwait.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    // A client that closes before its reply makes the write fail instead of ending the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    const auto exeDir = executableDir(argv[0]);
    const std::string singboxPath = env("NIMBRA_SINGBOX").value_or((exeDir / "sing-box").string());
    const std::filesystem::path workDir = env("NIMBRA_WORKDIR").value_or(protocol::defaultWorkDir);

    DaemonLog::wipeLegacyLogs(workDir);
    DaemonLog::setup(workDir);
    DaemonLog::write(std::string("nimbra-daemon ") + protocol::daemonVersion +
                     " start; uid=" + std::to_string(::getuid()) + " singbox=" + singboxPath +
                     " workdir=" + workDir.string());

    terminateOrphanedSingbox(singboxPath);
    auto killSwitch = std::make_shared<KillSwitch>(KillSwitch::Options{.workDir = workDir});
    repairLeftovers(workDir, *killSwitch);

    auto singboxOptions = SingboxProcess::defaultOptions();
    singboxOptions.killSwitch = killSwitch;
    auto singbox = std::make_shared<SingboxProcess>(singboxPath, workDir, singboxOptions);
    {
        std::lock_guard guard(singbox->lock());
        if (!singbox->hasProcess()) singbox->scrubLogs();
    }

    // Both live until the process exits.
    auto networkWatcher =
        std::make_unique<NetworkWatcher>([singbox] { singbox->networkChanged(); });
    networkWatcher->start();
    auto powerWatcher = std::make_unique<PowerWatcher>(
        [singbox](const std::string& reason) { singbox->reloadAfterWake(reason); });
    powerWatcher->start();

    auto server = SocketServer::create(
        [singbox](const nlohmann::json& request) { return singbox->handle(request); },
        [singbox](const nlohmann::json& request) { singbox->interrupt(request); });

    try {
        if (auto path = env("NIMBRA_SOCKET")) {
            server->listen(*path);
            DaemonLog::write("listening on " + *path + " (self-made socket)");
        } else {
            auto fds = systemdSockets(protocol::listenerName);
            server->serve(fds);
            DaemonLog::write("serving " + std::to_string(fds.size()) + " systemd socket(s)");
        }
    } catch (const DaemonError& error) {
        DaemonLog::write("fatal: cannot listen");
        DaemonLog::detail(std::string("fatal: ") + error.what());
        return 1;
    }

    for (;;) {
        int signal = 0;
        if (sigwait(&term, &signal) == 0 && signal == SIGTERM) break;
    }
    DaemonLog::write("SIGTERM — stopping sing-box and exiting");
    singbox->stop(false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (isExecAsGid(argc, argv)) return execAsGid(argc, argv);
    // Threads of the server are still running: leave without running destructors.
    std::_Exit(runDaemon(argv));
}
