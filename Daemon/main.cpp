#include "Daemon/CommandHandler.hpp"
#include "Daemon/DaemonError.hpp"
#include "Daemon/DaemonLog.hpp"
#include "Daemon/KillSwitch.hpp"
#include "Daemon/NetworkWatcher.hpp"
#include "Daemon/PowerWatcher.hpp"
#include "Daemon/Repair.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SocketServer.hpp"
#include "Daemon/Startup.hpp"
#include "Daemon/SystemDNS.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <malloc.h>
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

const char* signalName(int signal) {
    switch (signal) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "SIGTERM";
    }
}

int runDaemon(char** argv) {
    // The stop signals are taken on the main thread only: blocked here, before any thread exists,
    // so that every thread inherits the mask and the main loop below receives them with sigwait.
    // SIGHUP, SIGINT and SIGQUIT stop the daemon as SIGTERM does; left to their default they
    // would end it with the engine, the kill switch and the DNS as after a crash.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int stopSignal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        // One ignored by whoever started us (a shell's background job ignores SIGINT and
        // SIGQUIT) would be dropped before sigwait could take it.
        std::signal(stopSignal, SIG_DFL);
        sigaddset(&stopSignals, stopSignal);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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
    auto systemDns = std::make_shared<SystemDNS>(
        SystemDNS::Options{workDir, defaultDnsBackendOptions(), nullptr});
    repairLeftovers(*systemDns, *killSwitch);

    auto singboxOptions = SingboxProcess::defaultOptions();
    singboxOptions.killSwitch = killSwitch;
    singboxOptions.systemDns = systemDns;
    auto singbox = std::make_shared<SingboxProcess>(singboxPath, workDir, singboxOptions);
    // Engine logs kept from an earlier run.
    singbox->scrubLogs();
    auto commands = std::make_shared<CommandHandler>(singbox);

    // Both live until the process exits.
    auto networkWatcher =
        std::make_unique<NetworkWatcher>([singbox] { singbox->networkChanged(); });
    networkWatcher->start();
    auto powerWatcher = std::make_unique<PowerWatcher>(
        [singbox](const std::string& reason) { singbox->reloadAfterWake(reason); });
    powerWatcher->start();

    auto server = SocketServer::create(
        [commands](const nlohmann::json& request) { return commands->handle(request); },
        [commands](const nlohmann::json& request) { commands->interrupt(request); });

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

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    DaemonLog::write(std::string(signalName(signal)) + " — stopping sing-box and exiting");
    // The running command gives up its waits, queued ones are refused: a connect taken up after
    // the stop would load the kill switch just before the process ends.
    singbox->shutdownRequested();
    server->shutdown();
    singbox->stop(false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every session thread would otherwise get an arena of its own, and what a burst of large
    // requests leaves in them is not given back to the system.
    mallopt(M_ARENA_MAX, 2);
    if (isExecAsGid(argc, argv)) return execAsGid(argc, argv);
    // Threads of the server are still running: leave without running destructors.
    std::_Exit(runDaemon(argv));
}
