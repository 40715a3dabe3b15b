#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Daemon/Platform/ToolRun.hpp"
#include "Shared/DaemonProtocol.hpp"

namespace nimbra::daemon {

// The kill switch: an nftables table of our own whose output chain lets through only loopback,
// the tunnel, the VPN servers and control hosts, the engine's resolvers (engine group only),
// DHCP, neighbour discovery and the local networks, and refuses everything else at once.
// The host's own nftables rules stay untouched beside it. Its presence is recorded in
// "killswitch.json" of the work directory.
class KillSwitch {
public:
    static constexpr const char* nftPath = "/usr/sbin/nft";
    static constexpr const char* tableName = protocol::killSwitchTable;
    static constexpr int engineGroupId = protocol::engineGroupId;
    static constexpr const char* tunnelRange4 = protocol::tunnelRange4;
    static constexpr const char* tunnelRange6 = protocol::tunnelRange6;
    static constexpr const char* rulesFile = "killswitch.rules";
    static constexpr const char* stateFile = "killswitch.json";

    // Why `enable` failed.
    class Failure : public std::exception {
    public:
        enum class Kind {
            nft,  // nft failed, the rules did not take effect, or a file was not written
            noServerAddresses,  // no server address of the configuration resolved
        };
        Failure(Kind kind, std::string detail);
        Kind kind() const noexcept { return kind_; }
        const std::string& detail() const noexcept { return detail_; }
        const char* what() const noexcept override;

    private:
        Kind kind_;
        std::string detail_;
        std::string what_;
    };

    struct Hosts {
        std::vector<std::string> servers;
        std::vector<std::string> resolvers;
    };

    // Installs the kill switch for the engine configuration `config`. Throws Failure; after a
    // failure no table of ours is in force and no state record is written.
    static void enable(const nlohmann::json& config, const std::vector<std::string>& controlHosts,
                       const std::filesystem::path& workDir, bool splitDirect);
    // Lifts the kill switch when a state record exists; otherwise does nothing. Never fails.
    static void disable(const std::filesystem::path& workDir);
    // At start-up: lifts a kill switch left by an earlier daemon, with or without its record.
    static void restoreIfStale(const std::filesystem::path& workDir);
    // The rule count kept in the state record; 0 without a readable record. Takes no lock.
    static int ruleCount(const std::filesystem::path& workDir);

    static Hosts hosts(const nlohmann::json& config);
    // Numeric addresses of a host name or literal address, in the resolver's order, without
    // duplicates or IPv6 scopes; empty when it does not resolve within five seconds.
    static std::vector<std::string> resolve(const std::string& host);
    // The nft script that replaces our table with the kill switch's rules.
    static std::string rules(const std::vector<std::string>& allowed,
                             const std::vector<std::string>& resolvers, bool splitDirect);
    // Runs nft with `args`.
    static platform::ToolRun run(const std::vector<std::string>& args);
    // Counts the rules of our table in nft's JSON listing; 0 when it is not a listing.
    static int countRules(const std::string& jsonListing);
};

}  // namespace nimbra::daemon
