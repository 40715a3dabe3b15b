#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace fakesingbox {

// What happens to a proxied request once the route has picked its way out.
struct Verdict {
    enum class Kind {
        forward,  // to the destination, loopback only
        drop,     // close without an answer
        forbid,   // answer 403
        reject,   // a "reject" rule: close without an answer
    };
    Kind kind = Kind::forward;
    std::string outbound;  // the outbound's tag; empty when no outbound was picked
};

// The document's route, as far as the stand-in needs it: rules matched by "inbound", "domain",
// "domain_suffix" and "ip_cidr" in order, "route" and "reject" actions, else "final". Hosts are
// matched as the client named them, so an IP literal matches an "ip_cidr" and also a "domain"
// that spells it. A rule with a condition the stand-in does not know never matches.
class Router {
public:
    explicit Router(const nlohmann::json& config);

    Verdict decide(const std::string& inbound, const std::string& host) const;

private:
    Verdict leaveThrough(const std::string& tag) const;

    nlohmann::json rules_ = nlohmann::json::array();
    std::string final_;
    std::map<std::string, Verdict::Kind> outbounds_;
};

// True for 127.0.0.0/8, ::1 and "localhost": the only destinations the stand-in reaches.
bool isLoopback(const std::string& host);

}  // namespace fakesingbox
