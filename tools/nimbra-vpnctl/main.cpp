// nimbra-vpnctl: runs the application's connection manager against a daemon from the command
// line. "connect" builds the tunnel configuration from a subscription reply (JSON file), connects,
// prints every state change and disconnects on Ctrl-C; "status" prints the daemon's status.
//
//   nimbra-vpnctl [--socket PATH] [--dev-daemon BIN --engine BIN --run-dir DIR]
//                 [--server ID] [--dns RESOLVER_ID] [--kill-switch] --subscription FILE connect
//   nimbra-vpnctl [--socket PATH] status
//
// With --dev-daemon the daemon is started by this program in a network and mount namespace of its
// own (root needed) and stopped when it ends; otherwise the installed systemd units are used.

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <QMetaEnum>

#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/BypassCredentials.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "App/VPN/ServiceTunnelSeams.hpp"
#include "App/VPN/SystemdDaemonRegistrar.hpp"
#include "App/VPN/VpnManager.hpp"

namespace {

using namespace nimbra;

// Counts signals instead of only noting one: the first asks for an orderly disconnect, a second
// ends the event loop at once. The type is one that a signal handler may write.
volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) {
    interrupted = interrupted + 1;
}

int usage() {
    std::cerr
        << "usage: nimbra-vpnctl [--socket PATH] [--dev-daemon BIN --engine BIN --run-dir DIR]\n"
           "                     [--server ID] [--dns RESOLVER_ID] [--kill-switch] --subscription "
           "FILE connect\n"
           "       nimbra-vpnctl [--socket PATH] status\n";
    return 2;
}

// Returns nullopt after printing the reason, so the caller only has to choose the exit status.
std::optional<vpn::TunnelConfig> tunnelConfig(const std::string& file,
                                              const std::map<std::string, std::string>& opts,
                                              bool killSwitch) {
    std::ifstream in(file);
    // With exceptions switched off, a syntax error comes back as a discarded value. A file that
    // can't be opened reads as empty input and ends in the same message.
    const auto json = data::Json::parse(in, nullptr, false);
    if (json.is_discarded()) {
        std::cerr << "nimbra-vpnctl: " << file << " is not JSON\n";
        return std::nullopt;
    }
    data::SubscriptionResponse subscription;
    // Well-formed JSON can still have the wrong shape; decode reports that by throwing, and it is
    // turned into a message here.
    try {
        subscription = data::SubscriptionResponse::decode(json);
    } catch (const std::exception& e) {
        std::cerr << "nimbra-vpnctl: " << file << " is not a subscription reply: " << e.what()
                  << "\n";
        return std::nullopt;
    }
    vpn::TunnelConfig config;
    for (const auto& server : subscription.servers) {
        // Servers that can't be selected are left out of the configuration altogether.
        if (!server.isSelectable()) continue;
        config.servers.push_back({server.id, server.name, server.country, server.outbound.data});
    }
    // Without --server the field keeps its default. The id is passed on as given and isn't
    // compared with the servers collected above.
    if (auto it = opts.find("--server"); it != opts.end()) config.selectedServerId = it->second;
    config.killSwitch = killSwitch;
    auto dns = opts.find("--dns");
    config.dns =
        data::DnsCatalog::spec(dns == opts.end() ? data::DnsCatalog::kDefaultId : dns->second);
    return config;
}

// Prints the application log lines written since the last call.
class LogEcho {
public:
    explicit LogEcho(data::AppLog& log) : log_(log) {}
    // printed_ is the number of lines already shown and so also the index of the next one. With 5
    // printed and 7 in the log, the loop prints indexes 5 and 6 and then stores 7.
    void flush() {
        const auto lines = log_.lines();
        // The log keeps its newest lines only; start over when it was trimmed.
        if (lines.size() < printed_) printed_ = 0;
        for (std::size_t i = printed_; i < lines.size(); ++i)
            std::cout << "  log  " << lines[i] << "\n";
        printed_ = lines.size();
        std::cout.flush();
    }

private:
    // Held by reference, so the log must outlive this object; main declares it first.
    data::AppLog& log_;
    std::size_t printed_ = 0;
};

