#include "Daemon/KillSwitch.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/FileIo.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace nimbra::daemon {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Held by enable and disable from their first step to their last.
std::mutex lock;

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

std::vector<std::string> resolveAll(const std::vector<std::string>& hosts) {
    std::vector<std::string> addresses;
    for (const auto& host : hosts) {
        auto resolved = KillSwitch::resolve(host);
        addresses.insert(addresses.end(), resolved.begin(), resolved.end());
    }
    return addresses;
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

void deleteTable() {
    KillSwitch::run({"delete", "table", "inet", KillSwitch::tableName});
}

bool tableExists() {
    return KillSwitch::run({"list", "table", "inet", KillSwitch::tableName}).status == 0;
}

// nftables holds no enable reference, so a record's token never needs a release.
void lift(const fs::path& workDir) {
    deleteTable();
    std::error_code ignored;
    fs::remove(workDir / KillSwitch::stateFile, ignored);
    fs::remove(workDir / KillSwitch::rulesFile, ignored);
    DaemonLog::write("kill switch lifted");
    DaemonLog::detail("kill switch lifted");
}

bool hasRecord(const fs::path& workDir) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(workDir / KillSwitch::stateFile, ignored));
}

}  // namespace

KillSwitch::Failure::Failure(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
    what_ = kind_ == Kind::noServerAddresses ? std::string("no server address resolves")
                                             : "nft: " + detail_;
}

const char* KillSwitch::Failure::what() const noexcept {
    return what_.c_str();
}

platform::ToolRun KillSwitch::run(const std::vector<std::string>& args) {
    return platform::runTool(nftPath, args);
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

std::vector<std::string> KillSwitch::resolve(const std::string& host) {
    // Plain numeric addresses, the usual case, need neither the resolver nor a thread; the
    // text comes out in the same canonical form the resolver would give.
    if (auto literal = canonicalLiteral(host)) return {*literal};
    // A hung resolver must not hold the daemon: the lookup runs on its own thread and is
    // abandoned after the limit; the thread finishes on its own later.
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto answer = promise->get_future();
    std::thread([host, promise] { promise->set_value(resolveNow(host)); }).detach();
    if (answer.wait_for(resolveLimit) != std::future_status::ready) return {};
    return answer.get();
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

    const std::string group = " meta skgid " + std::to_string(engineGroupId);
    const std::string tunnel4 = tunnelRange4;
    const std::string tunnel6 = tunnelRange6;
    std::vector<std::string> lines = {
        "# Nimbra VPN Kill Switch — файл пишет демон, правки затираются",
        // Declaring the table first lets the delete succeed whether or not it exists, so the
        // whole script replaces our table in one transaction.
        tableRef(),
        "delete " + tableRef(),
        tableRef() + " {",
        "\tchain output {",
        "\t\ttype filter hook output priority filter; policy accept;",
        "\t\toifname \"lo\" accept",
        "\t\tip saddr " + tunnel4 + " accept",
        "\t\tip6 saddr " + tunnel6 + " accept",
        "\t\tip daddr " + tunnel4 + " accept",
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
    auto listing = json::parse(jsonListing, nullptr, false);
    if (!listing.is_object()) return 0;
    auto entries = listing.find("nftables");
    if (entries == listing.end() || !entries->is_array()) return 0;
    int count = 0;
    for (const auto& entry : *entries) {
        if (entry.is_object() && entry.contains("rule")) ++count;
    }
    return count;
}

void KillSwitch::enable(const json& config, const std::vector<std::string>& controlHosts,
                        const fs::path& workDir, bool splitDirect) {
    std::lock_guard guard(lock);

    const auto found = hosts(config);
    auto allowed = resolveAll(found.servers);
    if (allowed.empty()) throw Failure(Failure::Kind::noServerAddresses, "");
    auto controlAddresses = resolveAll(controlHosts);
    allowed.insert(allowed.end(), controlAddresses.begin(), controlAddresses.end());
    allowed = unique(allowed);
    const auto resolvers = unique(resolveAll(found.resolvers));

    // nftables forgets the table at reboot, so the files need to outlive a daemon crash but
    // not a power loss: no disk sync on the connect path.
    constexpr auto durability = platform::Durability::crashSafeOnly;
    const auto rulesPath = workDir / rulesFile;
    if (auto error = platform::writeFileAtomically(
            rulesPath, rules(allowed, resolvers, splitDirect), {.durability = durability})) {
        throw Failure(Failure::Kind::nft, "write rules: " + error.message());
    }

    const auto load = run({"-f", rulesPath.string()});
    if (load.status != 0) {
        deleteTable();
        throw Failure(Failure::Kind::nft, load.output);
    }

    const auto listing = run({"-j", "list", "table", "inet", tableName});
    const int count = countRules(listing.output);
    if (count == 0) {
        deleteTable();
        throw Failure(Failure::Kind::nft,
                      "rules not installed: " + load.output + " " + listing.output);
    }

    // The record is the one sign that a kill switch is in force: without it nobody would ever
    // lift the table, so a record that cannot be written undoes the enable.
    const json record = {
        {"token", ""},
        {"rules", count},
        {"since", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count()},
    };
    if (auto error = platform::writeFileAtomically(workDir / stateFile, record.dump(),
                                                   {.durability = durability})) {
        deleteTable();
        throw Failure(Failure::Kind::nft, "write state: " + error.message());
    }

    auto message = "kill switch enabled, rules: " + std::to_string(count) +
                   ", addresses: " + std::to_string(allowed.size()) +
                   ", resolver (sing-box only): " + std::to_string(resolvers.size());
    if (splitDirect) message += ", sing-box direct egress allowed (split tunneling)";
    DaemonLog::write(message);
    DaemonLog::detail(message);
}

void KillSwitch::disable(const fs::path& workDir) {
    std::lock_guard guard(lock);
    if (hasRecord(workDir)) lift(workDir);
}

void KillSwitch::restoreIfStale(const fs::path& workDir) {
    std::lock_guard guard(lock);
    if (hasRecord(workDir)) {
        DaemonLog::write("kill switch left over from a previous session — lifting");
        lift(workDir);
        return;
    }
    // A daemon that died between loading the table and writing the record left a block that
    // no record points to.
    if (tableExists()) {
        DaemonLog::write(
            "kill switch left over from a previous session without a record — lifting");
        lift(workDir);
    }
}

int KillSwitch::ruleCount(const fs::path& workDir) {
    auto text = platform::readWholeFile(workDir / stateFile);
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
