#include "Daemon/KillSwitch.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/FileIo.hpp"
#include "Daemon/ScopeGuard.hpp"
#include "Shared/Base/LogTexts.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace nimbra::daemon {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto resolveLimit = std::chrono::seconds(5);

// A list that counts only when every element is an object; anything else reads as absent.
const json* objectList(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return nullptr;
    for (const auto& element : *found) {
        if (!element.is_object()) return nullptr;
    }
    return &*found;
}

std::optional<std::string> nonEmptyText(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    auto text = found->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

void appendUnique(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::vector<std::string> unique(const std::vector<std::string>& values) {
    std::vector<std::string> result;
    for (const auto& value : values) appendUnique(result, value);
    return result;
}

std::vector<std::string> resolveNow(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0 || answers == nullptr) return {};

    std::vector<std::string> addresses;
    for (auto* answer = answers; answer != nullptr; answer = answer->ai_next) {
        char text[1025];
        if (getnameinfo(answer->ai_addr, answer->ai_addrlen, text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        std::string address(text);
        address = address.substr(0, address.find('%'));
        if (!address.empty()) appendUnique(addresses, address);
    }
    freeaddrinfo(answers);
    return addresses;
}

std::optional<std::string> canonicalLiteral(const std::string& host) {
    unsigned char binary[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN];
    for (int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, host.c_str(), binary) == 1 &&
            inet_ntop(family, binary, text, sizeof text) != nullptr) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) text += ", ";
        text += value;
    }
    return text;
}

void splitFamilies(const std::vector<std::string>& addresses, std::vector<std::string>& v4,
                   std::vector<std::string>& v6) {
    for (const auto& address : addresses) {
        (address.find(':') != std::string::npos ? v6 : v4).push_back(address);
    }
}

std::string tableRef() {
    return std::string("table inet ") + KillSwitch::tableName;
}

// nftables forgets the table at reboot, so the files need to outlive a daemon crash but not a
// power loss: no disk sync on the connect path.
constexpr auto durability = platform::Durability::crashSafeOnly;

}  // namespace

KillSwitch::KillSwitch(Options options)
    : stoppableResolve_(!options.resolve), options_([&] {
          if (!options.nft) options.nft = runNft;
          if (!options.resolve)
              options.resolve = [](const std::string& host) { return resolve(host); };
          if (!options.log) {
              options.log = [](const std::string& line) {
                  DaemonLog::write(line);
                  DaemonLog::detail(line);
              };
          }
          return std::move(options);
      }()) {}

platform::ToolRun KillSwitch::runNft(const std::vector<std::string>& args,
                                     const std::string& stdinScript) {
    return platform::runTool(nftPath, args, stdinScript);
}

KillSwitch::Hosts KillSwitch::hosts(const json& config) {
    Hosts hosts;
    if (const auto* outbounds = objectList(config, "outbounds")) {
        for (const auto& outbound : *outbounds) {
            auto server = nonEmptyText(outbound, "server");
            if (server && *server != "127.0.0.1" && *server != "::1")
                hosts.servers.push_back(*server);
        }
    }
    if (const auto* endpoints = objectList(config, "endpoints")) {
        for (const auto& endpoint : *endpoints) {
            const auto* peers = objectList(endpoint, "peers");
            if (!peers) continue;
            for (const auto& peer : *peers) {
                if (auto address = nonEmptyText(peer, "address")) hosts.servers.push_back(*address);
            }
        }
    }
    if (config.is_object() && config.contains("dns")) {
        if (const auto* servers = objectList(config["dns"], "servers")) {
            for (const auto& server : *servers) {
                if (auto address = nonEmptyText(server, "server"))
                    appendUnique(hosts.resolvers, *address);
            }
        }
    }
    if (config.is_object() && config.contains("route")) {
        if (const auto* rules = objectList(config["route"], "rules")) {
            for (const auto& rule : *rules) {
                auto outbound = rule.find("outbound");
                if (outbound == rule.end() || *outbound != protocol::dnsDirectTag) continue;
                if (auto address = nonEmptyText(rule, "override_address")) {
                    appendUnique(hosts.resolvers, *address);
                }
            }
        }
    }
    return hosts;
}

