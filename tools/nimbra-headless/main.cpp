// nimbra-headless: runs the application's state object without a window, against the service the
// application is pointed at (NIMBRA_SERVICE names the local one), with the user's own settings
// and Secret Service. It prints every phase and state change, journal entries and application-log
// lines as they come.
//
//   nimbra-headless [--socket PATH | --dev-daemon BIN --engine BIN --run-dir DIR] [--timing]
//                   COMMAND
//     sign-in --demo [--site eu|ru]   sign the demo account in (the authorisation page of the
//                                     local service approves it at once; no browser)
//     bootstrap                       start up with the stored session
//     status                          start up quietly, then print the state
//     sign-out [--keep-device]        start up, then sign out (telling the service unless
//                                     --keep-device)
//     refresh                         start up, then refresh everything as the user would
//     notifications                   start up, then list the notices and account messages
//     devices                         start up, then list the account's devices
//     kick ID                         start up, then remove device ID from the account
//     watch                           start up, then keep running the poll loops and print
//                                     what changes until Ctrl-C
//   --timing   when the phase becomes main, prints one line "timing: main after X ms, main-thread
//              cpu Y ms": wall time since main() began and the main thread's CPU time (user and
//              system, process start included) up to that moment; the start-up benchmark reads it.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>

#include <sys/resource.h>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Pkce.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/UI/AppViewModel.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "App/VPN/SystemdDaemonRegistrar.hpp"
#include "tools/nimbra-headless/DemoSignIn.hpp"

namespace {

using namespace nimbra;
using Phase = app::AppViewModel::Phase;

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) {
    interrupted = 1;
}

int usage() {
    std::cerr << "usage: nimbra-headless [--socket PATH | --dev-daemon BIN --engine BIN --run-dir "
                 "DIR] [--timing] COMMAND\n"
                 "  sign-in --demo [--site eu|ru] | bootstrap | status | sign-out "
                 "[--keep-device]\n"
                 "  refresh | notifications | devices | kick ID | watch\n"
                 "  --timing  print \"timing: main after X ms, main-thread cpu Y ms\" when the "
                 "phase becomes main\n";
    return 2;
}

template <class E>
std::string enumText(E value) {
    const char* key = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value));
    if (!key) return "?";
    std::string out(key);
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

std::string orDash(const std::string& text) {
    return text.empty() ? "—" : text;
}

// Prints the application-log lines and journal entries written since the last call.
class Echo {
public:
    // What earlier runs wrote is not shown again.
    explicit Echo(app::AppServices& services)
        : services_(services),
          printedLines_(services.log.lines().size()),
          printedEvents_(services.events.entries().size()) {}
    void flush() {
        const auto lines = services_.log.lines();
        // Both keep their newest entries only; start over when trimmed or cleared.
        if (lines.size() < printedLines_) printedLines_ = 0;
        for (std::size_t i = printedLines_; i < lines.size(); ++i)
            std::cout << "  log      " << lines[i] << "\n";
        printedLines_ = lines.size();
        const auto events = services_.events.entries();
        if (events.size() < printedEvents_) printedEvents_ = 0;
        for (std::size_t i = printedEvents_; i < events.size(); ++i)
            std::cout << "  journal  " << data::EventLog::text(events[i]) << "\n";
        printedEvents_ = events.size();
        std::cout.flush();
    }

private:
    app::AppServices& services_;
    std::size_t printedLines_;
    std::size_t printedEvents_;
};

void printStatus(app::AppViewModel& model) {
    const auto& profile = model.profile();
    std::cout << "phase:            " << enumText(model.phase()) << "\n"
              << "site:             " << model.site().id << "\n"
              << "signed in:        " << (model.signedIn() ? "yes" : "no") << "\n"
              << "profile:          "
              << (profile ? profile->email + " (" + profile->name + ")" : std::string("—")) << "\n"
              << "offline:          " << (model.offline() ? "yes" : "no") << "\n"
              << "subscription:     "
              << (model.subscriptionData()
                      ? std::to_string(model.subscriptionData()->servers.size()) + " servers"
                      : std::string("—"))
              << "\n"
              << "selectable:       " << model.selectableServers().size() << " servers\n"
              << "server choice:    " << model.selectedServerId().value_or("automatic") << "\n"
              << "plan:             " << model.footerPlanLabel() << ": " << model.footerPlanValue()
              << "\n"
              << "devices:          " << model.footerDevicesValue() << "\n"
              << "currency:         " << model.accountCurrency().value_or("—") << " (catalogue "
              << orDash(model.catalogCurrency()) << ")\n";
    std::cout << "balances:        ";
    if (model.shownBalances().empty()) std::cout << " —";
    for (const auto& balance : model.shownBalances())
        std::cout << " " << balance.amount << " " << balance.currency;
    std::cout << "\nservices:         " << model.services().size()
              << "\npurchases:        " << model.purchases().size()
              << "\nconnection:       " << enumText(model.vpn().connectionState()) << std::endl;
}

