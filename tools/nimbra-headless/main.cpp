// nimbra-headless: runs the application's state object without a window, against the service the
// application is pointed at (NIMBRA_SERVICE names the local one), with the user's own settings
// and Secret Service. It prints every phase and state change, journal entries and application-log
// lines as they come.
//
//   nimbra-headless [--socket PATH | --dev-daemon BIN --engine BIN --run-dir DIR] [--timing]
//                   COMMAND
//     sign-in --demo [--site eu|ru]   sign the demo account in (the authorisation page of the
//                                     local service approves it at once; no browser); exits 1
//                                     with a warning when no keyring took the session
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
//   The connection commands start up quietly, do one thing, wait until its outcome is settled
//   (the tunnel connected, failed or stopped, and the exit address looked up), print the
//   connection, the exit address and the journal, and exit 0 on success. The tunnel stays up in
//   the daemon when the program ends; a later run takes it over.
//     connect                         connect with the stored server choice and settings
//     disconnect                      stop the tunnel
//     select-server ID                choose a server ("auto" or "": Automatic); a running
//                                     tunnel switches to it
//     set-dns ID                      choose the DNS resolver (an id of the built-in catalogue)
//     set-port-hopping on|off         port hopping for hysteria2 servers
//     split include|exclude APP...    split tunnelling for these programs (absolute paths)
//     split off                       no split tunnelling (the program list is kept)
//     ip                              look up the exit address of the running tunnel
//   The billing commands start up quietly, then print each change of the billing flow's state
//   ("billing NAME: VALUE") and its messages; they exit 0 when the action succeeded:
//     invoice-methods ID              open invoice ID for payment and list how it can be paid
//     pay-balance ID [--partial]      pay invoice ID from the balance, in full or in part
//     pay-page ID [METHOD]            open the payment page of invoice ID (the method's, else the
//                                     invoice page) and wait until the invoice is paid
//     topup-preview AMOUNT [METHOD]   submit a top-up in the site's currency with the method (the
//                                     first top-up method unless named) and decline the price
//                                     confirmation; with no tax due the top-up is made at once
//                                     and its payment page closed unpaid
//     topup AMOUNT [METHOD]           the same, confirmed, then wait until the invoice is paid
//     upgrade SERVICE PRODUCT [PLAN] [--start-now]
//                                     upgrade the service, confirming its price; one that must
//                                     be paid first opens its invoice and lists its methods
//     purchase-preview PRODUCT PLAN [--code C]
//                                     open the checkout of a plan: its price, with code C applied
//     purchase PRODUCT PLAN [--code C] [--consent]
//                                     the same, then order it (consent: start it at once)
//   The language commands start up quietly, signed in or not:
//     languages                       refresh the catalogue of language packs, then list the
//                                     picker's rows ("*" marks the current language)
//     language CODE                   choose the language: a built-in or installed one at once,
//                                     an offered pack after downloading and installing it;
//                                     then print a few texts in it
//     texts                           print a few interface texts in the current language
//   --dev-daemon  the daemon is started in a network and mount namespace of its own (root) and
//                 keeps running after the program ends (its process id in DIR/daemon.pid); later
//                 runs with the same DIR use it
//   --timing   when the phase becomes main, prints one line "timing: main after X ms, main-thread
//              cpu Y ms": wall time since main() began and the main thread's CPU time (user and
//              system, process start included) up to that moment; the start-up benchmark reads it.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>

#include <sys/resource.h>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Crypto/Pkce.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/VPN/DaemonChoice.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "tools/nimbra-headless/BillingCommands.hpp"
#include "tools/nimbra-headless/DemoSignIn.hpp"

namespace {

using namespace nimbra;
using Phase = app::RootState::Phase;

// How many stop signals came: the first leaves as a finished command does, a second at once.
volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) {
    interrupted = interrupted + 1;
}