std::vector<std::string> KillSwitch::resolve(const std::string& host, std::stop_token stop) {
    // Plain numeric addresses, the usual case, need neither the resolver nor a thread; the
    // text comes out in the same canonical form the resolver would give.
    if (auto literal = canonicalLiteral(host)) return {*literal};
    // A hung resolver must not hold the daemon: the lookup runs on its own thread and is
    // abandoned after the limit or at a stop; the thread finishes on its own later.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<std::vector<std::string>> addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([host, lookup] {
        auto addresses = resolveNow(host);
        std::lock_guard guard(lookup->mutex);
        lookup->addresses = std::move(addresses);
        lookup->done.notify_all();
    }).detach();
    std::unique_lock wait(lookup->mutex);
    if (!lookup->done.wait_for(wait, stop, resolveLimit,
                               [&] { return lookup->addresses.has_value(); })) {
        return {};
    }
    return std::move(*lookup->addresses);
}

std::string KillSwitch::rules(const std::vector<std::string>& allowed,
                              const std::vector<std::string>& resolvers, bool splitDirect) {
    std::vector<std::string> allowed4, allowed6, resolvers4, resolvers6;
    splitFamilies(allowed, allowed4, allowed6);
    std::vector<std::string> resolversOnly;
    for (const auto& resolver : resolvers) {
        if (std::find(allowed.begin(), allowed.end(), resolver) == allowed.end()) {
            resolversOnly.push_back(resolver);
        }
    }
    splitFamilies(resolversOnly, resolvers4, resolvers6);

    const std::string group = " meta skgid " + std::to_string(protocol::engineGroupId);
    const std::string tunnel4 = protocol::tunnelRange4;
    const std::string tunnel6 = protocol::tunnelRange6;
    // The tunnel's addresses count only on its own link: while the block holds with no tunnel,
    // a route to the range would otherwise take them out of the physical one.
    const std::string onTunnel = std::string("\t\toifname \"") + protocol::tunnelInterface + "\" ";
    std::vector<std::string> lines = {
        std::string(logtext::killSwitchFileHeader),
        // Declaring the table first lets the delete succeed whether or not it exists, so the
        // whole script replaces our table in one transaction.
        tableRef(),
        "delete " + tableRef(),
        tableRef() + " {",
        "\tchain output {",
        "\t\ttype filter hook output priority filter; policy accept;",
        "\t\toifname \"lo\" accept",
        onTunnel + "ip saddr " + tunnel4 + " accept",
        onTunnel + "ip6 saddr " + tunnel6 + " accept",
        onTunnel + "ip daddr " + tunnel4 + " accept",
        // Anywhere else the range is refused here, before the local networks' accept: it lies
        // inside 172.16.0.0/12.
        "\t\tip daddr " + tunnel4 + " meta l4proto tcp reject with tcp reset",
        "\t\tip daddr " + tunnel4 + " reject",
    };
    if (!allowed4.empty()) {
        lines.push_back("\t\tmeta l4proto { tcp, udp } ip daddr { " + joined(allowed4) +
                        " } accept");
    }
    if (!allowed6.empty()) {
        lines.push_back("\t\tmeta l4proto { tcp, udp } ip6 daddr { " + joined(allowed6) +
                        " } accept");
    }
    if (!resolvers4.empty()) {
        lines.push_back("\t\tmeta l4proto { tcp, udp } ip daddr { " + joined(resolvers4) + " }" +
                        group + " accept");
    }
    if (!resolvers6.empty()) {
        lines.push_back("\t\tmeta l4proto { tcp, udp } ip6 daddr { " + joined(resolvers6) + " }" +
                        group + " accept");
    }
    if (splitDirect) lines.push_back("\t\tmeta l4proto { tcp, udp }" + group + " accept");
    const std::vector<std::string> tail = {
        "\t\tmeta nfproto ipv4 udp sport 68 udp dport 67 accept",
        "\t\tmeta nfproto ipv6 udp sport 546 udp dport 547 accept",
        "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept",
        // Refused at once rather than dropped: TCP gets a reset, everything else ICMP unreachable.
        "\t\tmeta l4proto tcp th dport 53 reject with tcp reset",
        "\t\tmeta l4proto udp th dport 53 reject",
        "\t\tip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
        "255.255.255.255 } accept",
        "\t\tip6 daddr { fe80::/10, ff02::/16 } accept",
        "\t\tmeta l4proto tcp reject with tcp reset",
        "\t\treject",
        "\t}",
        "}",
    };
    lines.insert(lines.end(), tail.begin(), tail.end());

    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

int KillSwitch::countRules(const std::string& jsonListing) {
    const auto countDocument = [](const json& listing) {
        if (!listing.is_object()) return 0;
        auto entries = listing.find("nftables");
        if (entries == listing.end() || !entries->is_array()) return 0;
        int count = 0;
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            // A listing names each rule; the echo of a load wraps each in what was done to it.
            auto added = entry.find("add");
            const bool rule =
                entry.contains("rule") ||
                (added != entry.end() && added->is_object() && added->contains("rule"));
            if (rule) ++count;
        }
        return count;
    };
    auto whole = json::parse(jsonListing, nullptr, false);
    if (!whole.is_discarded()) return countDocument(whole);
    // nft's warnings share the stream with its JSON: count the document lines among them.
    int count = 0;
    std::size_t start = 0;
    while (start < jsonListing.size()) {
        auto end = jsonListing.find('\n', start);
        if (end == std::string::npos) end = jsonListing.size();
        const std::string_view line(jsonListing.data() + start, end - start);
        if (line.starts_with("{\"nftables\"")) {
            auto document = json::parse(line, nullptr, false);
            if (!document.is_discarded()) count += countDocument(document);
        }
        start = end + 1;
    }
    return count;
}

