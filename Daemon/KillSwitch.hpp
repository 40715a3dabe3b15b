#pragma once

#include <nlohmann/json.hpp>

#include "Daemon/Platform/ToolRun.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nimbra::daemon {

// The kill switch: an nftables table of our own whose output chain lets through only loopback,
// the tunnel (on the tunnel's interface), the VPN servers and control hosts, the engine's
// resolvers (engine group only), DHCP, neighbour discovery and the local networks, and refuses
// everything else at once. The host's own nftables rules stay untouched beside it. Its presence
// is recorded in "killswitch.json" of the work directory.
//
// Built once by the daemon's entry point and shared with the supervisor. `enable` over an
// enabled kill switch replaces the table in one nft transaction, so a reconnect never opens a
// gap. A failed `enable` leaves the previous table and record in force, or none when there was
// none; that includes a record that cannot be written after the table loaded (without the
// record nobody would lift the table this session).
class KillSwitch {
public:
    static constexpr const char* nftPath = "/usr/sbin/nft";
    // Keeps the old anchor name: the README and the recovery command name it.
    static constexpr const char* tableName = protocol::killSwitchTable;
    static constexpr const char* rulesFile = "killswitch.rules";
    static constexpr const char* stateFile = "killswitch.json";

    struct Options {
        std::filesystem::path workDir;
        // Runs nft with `args`, `stdinScript` on its standard input; null: the real nft.
        std::function<platform::ToolRun(const std::vector<std::string>& args,
                                        const std::string& stdinScript)>
            nft = nullptr;
        // Numeric addresses of a host; null: `resolve`.
        std::function<std::vector<std::string>(const std::string& host)> resolve = nullptr;
        // Receives each log line; null: the daemon log and its detail list.
        std::function<void(const std::string&)> log = nullptr;
    };

    struct [[nodiscard]] Result {
        enum class Error {
            none,
            nft,  // nft failed, the rules did not take effect, or a file was not written
            noServerAddresses,  // no server address of the configuration resolved
            stopped,            // a stop came while the addresses were looked up; nothing touched
        };
        Error error = Error::none;
        std::string reason;  // nft's output or the write error; empty when ok
        bool ok() const { return error == Error::none; }
    };

    struct Hosts {
        std::vector<std::string> servers;
        std::vector<std::string> resolvers;
    };

    explicit KillSwitch(Options options);
    KillSwitch(const KillSwitch&) = delete;
    KillSwitch& operator=(const KillSwitch&) = delete;

    // Installs, or atomically replaces, the kill switch for the engine configuration `config`.
    // A `stop` ends the address lookups at once and the enable with `stopped`.
    [[nodiscard]] Result enable(const nlohmann::json& config,
                                const std::vector<std::string>& controlHosts, bool splitDirect,
                                std::stop_token stop = {});
    // Lifts the kill switch when this object enabled it or a state record exists. When nft
    // cannot delete the table, the record stays, so the block is still reported and retried.
    void disable();
    // At start-up: lifts a kill switch left by an earlier daemon, with or without its record.
    void restoreIfStale();
    // The rule count kept in the state record; 0 without a readable record. Takes no lock.
    int ruleCount() const;
    // Whether the state record exists. Takes no lock.
    bool isEnabled() const;

    static Hosts hosts(const nlohmann::json& config);
    // Numeric addresses of a host name or literal address, in the resolver's order, without
    // duplicates or IPv6 scopes; empty when it does not resolve within five seconds.
    // A `stop` ends the wait at once with no addresses.
    static std::vector<std::string> resolve(const std::string& host, std::stop_token stop = {});
    // The nft script that replaces our table with the kill switch's rules.
    static std::string rules(const std::vector<std::string>& allowed,
                             const std::vector<std::string>& resolvers, bool splitDirect);
    // The nft script that removes our table whether or not it exists.
    static std::string deleteScript();
    // Counts the rules in nft's JSON listing of our table or in the JSON echo of a load; 0 when
    // it is neither.
    static int countRules(const std::string& jsonListing);
    // The real nft.
    static platform::ToolRun runNft(const std::vector<std::string>& args,
                                    const std::string& stdinScript);

private:
    std::vector<std::string> resolveAll(const std::vector<std::string>& hosts,
                                        const std::stop_token& stop) const;
    bool hasRecord() const;
    bool tableExists() const;
    // Loads `script` as our table; nullopt on success, else nft's output.
    std::optional<std::string> load(const std::string& script) const;
    void liftLocked();
    // Puts back the table this object had in force before a failed enable, or none.
    void rollBackLocked();

    // Lookups through `resolve`, which a stop can end; an injected resolver is asked as it is.
    const bool stoppableResolve_;
    const Options options_;
    std::mutex lock_;
    // The script of the table this object loaded and recorded; none when lifted.
    std::optional<std::string> inForce_;
    // A failed enable whose roll-back could not delete the new table left it with no record.
    bool unrecordedTable_ = false;
};

}  // namespace nimbra::daemon