int usage() {
    std::cerr << "usage: nimbra-headless [--socket PATH | --dev-daemon BIN --engine BIN --run-dir "
                 "DIR] [--timing] COMMAND\n"
                 "  sign-in --demo [--site eu|ru] | bootstrap | status | sign-out "
                 "[--keep-device]\n"
                 "  refresh | notifications | devices | kick ID | watch\n"
                 "  connect | disconnect | select-server ID|auto | set-dns ID |\n"
                 "  set-port-hopping on|off | split include|exclude APP... | split off | ip\n"
                 "  invoice-methods ID | pay-balance ID [--partial] | pay-page ID [METHOD]\n"
                 "  topup-preview AMOUNT [METHOD] | topup AMOUNT [METHOD] |\n"
                 "  upgrade SERVICE PRODUCT [PLAN] [--start-now]\n"
                 "  purchase-preview PRODUCT PLAN [--code C] |\n"
                 "  purchase PRODUCT PLAN [--code C] [--consent]\n"
                 "  languages | language CODE | texts\n"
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

// A few interface texts in the current language, one "key: text" per line.
void printTexts(const data::Localization& texts) {
    std::cout << "language: " << texts.code() << " (" << texts.title() << ")\n";
    for (const char* key : {"btn_connect", "btn_disconnect", "status_connected", "tab_settings",
                            "settings_language"}) {
        std::cout << key << ": " << texts.string(key) << "\n";
    }
    const std::vector<data::FormatArgument> devices{std::int64_t(2), std::int64_t(5)};
    std::cout << "a11y_devices_of: "
              << data::formatLocalized(texts.string("a11y_devices_of"),
                                       texts.fallbackString("a11y_devices_of"), devices)
              << "\n";
    std::cout << "devices_count: " << texts.plural("devices_count", 3) << std::endl;
}

// The pickers' rows: the current one marked, then code, title and whether it must be downloaded.
void printLanguages(const data::LanguagePacks& packs, const data::Localization& texts) {
    for (const auto& row : packs.pickerOptions()) {
        std::cout << (row.code == texts.code() ? "* " : "  ") << row.code << "\t" << row.title
                  << "\t" << (row.downloaded ? "installed" : "download") << "\n";
    }
    std::cout << std::flush;
}

QCoro::Task<int> runLanguageCommand(app::AppServices& services, std::string command,
                                    std::string code) {
    auto& packs = services.languagePacks;
    auto& texts = services.localization;
    if (command == "texts") {
        printTexts(texts);
        co_return 0;
    }
    co_await packs.refreshList();
    if (command == "languages") {
        printLanguages(packs, texts);
        co_return 0;
    }
    packs.choose(code);
    while (packs.loading()) co_await core::sleep(services.clock, std::chrono::milliseconds(50));
    if (texts.code() != code) {
        std::cerr << "nimbra-headless: language " << code
                  << (packs.failed() == code ? ": download or check failed"
                                             : ": neither built in nor offered")
                  << "\n";
        co_return 1;
    }
    printTexts(texts);
    co_return 0;
}

// The entry's English text; its kind and argument while the texts have no line for it.
// The entry's kind and argument, for scripts, then its English text, for people.
std::string journalText(const data::EventLog::Entry& entry,
                        const data::LocalizationProvider& l10n) {
    std::string text(data::EventLog::kindText(entry.kind));
    if (entry.arg) text += " " + *entry.arg;
    return text + " — " + data::EventLog::text(entry, l10n);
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
            std::cout << "  journal  " << journalText(events[i], services_.localization) << "\n";
        printedEvents_ = events.size();
        std::cout.flush();
    }
    // What was written so far is not shown.
    void skip() {
        printedLines_ = services_.log.lines().size();
        printedEvents_ = services_.events.entries().size();
    }

private:
    app::AppServices& services_;
    std::size_t printedLines_;
    std::size_t printedEvents_;
};