void printNotices(app::AppViewModel& model) {
    const auto& texts = *data::localization();
    std::cout << "notices:\n";
    if (model.notifications().empty()) std::cout << "  —\n";
    for (const auto& notice : model.notifications())
        std::cout << "  " << (notice.read ? "  " : "* ") << notice.id << ": "
                  << texts.string(notice.titleKey) << "\n";
    std::cout << "account messages:\n";
    if (model.cabinetNotifications().empty()) std::cout << "  —\n";
    for (const auto& message : model.cabinetNotifications()) {
        const std::string date = data::dateTime(message.createdTime());
        std::cout << "  " << (message.readAt ? "  " : "* ") << message.id
                  << (date.empty() ? "" : " " + date) << ": " << message.title << "\n";
    }
    std::cout << "unread: " << model.unreadCount() << std::endl;
}

void printDevices(app::AppViewModel& model, const std::string& ownId) {
    std::cout << "devices:\n";
    if (model.deviceList().empty()) std::cout << "  —\n";
    for (const auto& device : model.deviceList())
        std::cout << "  " << device.deviceId << "  " << device.name
                  << (device.deviceId == ownId ? "  (this device)" : "") << "\n";
    std::cout.flush();
}

// The main thread's CPU time so far (user and system), in milliseconds.
double mainThreadCpuMs() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    QCoreApplication application(argc, argv);
    data::Constants::setBundleShortVersion(NIMBRA_APP_VERSION);
    std::map<std::string, std::string> opts;
    bool demo = false;
    bool keepDevice = false;
    bool timing = false;
    std::string command;
    std::string argument;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") {
            demo = true;
        } else if (arg == "--keep-device") {
            keepDevice = true;
        } else if (arg == "--timing") {
            timing = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return usage();
            opts[arg] = argv[++i];
        } else if (command.empty()) {
            command = arg;
        } else if (command == "kick" && argument.empty()) {
            argument = arg;
        } else {
            return usage();
        }
    }
    static const std::set<std::string> commands = {"sign-in",  "bootstrap", "status",
                                                   "sign-out", "refresh",   "notifications",
                                                   "devices",  "kick",      "watch"};
    if (!commands.contains(command) || (command == "kick") == argument.empty()) return usage();
    if (command == "sign-in" && !demo) {
        std::cerr << "nimbra-headless: only the demo account signs in without a browser "
                     "(sign-in --demo)\n";
        return 2;
    }
    const std::string siteId = opts.count("--site") ? opts["--site"] : "eu";
    if (siteId != "eu" && siteId != "ru") return usage();

    std::string socket =
        opts.count("--socket") ? opts["--socket"] : std::string(vpn::DaemonClient::defaultPath);
    std::shared_ptr<vpn::DaemonRegistrar> registrar;
    core::Clock& clock = core::Clock::system();
    if (opts.count("--dev-daemon")) {
        if (!opts.count("--engine") || !opts.count("--run-dir")) return usage();
        auto direct = std::make_shared<vpn::DirectDaemonRegistrar>(
            vpn::DirectDaemonRegistrar::Options{opts["--dev-daemon"], opts["--engine"],
                                                opts["--run-dir"]},
            clock);
        socket = direct->socketPath().string();
        registrar = direct;
    } else {
        registrar = std::make_shared<vpn::SystemdDaemonRegistrar>();
    }

    app::AppServices services(app::AppServices::Options::standard());
    services.launched();
    app::AppViewModel model(services, std::make_shared<vpn::DaemonClient>(socket), registrar);
    Echo echo(services);
    const bool quiet = command == "status";

    if (timing) {
        QObject::connect(&model, &app::AppViewModel::phaseChanged, [&, printed = false]() mutable {
            if (printed || model.phase() != Phase::Main) return;
            printed = true;
            const std::chrono::duration<double, std::milli> wall =
                std::chrono::steady_clock::now() - started;
            char line[96];
            std::snprintf(line, sizeof line, "timing: main after %.1f ms, main-thread cpu %.1f ms",
                          wall.count(), mainThreadCpuMs());
            std::cout << line << std::endl;
        });
    }

    if (!quiet) {
        QObject::connect(&model, &app::AppViewModel::phaseChanged, [&] {
            echo.flush();
            std::cout << "phase: " << enumText(model.phase()) << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::offlineChanged, [&] {
            std::cout << "offline: " << (model.offline() ? "yes" : "no") << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::profileChanged, [&] {
            if (model.profile())
                std::cout << "profile: " << model.profile()->email << " (" << model.profile()->name
                          << ")" << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::subscriptionDataChanged, [&] {
            if (model.subscriptionData())
                std::cout << "subscription: " << model.subscriptionData()->servers.size()
                          << " servers" << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::balancesChanged, [&] {
            std::cout << "balances: " << model.balances().size() << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::servicesChanged, [&] {
            std::cout << "services: " << model.services().size() << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::purchasesChanged, [&] {
            std::cout << "purchases: " << model.purchases().size() << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::toastChanged, [&] {
            if (model.toast())
                std::cout << "toast: " << enumText(model.toast()->kind) << ": "
                          << model.toast()->text.toStdString() << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::subscriptionGateChanged, [&] {
            std::cout << "subscription gate: " << model.subscriptionGate().value_or("—")
                      << std::endl;
        });
        QObject::connect(&model, &app::AppViewModel::unreadCountChanged,
                         [&] { std::cout << "unread: " << model.unreadCount() << std::endl; });
        QObject::connect(&model, &app::AppViewModel::deviceListChanged, [&] {
            std::cout << "devices: " << model.deviceList().size() << std::endl;
        });
        QObject::connect(&model.vpn(), &vpn::VpnManager::stateChanged, [&] {
            std::cout << "connection: " << enumText(model.vpn().connectionState()) << std::endl;
        });
    }
    QTimer echoTimer;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QObject::connect(&echoTimer, &QTimer::timeout, [&] {
        if (!quiet) echo.flush();
        if (interrupted) QCoreApplication::quit();
    });
    echoTimer.start(100);

    int exitCode = 0;
    const auto finish = [&](int code) {
        exitCode = code;
        if (!quiet) echo.flush();
        QCoreApplication::quit();
    };

    QTimer::singleShot(0, [&] {
        [](app::AppViewModel& model, app::AppServices& services, std::string command,
           std::string argument, std::string siteId, bool keepDevice,
           std::function<void(int)> finish) -> QCoro::Task<> {
            if (command == "sign-in") {
                const auto site = services.siteConfig(siteId);
                const auto pkce = data::newPkce(site);
                const auto code = co_await headless::demoAuthorizationCode(
                    services.clock, pkce, services.endpoints.paymenterBase(site.id), std::nullopt,
                    {});
                if (!code) {
                    std::cerr << "nimbra-headless: the authorisation page gave no code\n";
                    finish(1);
                    co_return;
                }
                const auto failure = co_await model.completeOAuth(pkce, *code);
                if (failure) {
                    std::cerr << "nimbra-headless: sign-in failed: " << *failure << "\n";
                    finish(1);
                    co_return;
                }
                std::cout << "signed in" << std::endl;
                finish(0);
                co_return;
            }

            co_await model.bootstrap();
            if (command == "status") {
                printStatus(model);
                finish(model.phase() == Phase::Main ? 0 : 1);
                co_return;
            }
            if (command == "bootstrap") {
                finish(model.phase() == Phase::Main || model.phase() == Phase::Auth ? 0 : 1);
                co_return;
            }
            if (command != "sign-out" && model.phase() != Phase::Main) {
                std::cerr << "nimbra-headless: not signed in (phase " << enumText(model.phase())
                          << ")\n";
                finish(1);
                co_return;
            }
            if (command == "refresh") {
                co_await model.refreshAllInteractive();
                finish(0);
                co_return;
            }
            if (command == "notifications") {
                model.rebuildNotifications();
                co_await model.pollCabinetNotifications();
                printNotices(model);
                finish(0);
                co_return;
            }
            if (command == "devices" || command == "kick") {
                if (command == "kick")
                    co_await model.kickDevice(argument);
                else
                    co_await model.loadDevices();
                printDevices(model, services.identity.id());
                finish(0);
                co_return;
            }
            if (command == "watch") {
                std::cout << "watching; Ctrl-C ends" << std::endl;
                co_return;  // the loops run on; the interrupt ends the program
            }
            // sign-out
            if (model.phase() == Phase::Auth) {
                std::cout << "not signed in" << std::endl;
                finish(0);
                co_return;
            }
            model.logout(!keepDevice);
            while (model.phase() != Phase::Auth)
                co_await core::sleep(services.clock, std::chrono::milliseconds(50));
            // The device release runs on its own; give it a moment to reach the service.
            for (int i = 0; i < 100 && !services.idle(); ++i)
                co_await core::sleep(services.clock, std::chrono::milliseconds(50));
            std::cout << "signed out" << std::endl;
            finish(0);
        }(model, services, command, argument, siteId, keepDevice, finish);
    });
    application.exec();
    services.aboutToQuit();
    return exitCode;
}
