#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/Data/Models/ServiceAddresses.hpp"
#include "tools/nimbra-devservice/ApiState.hpp"

namespace nimbra::devservice {

class Updates;

// One scripted behaviour of a virtual host. A request matches when the role is its own and the
// method and path (when given) are equal; of several matching rules the last one wins.
struct Rule {
    enum class Action {
        answer,       // the fixed status/body when given, else the normal answer
        hang,         // accept and never reply; the connection is closed at reset or stop
        close,        // close the connection without handling or replying
        actThenDrop,  // handle the request as usual, then close without replying
    };

    std::string role;
    std::optional<std::string> method;
    std::optional<std::string> path;
    std::optional<int> status;
    int delayMs = 0;
    Action action = Action::answer;
    std::optional<std::string> body;
    std::optional<std::string> contentType;

    // Throws std::invalid_argument naming the bad member.
    static Rule fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// Parses a scenario document {"rules": [...]}; throws std::invalid_argument.
std::vector<Rule> parseScenario(const nlohmann::json& document);

struct LoggedRequest {
    std::string role;
    std::string method;
    std::string path;
    std::string query;  // the raw query, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    nlohmann::json toJson() const;
};

// The local stand-in of the service: every role of data::kServiceRoles on its own port of
// 127.0.0.1, the control endpoint on the base port.
class DevService {
public:
    struct Options {
        int basePort = 0;  // 0: a free block is found
        std::filesystem::path dataDir = defaultDataDir();
        // Where "/flags/CC.svg" is read from: "CC.svg" files.
        std::filesystem::path svgFlagsDir = defaultSvgFlagsDir();
        std::optional<std::filesystem::path> scenarioFile;
        // False: every body goes out as it is (identity), whatever encodings the request
        // accepts (the request log then lacks its Accept-Encoding), so that a benchmark times
        // the client rather than the compressor.
        bool compress = true;
    };

    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Loads the data and the scenario and binds every port; throws std::runtime_error.
    void start();
    // Releases hanging requests and closes every port. Idempotent.
    void stop();

    int basePort() const;
    // "http://127.0.0.1:<base>", the value for NIMBRA_SERVICE.
    std::string baseUrl() const;
    // A role's base address; empty for an unknown role.
    std::string roleBase(std::string_view role) const;
    // The application's address table pointed at this service.
    data::ServiceAddresses addresses() const;

    // The same operations the control endpoint offers.
    void setRules(std::vector<Rule> rules, bool merge);
    std::vector<Rule> rules() const;
    // Oldest first; all roles when none is given.
    std::vector<LoggedRequest> requests(std::optional<std::string_view> role = std::nullopt) const;
    // Drops rules and log, releases hanging requests and restores the seeded accounts.
    void reset();
    // Signs the demo account of "eu" or "ru" in, as a finished OAuth sign-in would; throws
    // std::invalid_argument for another site.
    IssuedTokens issueTokens(std::string_view site);
    // The update feed's package and test key; valid once started.
    const Updates& updates() const;

    static std::filesystem::path defaultDataDir();
    // Debian's iso-flags-svg, the square variants (they fill a round badge best).
    static std::filesystem::path defaultSvgFlagsDir();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Scripts a running service through its control endpoint; throws std::runtime_error when the
// service refuses or cannot be reached.
class DevServiceClient {
public:
    explicit DevServiceClient(std::string controlBase);

    void replaceScenario(const nlohmann::json& document);
    void mergeScenario(const nlohmann::json& document);
    std::vector<nlohmann::json> requests(std::string_view role);
    void reset();
    IssuedTokens issueTokens(std::string_view site);

private:
    std::string base_;
};

}  // namespace nimbra::devservice