void printStatus(app::AppState& model) {
    const auto& profile = model.account.profile();
    std::cout << "phase:            " << enumText(model.root.phase()) << "\n"
              << "site:             " << model.session.site().id << "\n"
              << "signed in:        " << (model.session.signedIn() ? "yes" : "no") << "\n"
              << "profile:          "
              << (profile ? profile->email + " (" + profile->name + ")" : std::string("—")) << "\n"
              << "offline:          " << (model.account.offline() ? "yes" : "no") << "\n"
              << "subscription:     "
              << (model.account.subscriptionData()
                      ? std::to_string(model.account.subscriptionData()->servers.size()) +
                            " servers"
                      : std::string("—"))
              << "\n"
              << "selectable:       " << model.account.selectableServers().size() << " servers\n"
              << "server choice:    " << model.account.selectedServerId().value_or("automatic")
              << "\n"
              << "plan:             " << model.account.footerPlanLabel() << ": "
              << model.account.footerPlanValue() << "\n"
              << "devices:          " << model.account.footerDevicesValue() << "\n"
              << "currency:         " << model.account.accountCurrency().value_or("—")
              << " (catalogue " << orDash(model.account.catalogCurrency()) << ")\n";
    std::cout << "balances:        ";
    if (model.account.shownBalances().empty()) std::cout << " —";
    for (const auto& balance : model.account.shownBalances())
        std::cout << " " << balance.amount << " " << balance.currency;
    std::cout << "\nservices:         " << model.account.services().size()
              << "\npurchases:        " << model.account.purchases().size()
              << "\nconnection:       " << enumText(model.vpn().connectionState()) << std::endl;
}

void printNotices(app::AppState& model) {
    const auto& texts = model.texts();
    std::cout << "notices:\n";
    if (model.notices.notifications().empty()) std::cout << "  —\n";
    for (const auto& notice : model.notices.notifications())
        std::cout << "  " << (notice.read ? "  " : "* ") << notice.id << ": "
                  << texts.string(notice.titleKey) << "\n";
    std::cout << "account messages:\n";
    if (model.notices.cabinetNotifications().empty()) std::cout << "  —\n";
    for (const auto& message : model.notices.cabinetNotifications()) {
        const std::string date = data::dateTime(message.createdTime());
        std::cout << "  " << (message.readAt ? "  " : "* ") << message.id
                  << (date.empty() ? "" : " " + date) << ": " << message.title << "\n";
    }
    std::cout << "unread: " << model.notices.unreadCount() << std::endl;
}

void printDevices(app::AppState& model, const std::string& ownId) {
    std::cout << "devices:\n";
    if (model.account.deviceList().empty()) std::cout << "  —\n";
    for (const auto& device : model.account.deviceList())
        std::cout << "  " << device.deviceId << "  " << device.name
                  << (device.deviceId == ownId ? "  (this device)" : "") << "\n";
    std::cout.flush();
}

using ConnectionState = vpn::Connection::State;

const std::set<std::string> connectionCommands = {
    "connect", "disconnect", "select-server", "set-dns", "set-port-hopping", "split", "ip"};

// Checks a connection command's arguments; the message for the user when they do not fit.
std::optional<std::string> connectionArgumentsError(const std::string& command,
                                                    const std::vector<std::string>& args) {
    if (command == "select-server" || command == "set-dns" || command == "set-port-hopping") {
        if (args.size() != 1) return command + " takes one argument";
    } else if (command == "split") {
        if (args.empty()) return "split takes include, exclude or off";
    } else if (!args.empty()) {
        return command + " takes no arguments";
    }
    if (command == "set-dns") {
        const auto& all = data::DnsCatalog::all();
        if (std::none_of(all.begin(), all.end(),
                         [&](const auto& spec) { return spec.id == args[0]; })) {
            std::string ids;
            for (const auto& spec : all) ids += " " + spec.id;
            return "unknown resolver " + args[0] + "; known:" + ids;
        }
    }
    if (command == "set-port-hopping" && args[0] != "on" && args[0] != "off")
        return "set-port-hopping takes on or off";
    if (command == "split") {
        if (args[0] != "include" && args[0] != "exclude" && args[0] != "off")
            return "split takes include, exclude or off";
        if (args[0] == "off" && args.size() > 1) return "split off takes no programs";
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i].empty() || args[i].front() != '/')
                return "split takes absolute program paths: " + args[i];
    }
    return std::nullopt;
}