std::string KillSwitch::deleteScript() {
    // Declaring the table first makes the delete succeed when it does not exist.
    return tableRef() + "\ndelete " + tableRef() + "\n";
}

std::vector<std::string> KillSwitch::resolveAll(const std::vector<std::string>& hosts,
                                                const std::stop_token& stop) const {
    std::vector<std::string> addresses;
    for (const auto& host : hosts) {
        if (stop.stop_requested()) break;
        auto resolved = stoppableResolve_ ? resolve(host, stop) : options_.resolve(host);
        addresses.insert(addresses.end(), resolved.begin(), resolved.end());
    }
    return addresses;
}

bool KillSwitch::hasRecord() const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(options_.workDir / stateFile, ignored));
}

bool KillSwitch::tableExists() const {
    return options_.nft({"list", "table", "inet", tableName}, "").status == 0;
}

std::optional<std::string> KillSwitch::load(const std::string& script) const {
    auto run = options_.nft({"-f", "-"}, script);
    if (run.status == 0) return std::nullopt;
    return run.output;
}

void KillSwitch::liftLocked() {
    if (auto error = load(deleteScript())) {
        options_.log("kill switch: nft could not lift the block: " + *error);
        return;
    }
    inForce_.reset();
    unrecordedTable_ = false;
    std::error_code ignored;
    fs::remove(options_.workDir / stateFile, ignored);
    fs::remove(options_.workDir / rulesFile, ignored);
    options_.log("kill switch lifted");
}