// "connected", "failed", …: the state's enumerator in lower case.
std::string stateText(vpn::Connection::State state) {
    const char* key =
        QMetaEnum::fromType<vpn::Connection::State>().valueToKey(static_cast<int>(state));
    // valueToKey returns null for a value that has no enumerator, which is shown as "?".
    return key ? QString::fromLatin1(key).toLower().toStdString() : "?";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Keys keep their leading dashes, as in "--server". A repeated option keeps its last value.
    std::map<std::string, std::string> opts;
    bool killSwitch = false;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The only option without a value, so it has to be tested before the general "--" branch,
        // which would take the next argument as its value.
        if (arg == "--kill-switch") {
            killSwitch = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return usage();
            // Advancing i here consumes the value; otherwise the next round would take it for the
            // command word.
            opts[arg] = argv[++i];
        } else if (command.empty()) {
            command = arg;
        } else {
            return usage();
        }
    }
    if (command != "connect" && command != "status") return usage();

    // Everything this tool keeps lives in memory: no settings file, no keyring.
    core::Clock& clock = core::Clock::system();
    data::MemorySecretStore secrets;
    const auto store = std::make_shared<data::InMemoryKeyValueStore>();
    // The same store is used through this reference and through the shared pointer, so the log,
    // the events, the catalog and the endpoints work on one set of settings.
    data::KeyValueStore& settings = *store;
    // The application log's sealed file goes to a private directory removed at exit.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
    // Declared before the log that writes into it. Locals are destroyed in reverse order, so the
    // log is gone before the directory is removed.
    QTemporaryDir logDir(runtime + "/nimbra-vpnctl-XXXXXX");
    data::AppLog log(secrets, settings, logDir.filePath("app-log.enc").toStdString(), clock);
    data::EventLog events(settings, clock);
    data::TunnelErrorRelay errors(settings, clock);
    // A store of its own, so the bypass credentials don't mix with the secrets the application log
    // keeps.
    data::MemorySecretStore bypassSecrets;
    vpn::BypassCredentials bypass(bypassSecrets, clock);
    const data::SiteCatalog catalog(store);
    const data::Endpoints endpoints(store, catalog, data::ServiceAddresses::current());
    const vpn::EndpointsReachability reachability(endpoints);
    const data::TableLocalization texts("en", {}, {});
    LogEcho echo(log);

    std::string socket = opts.count("--socket") ? opts["--socket"] : vpn::DaemonClient::defaultPath;
    std::shared_ptr<vpn::DaemonRegistrar> registrar;
    if (opts.count("--dev-daemon")) {
        // A daemon started by this program needs all three options; one missing ends in the usage
        // text before anything is started.
        if (!opts.count("--engine") || !opts.count("--run-dir")) return usage();
        auto direct = std::make_shared<vpn::DirectDaemonRegistrar>(
            vpn::DirectDaemonRegistrar::Options{opts["--dev-daemon"], opts["--engine"],
                                                opts["--run-dir"]},
            clock);
        // The registrar decides where its daemon listens, so its path replaces any --socket value.
        // The client and the "did not answer" message below both use the result.
        socket = direct->socketPath().string();
        registrar = direct;
    } else {
        registrar = std::make_shared<vpn::SystemdDaemonRegistrar>();
    }

    // Filled for "connect" only. It is read before the manager is created, so an unreadable
    // subscription ends the program before any daemon is asked for anything.
    std::optional<vpn::TunnelConfig> config;
    if (command == "connect") {
        if (!opts.count("--subscription")) return usage();
        config = tunnelConfig(opts["--subscription"], opts, killSwitch);
        if (!config) return 1;
    }

    // The manager is given the objects declared above and is declared after them, so it is
    // destroyed while they still exist.
    vpn::VpnManager manager(vpn::VpnServices{
        .daemon = std::make_shared<vpn::DaemonClient>(socket),
        .registrar = registrar,
        .clock = clock,
        .log = log,
        .events = events,
        .settings = settings,
        .errors = errors,
        .bypass = bypass,
        .reachability = reachability,
        .texts = texts,
        .programs = vpn::SplitTunnelRules::Environment::ofProcess(),
    });
    using Kind = vpn::Connection::State;
    // Pending log lines are printed first, so they appear above the state change that followed
    // them.
    QObject::connect(&manager, &vpn::VpnManager::stateChanged, [&] {
        echo.flush();
        std::cout << "state: " << stateText(manager.state().kind);
        if (manager.state().kind == Kind::Failed) std::cout << " (" << manager.state().code << ")";
        if (manager.state().kind == Kind::Connected)
            std::cout << " since " << data::AppLog::stamp(manager.state().since);
        std::cout << std::endl;
    });
    QObject::connect(&manager, &vpn::VpnManager::recoveringChanged, [&] {
        std::cout << "recovering: " << (manager.recovering() ? "yes" : "no") << std::endl;
    });
    QObject::connect(&manager, &vpn::VpnManager::killSwitchHoldingChanged, [&] {
        std::cout << "kill switch holding: " << (manager.killSwitchHolding() ? "yes" : "no")
                  << std::endl;
    });

    int exitCode = 0;
    if (command == "status") {
        QTimer::singleShot(0, [&] {
            // Captures nothing and takes references as parameters, because the closure is
            // destroyed before the coroutine ends. The references name locals of main, which stays
            // in exec() below until quit() is called.
            [](vpn::VpnManager& manager, const std::string& socket,
               int& exitCode) -> QCoro::Task<> {
                auto asking = manager.daemonStatus();
                const auto status = co_await asking;
                if (status)
                    std::cout << status->dump(2) << std::endl;
                else
                    std::cerr << "nimbra-vpnctl: the daemon at " << socket << " did not answer\n";
                // An answer gives 0 whatever status it holds; only a missing answer gives 1.
                exitCode = status ? 0 : 1;
                QCoreApplication::quit();
            }(manager, socket, exitCode);
        });
        app.exec();
        return exitCode;
    }

    // Installed for "connect" only, and before connecting starts, so Ctrl-C during the attempt
    // also leads to an orderly disconnect. "status" keeps the default action and simply ends.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    bool stopping = false;
    QTimer watch;
    // A signal handler can't safely call Qt or the manager, so onInterrupt only counts and this
    // timer acts on the count from the event loop. Each tick also prints new log lines.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        echo.flush();
        // A second signal quits without waiting for the disconnect to finish.
        if (interrupted > 1) QCoreApplication::quit();
        if (interrupted && !stopping) {
            // Set before disconnect() so that later ticks don't ask again, and so that the
            // connecting coroutine below doesn't report the stopped attempt as a failure.
            stopping = true;
            std::cout << "stopping ..." << std::endl;
            manager.disconnect();
        }
        const auto kind = manager.state().kind;
        // These states end the program only once stopping is set; reaching one of them earlier
        // doesn't make this timer quit.
        if (stopping && (kind == Kind::Disconnected || kind == Kind::Failed))
            QCoreApplication::quit();
    });
    // The interval bounds the delay: a signal is noticed within about 100 ms while the event loop
    // is free.
    watch.start(100);
    // Runs once exec() has started, so quit() in the coroutine reaches a running loop.
    QTimer::singleShot(0, [&] {
        [](vpn::VpnManager& manager, vpn::TunnelConfig config, int& exitCode,
           bool& stopping) -> QCoro::Task<> {
            auto connecting = manager.connect(std::move(config));
            co_await connecting;
            // An attempt that ends unconnected gives exit status 1, unless the user stopped it. In
            // that case exitCode stays 0 and the timer above ends the loop when the disconnect is
            // done.
            if (manager.state().kind != vpn::Connection::State::Connected && !stopping) {
                exitCode = 1;
                QCoreApplication::quit();
                co_return;
            }
            std::cout << "connected; Ctrl-C disconnects" << std::endl;
        }(manager, *config, exitCode, stopping);
    });
    app.exec();
    // Prints the lines logged between the last timer tick and the end of the loop.
    echo.flush();
    return exitCode;
}