// Until no switch or restart is under way and the tunnel is neither coming up nor going down.
QCoro::Task<> settled(app::AppState& model, core::Clock& clock) {
    auto& vpn = model.vpn();
    // A switch or restart starts on a later turn of the loop than the call that asked for it.
    do {
        co_await core::sleep(clock, std::chrono::milliseconds(50));
        const auto state = vpn.connectionState();
        if (!vpn.switching() && state != ConnectionState::Connecting &&
            state != ConnectionState::Disconnecting)
            break;
    } while (!interrupted);
}

// The manager asks the daemon for a running tunnel when it is made; a command must not act
// before that answer is in.
QCoro::Task<> adopted(app::AppState& model, core::Clock& clock) {
    auto asking = model.vpn().daemonStatus();
    const auto status = co_await asking;
    if (!status || !status->value("running", false)) co_return;
    for (int i = 0;
         i < 100 && !interrupted && model.vpn().connectionState() != ConnectionState::Connected;
         ++i)
        co_await core::sleep(clock, std::chrono::milliseconds(50));
}

// Once connected: one whole exit-address sequence (it writes the journal's "connected" entry).
QCoro::Task<> lookUpExitAddress(app::AppState& model) {
    if (model.vpn().connectionState() == ConnectionState::Connected)
        co_await model.health.updateExternalIP();
}

// Runs one connection command after start-up; the exit status.
QCoro::Task<int> runConnectionCommand(app::AppState& model, app::AppServices& services,
                                      std::string command, std::vector<std::string> args) {
    auto& clock = services.clock;
    co_await adopted(model, clock);
    const bool wasConnected = model.vpn().connectionState() == ConnectionState::Connected;
    // A command that changes a setting keeps the tunnel as it was.
    const auto keptUp = [&] {
        return !wasConnected || model.vpn().connectionState() == ConnectionState::Connected;
    };

    int code = 0;
    if (command == "connect") {
        co_await model.connection.connect();
        co_await settled(model, clock);
        co_await lookUpExitAddress(model);
        code = model.vpn().connectionState() == ConnectionState::Connected ? 0 : 1;
    } else if (command == "disconnect") {
        if (model.vpn().connectionState() == ConnectionState::Disconnected &&
            !model.vpn().killSwitchHolding()) {
            std::cout << "not connected" << std::endl;
        } else {
            model.connection.disconnect();
            co_await settled(model, clock);
        }
        code = model.vpn().connectionState() == ConnectionState::Disconnected ? 0 : 1;
    } else if (command == "select-server") {
        std::optional<std::string> id;
        if (args[0] != "auto" && !args[0].empty()) id = args[0];
        if (id) {
            const auto servers = model.account.selectableServers();
            if (std::none_of(servers.begin(), servers.end(),
                             [&](const auto& server) { return server.id == *id; })) {
                std::string ids;
                for (const auto& server : servers) ids += " " + server.id;
                std::cerr << "nimbra-headless: no selectable server " << *id
                          << "; selectable:" << (ids.empty() ? " —" : ids) << "\n";
                co_return 1;
            }
        }
        model.connection.selectServer(id);
        co_await settled(model, clock);
        co_await lookUpExitAddress(model);
        code = keptUp() ? 0 : 1;
    } else if (command == "set-dns" || command == "set-port-hopping") {
        if (command == "set-dns")
            model.connection.setDnsResolver(QString::fromStdString(args[0]));
        else
            model.connection.setPortHopping(args[0] == "on");
        co_await settled(model, clock);
        co_await lookUpExitAddress(model);
        code = keptUp() ? 0 : 1;
    } else if (command == "split") {
        auto split = model.connection.splitTunnel();
        split.enabled = args[0] != "off";
        if (split.enabled) {
            split.mode = args[0] == "include" ? data::SplitTunnel::Mode::include
                                              : data::SplitTunnel::Mode::exclude;
            split.apps.clear();
            for (std::size_t i = 1; i < args.size(); ++i)
                split.apps.push_back(
                    {args[i], std::filesystem::path(args[i]).filename().string(), std::nullopt});
        }
        co_await model.connection.applySplitTunnel(split);
        co_await settled(model, clock);
        code = keptUp() ? 0 : 1;
    } else {  // ip
        co_await lookUpExitAddress(model);
        if (model.vpn().connectionState() != ConnectionState::Connected)
            std::cout << "not connected" << std::endl;
        code = model.health.externalIP() ? 0 : 1;
    }

    std::cout << "connection:       " << enumText(model.vpn().connectionState());
    if (!model.vpn().state().code.empty()) std::cout << " (" << model.vpn().state().code << ")";
    std::cout << "\nserver choice:    " << model.account.selectedServerId().value_or("automatic")
              << "\ndns resolver:     " << model.connection.dnsResolverId()
              << "\nport hopping:     " << (model.connection.portHopping() ? "on" : "off")
              << "\nexit address:     " << model.health.externalIP().value_or("—") << std::endl;
    co_return code;
}