void KillSwitch::rollBackLocked() {
    const auto& previous = inForce_ ? *inForce_ : deleteScript();
    if (auto error = load(previous)) {
        options_.log("kill switch: nft could not put the previous table back: " + *error);
        if (!inForce_) unrecordedTable_ = true;
    }
    std::error_code ignored;
    if (inForce_) {
        (void)platform::writeFileAtomically(options_.workDir / rulesFile, *inForce_,
                                            {.durability = durability});
    } else {
        fs::remove(options_.workDir / rulesFile, ignored);
    }
}

KillSwitch::Result KillSwitch::enable(const json& config,
                                      const std::vector<std::string>& controlHosts,
                                      bool splitDirect, std::stop_token stop) {
    std::lock_guard guard(lock_);

    const auto found = hosts(config);
    auto allowed = resolveAll(found.servers, stop);
    if (stop.stop_requested()) return {Result::Error::stopped, ""};
    if (allowed.empty()) return {Result::Error::noServerAddresses, ""};
    auto controlAddresses = resolveAll(controlHosts, stop);
    allowed.insert(allowed.end(), controlAddresses.begin(), controlAddresses.end());
    allowed = unique(allowed);
    const auto resolvers = unique(resolveAll(found.resolvers, stop));
    if (stop.stop_requested()) return {Result::Error::stopped, ""};
    const auto script = rules(allowed, resolvers, splitDirect);

    // One transaction: a failed load leaves whatever was in force. The load echoes what it
    // added, so the rules are counted without a second nft run listing the table.
    // Armed before the load: nft can commit the table and still fail afterwards (sending its
    // echo), which must not leave an unrecorded table in force.
    ScopeGuard rollBack([this] { rollBackLocked(); });
    const auto loaded = options_.nft({"-e", "-j", "-f", "-"}, script);
    if (loaded.status != 0) return {Result::Error::nft, loaded.output};

    const int count = countRules(loaded.output);
    if (count == 0) return {Result::Error::nft, "rules not installed: " + loaded.output};

    const auto rulesPath = options_.workDir / rulesFile;
    if (auto error = platform::writeFileAtomically(rulesPath, script, {.durability = durability})) {
        return {Result::Error::nft, "write rules: " + error.message()};
    }
    // Written last: the record is the one sign that a kill switch is in force.
    const json record = {
        {"rules", count},
        {"since", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count()},
    };
    if (auto error = platform::writeFileAtomically(options_.workDir / stateFile, record.dump(),
                                                   {.durability = durability})) {
        return {Result::Error::nft, "write state: " + error.message()};
    }
    rollBack.dismiss();
    inForce_ = script;
    unrecordedTable_ = false;

    auto message = "kill switch enabled, rules: " + std::to_string(count) +
                   ", addresses: " + std::to_string(allowed.size()) +
                   ", resolver (sing-box only): " + std::to_string(resolvers.size());
    if (splitDirect) message += ", sing-box direct egress allowed (split tunneling)";
    options_.log(message);
    return {};
}

void KillSwitch::disable() {
    std::lock_guard guard(lock_);
    if (inForce_ || unrecordedTable_ || hasRecord()) liftLocked();
}

void KillSwitch::restoreIfStale() {
    std::lock_guard guard(lock_);
    if (hasRecord()) {
        options_.log("kill switch left over from a previous session — lifting");
        liftLocked();
        return;
    }
    // A daemon that died between loading the table and writing the record left a block that
    // no record points to.
    if (tableExists()) {
        options_.log("kill switch left over from a previous session without a record — lifting");
        liftLocked();
    }
}

bool KillSwitch::isEnabled() const {
    return hasRecord();
}

// Records of earlier versions also carry a "token" (a packet-filter reference nftables does
// not have); it is not read.
int KillSwitch::ruleCount() const {
    auto text = platform::readWholeFile(options_.workDir / stateFile);
    if (!text) return 0;
    auto record = json::parse(*text, nullptr, false);
    if (!record.is_object()) return 0;
    auto rules = record.find("rules");
    if (rules == record.end() || !rules->is_number_integer()) return 0;
    auto value = rules->get<long long>();
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

}  // namespace nimbra::daemon