// Quits once the work start-up left running on its own (the endpoint probes, the catalogue
// fetch) has ended. Its requests hold network sessions whose threads must not still be starting
// or running when the application object and the process's statics go; the catalogue fetch
// stops waiting after 6 s, so 10 s bound the wait.
// The account's poll loops sleep for minutes: they are stopped first, or every signed-in command
// would wait out the bound.
void quitWhenIdle(app::AppServices& services, app::AppState& model) {
    static bool quitting = false;
    if (quitting) return;
    quitting = true;
    model.refresh.stopPolling();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto done = [&services, deadline] {
        return services.idle() || interrupted > 1 || std::chrono::steady_clock::now() >= deadline;
    };
    if (done()) {
        QCoreApplication::quit();
        return;
    }
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, done] {
        if (!done()) return;
        poll->stop();
        QCoreApplication::quit();
    });
    poll->start(20);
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
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") {
            demo = true;
        } else if (arg == "--keep-device") {
            keepDevice = true;
        } else if (arg == "--timing") {
            timing = true;
        } else if ((arg == "--partial" || arg == "--code" || arg == "--consent") &&
                   headless::billingCommands.contains(command)) {
            arguments.push_back(arg);
        } else if (arg == "--start-now" && command == "upgrade") {
            arguments.push_back(arg);
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return usage();
            opts[arg] = argv[++i];
        } else if (command.empty()) {
            command = arg;
        } else {
            arguments.push_back(arg);
        }
    }
    static const std::set<std::string> commands = {
        "sign-in", "bootstrap", "status", "sign-out",  "refresh",  "notifications",
        "devices", "kick",      "watch",  "languages", "language", "texts"};
    static const std::set<std::string> languageCommands = {"languages", "language", "texts"};
    const bool connection = connectionCommands.contains(command);
    const bool billingCommand = headless::billingCommands.contains(command);
    if (!commands.contains(command) && !connection && !billingCommand) return usage();
    if (billingCommand) {
        if (const auto error = headless::billingArgumentsError(command, arguments);
            !error.empty()) {
            std::cerr << "nimbra-headless: " << error << "\n";
            return usage();
        }
    } else if (connection) {
        if (auto error = connectionArgumentsError(command, arguments)) {
            std::cerr << "nimbra-headless: " << *error << "\n";
            return usage();
        }
    } else if (arguments.size() != (command == "kick" || command == "language" ? 1u : 0u)) {
        return usage();
    }
    const std::string argument = arguments.empty() ? std::string() : arguments.front();
    if (command == "sign-in" && !demo) {
        std::cerr << "nimbra-headless: only the demo account signs in without a browser "
                     "(sign-in --demo)\n";
        return 2;
    }
    const std::string siteId = opts.count("--site") ? opts["--site"] : "eu";
    if (siteId != "eu" && siteId != "ru") return usage();

    auto daemon = vpn::DaemonChoice::from(opts, core::Clock::system());
    if (!daemon) {
        std::cerr << "nimbra-headless: " << daemon.error() << "\n";
        return usage();
    }

    app::AppServices services(app::AppServices::Options::standard());
    services.launched();
    app::AppState model(services, std::make_shared<vpn::DaemonClient>(daemon->socket),
                        daemon->registrar);
    auto& billingFlow = billing::BillingFlow::of(services, model);
    Echo echo(services);
    // A connection or billing command starts up without showing it; what follows is shown.
    bool quiet =
        command == "status" || connection || billingCommand || languageCommands.contains(command);

    if (timing) {
        QObject::connect(&model.root, &app::RootState::phaseChanged,
                         [&, printed = false]() mutable {
                             if (printed || model.root.phase() != Phase::Main) return;
                             printed = true;
                             const std::chrono::duration<double, std::milli> wall =
                                 std::chrono::steady_clock::now() - started;
                             char line[96];
                             std::snprintf(line, sizeof line,
                                           "timing: main after %.1f ms, main-thread cpu %.1f ms",
                                           wall.count(), mainThreadCpuMs());
                             std::cout << line << std::endl;
                         });
    }

    {
        QObject::connect(&model.root, &app::RootState::phaseChanged, [&] {
            if (quiet) return;
            echo.flush();
            std::cout << "phase: " << enumText(model.root.phase()) << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::offlineChanged, [&] {
            if (quiet) return;
            std::cout << "offline: " << (model.account.offline() ? "yes" : "no") << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::profileChanged, [&] {
            if (quiet) return;
            if (model.account.profile())
                std::cout << "profile: " << model.account.profile()->email << " ("
                          << model.account.profile()->name << ")" << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::subscriptionDataChanged, [&] {
            if (quiet) return;
            if (model.account.subscriptionData())
                std::cout << "subscription: " << model.account.subscriptionData()->servers.size()
                          << " servers" << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::balancesChanged, [&] {
            if (quiet) return;
            std::cout << "balances: " << model.account.balances().size() << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::servicesChanged, [&] {
            if (quiet) return;
            std::cout << "services: " << model.account.services().size() << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::purchasesChanged, [&] {
            if (quiet) return;
            std::cout << "purchases: " << model.account.purchases().size() << std::endl;
        });
        QObject::connect(&model.root, &app::RootState::toastChanged, [&] {
            if (quiet) return;
            if (model.root.toast())
                std::cout << "toast: " << enumText(model.root.toast()->kind) << ": "
                          << model.root.toast()->text.toStdString() << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::subscriptionGateChanged, [&] {
            if (quiet) return;
            std::cout << "subscription gate: " << model.account.subscriptionGate().value_or("—")
                      << std::endl;
        });
        QObject::connect(&model.notices, &app::NoticeCentre::unreadCountChanged, [&] {
            if (quiet) return;
            std::cout << "unread: " << model.notices.unreadCount() << std::endl;
        });
        QObject::connect(&model.account, &app::AccountStore::deviceListChanged, [&] {
            if (quiet) return;
            std::cout << "devices: " << model.account.deviceList().size() << std::endl;
        });
        QObject::connect(&model.vpn(), &vpn::VpnManager::stateChanged, [&] {
            if (quiet) return;
            std::cout << "connection: " << enumText(model.vpn().connectionState()) << std::endl;
        });
        // The status changes with every state too; only the switch's own turns are printed.
        QObject::connect(&model.vpn(), &vpn::VpnManager::statusChanged,
                         [&, shown = model.vpn().switching()]() mutable {
                             if (quiet || model.vpn().switching() == shown) return;
                             shown = model.vpn().switching();
                             std::cout << "switching: " << (shown ? "on" : "off") << std::endl;
                         });
        QObject::connect(&model.health, &app::TunnelHealth::externalIPChanged,
                         [&, shown = std::optional<std::string>()]() mutable {
                             if (quiet || model.health.externalIP() == shown) return;
                             shown = model.health.externalIP();
                             std::cout << "exit address: " << shown.value_or("—") << std::endl;
                         });
    }
    QTimer echoTimer;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QObject::connect(&echoTimer, &QTimer::timeout, [&] {
        if (!quiet) echo.flush();
        if (interrupted) quitWhenIdle(services, model);
    });
    echoTimer.start(100);

    int exitCode = 0;
    const auto finish = [&](int code) {
        exitCode = code;
        if (!quiet) echo.flush();
        quitWhenIdle(services, model);
    };

    QTimer::singleShot(0, [&] {
        [](app::AppState& model, app::AppServices& services, billing::BillingFlow& billingFlow,
           Echo& echo, bool& quiet, std::string command, std::vector<std::string> arguments,
           std::string siteId, bool keepDevice, std::function<void(int)> finish) -> QCoro::Task<> {
            const std::string argument = arguments.empty() ? std::string() : arguments.front();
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
                const auto failure = co_await model.sessionController.completeOAuth(pkce, *code);
                if (failure) {
                    std::cerr << "nimbra-headless: sign-in failed: " << *failure << "\n";
                    finish(1);
                    co_return;
                }
                std::cout << "signed in" << std::endl;
                if (model.session.keptInMemoryOnly()) {
                    // Each command is a process of its own: a session that is not stored is gone
                    // for the next one.
                    std::cerr << "nimbra-headless: no keyring available: the session was not "
                                 "stored and ends with this program, so the next command is "
                                 "signed out. Install or start a Secret Service provider (such as "
                                 "gnome-keyring or KeePassXC), unlock it, and sign in again.\n";
                    finish(1);
                    co_return;
                }
                finish(0);
                co_return;
            }

            co_await model.sessionController.bootstrap();
            if (command == "status") {
                printStatus(model);
                finish(model.root.phase() == Phase::Main ? 0 : 1);
                co_return;
            }
            if (command == "languages" || command == "language" || command == "texts") {
                finish(co_await runLanguageCommand(services, command, argument));
                co_return;
            }
            if (command == "bootstrap") {
                finish(model.root.phase() == Phase::Main || model.root.phase() == Phase::Auth ? 0
                                                                                              : 1);
                co_return;
            }
            if (command != "sign-out" && model.root.phase() != Phase::Main) {
                std::cerr << "nimbra-headless: not signed in (phase "
                          << enumText(model.root.phase()) << ")\n";
                finish(1);
                co_return;
            }
            if (connectionCommands.contains(command)) {
                echo.skip();
                quiet = false;
                const int code = co_await runConnectionCommand(model, services, command, arguments);
                finish(code);
                co_return;
            }
            if (headless::billingCommands.contains(command)) {
                echo.skip();
                quiet = false;
                headless::printBillingChanges(billingFlow);
                const int code = co_await headless::runBillingCommand(
                    model, services, billingFlow, command, arguments, &interrupted);
                finish(code);
                co_return;
            }
            if (command == "refresh") {
                co_await model.refresh.refreshAllInteractive();
                finish(0);
                co_return;
            }
            if (command == "notifications") {
                model.notices.rebuildNotifications();
                co_await model.notices.pollCabinetNotifications();
                printNotices(model);
                finish(0);
                co_return;
            }
            if (command == "devices" || command == "kick") {
                if (command == "kick")
                    co_await model.account.kickDevice(argument);
                else
                    co_await model.account.loadDevices();
                printDevices(model, services.identity.id());
                finish(0);
                co_return;
            }
            if (command == "watch") {
                std::cout << "watching; Ctrl-C ends" << std::endl;
                co_return;  // the loops run on; the interrupt ends the program
            }
            // sign-out
            if (model.root.phase() == Phase::Auth) {
                std::cout << "not signed in" << std::endl;
                finish(0);
                co_return;
            }
            model.sessionController.logout(!keepDevice);
            while (model.root.phase() != Phase::Auth)
                co_await core::sleep(services.clock, std::chrono::milliseconds(50));
            // The device release runs on its own; give it a moment to reach the service.
            for (int i = 0; i < 100 && !services.idle(); ++i)
                co_await core::sleep(services.clock, std::chrono::milliseconds(50));
            std::cout << "signed out" << std::endl;
            finish(0);
        }(model, services, billingFlow, echo, quiet, command, arguments, siteId, keepDevice,
                                                                                 finish);
    });
    application.exec();
    services.aboutToQuit();
    return exitCode;
}
