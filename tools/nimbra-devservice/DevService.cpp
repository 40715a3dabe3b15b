#include "tools/nimbra-devservice/DevService.hpp"

#include "tools/nimbra-devservice/SitePages.hpp"
#include "tools/nimbra-devservice/Updates.hpp"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace nimbra::devservice {

using nlohmann::json;

namespace {

constexpr const char* kHost = "127.0.0.1";

// Blocks of free-port search start on multiples of the block size, so two services started at
// once never share a block; below the kernel's ephemeral range, so clients never take them.
constexpr int kSearchFirst = 20000;
// This end is exclusive: the highest block that can be drawn lies wholly below it.
constexpr int kSearchLast = 32000;

// The payment gateway of the billing pages: another host than the site's, on a second loopback
// address, at this offset of the block.
constexpr const char* kGatewayHost = "127.0.0.2";
// This role is not in data::kServiceRoles, so binding, base lookup, the role listing and name
// checks each treat it separately.
constexpr std::string_view kGatewayRole = "gateway";
constexpr int kGatewayOffset = 20;

// Rules and log queries accept a name from the role table or the gateway's.
bool knownRole(std::string_view role) {
    return data::findServiceRole(role) != nullptr || role == kGatewayRole;
}

// The position of a name is the value of its Rule::Action. Rule::fromJson casts the index to the
// enum and Rule::toJson indexes with the enum, so both orders have to change together.
constexpr std::array<std::string_view, 4> kActions{"answer", "hang", "close", "act-then-drop"};

// Headers the server library adds to every request; not sent by the client.
bool isLibraryHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// Gives the port in host byte order. Any family other than IPv4 and IPv6 yields -1, which equals
// no real port, so such a socket never matches in connectionSocket.
int portOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    return -1;
}

// The server library does not hand its handlers the connection's socket; the connection is the one
// socket of this process bound to the local port with the client's port as its peer.
int connectionSocket(int localPort, int remotePort) {
    // Each entry of this directory is named after an open descriptor of the process.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // atoi turns "." and ".." into 0, so the first test skips them along with the standard
        // streams. The second skips the descriptor that opendir itself holds.
        if (fd <= 2 || fd == dirfd(dir)) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLen = sizeof local;
        socklen_t peerLen = sizeof peer;
        // getsockname fails on descriptors that are not sockets, and getpeername on a listening
        // socket, which has the same local port but no peer. Both ports have to match, since many
        // connections share the local one.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 &&
            portOf(local) == localPort && portOf(peer) == remotePort) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Polls with a zero timeout, so it never blocks. POLLRDHUP has to be requested to learn that the
// peer closed its sending side; POLLHUP and POLLERR are reported without being asked for.
bool peerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Both an unreadable file and malformed JSON come out as std::runtime_error naming the path, so
// callers need not know the parser's exceptions.
json readJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

// Requests carry any bytes: what is not UTF-8 is written as U+FFFD rather than failing the
// whole answer.
std::string dumped(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// "eu" for "site-eu" and "site-eu-proxy".
std::string siteOf(std::string_view role) {
    // The role has to begin with "site-", which kindOf has established before answer calls this.
    // "site-eu-proxy" becomes "eu-proxy" and is cut at the dash to "eu"; without a second dash
    // find returns npos and the whole rest is kept.
    role.remove_prefix(std::string_view("site-").size());
    return std::string(role.substr(0, role.find('-')));
}

// Roles of one kind share a branch in answer; several role names can map to the same kind.
enum class Kind {
    control,
    backend,
    site,
    countryText,
    countryJson,
    countryIso,
    trace,
    echo,
    gateway
};

// Sorts a role by its name, using prefixes and suffixes so that variants of a role need no entry
// here. A name that matches nothing becomes echo, so a new role with its own behaviour needs a
// test before the last line.
Kind kindOf(std::string_view role) {
    if (role == kGatewayRole) {
        return Kind::gateway;
    }
    if (role == "control") {
        return Kind::control;
    }
    if (role.starts_with("backend")) {
        return Kind::backend;
    }
    if (role.starts_with("site-")) {
        return Kind::site;
    }
    if (role == "country-text") {
        return Kind::countryText;
    }
    if (role == "country-json") {
        return Kind::countryJson;
    }
    if (role == "country-iso") {
        return Kind::countryIso;
    }
    if (role.ends_with("trace") || role.starts_with("trace-")) {
        return Kind::trace;
    }
    return Kind::echo;
}

// The library compresses every body for a client that accepts gzip or brotli; without that
// header it sends the body as it is. The request is the library's own non-const object, which it
// hands to its handlers as const.
httplib::Server::HandlerResponse sendAsItIs(const httplib::Request& req, httplib::Response&) {
    // This runs before routing, so the header is also absent from what record logs.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // Unhandled lets the library go on to the registered handlers; Handled would end the request
    // here.
    return httplib::Server::HandlerResponse::Unhandled;
}

// A server whose bound socket can be released without ever listening.
class RoleServer : public httplib::Server {
public:
    void release() {
        // The exchange leaves INVALID_SOCKET behind, so a repeated call closes nothing and cannot
        // hit a descriptor number that has since been reused.
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) {
            ::close(sock);
        }
    }
};

}  // namespace

// Builds a rule from one scenario entry and throws std::invalid_argument at the first field that
// does not fit. Keys it does not look for are ignored.
Rule Rule::fromJson(const json& j) {
    if (!j.is_object()) {
        throw std::invalid_argument("a rule is an object");
    }
    // An absent key and an explicit null both mean "not set"; any other type than a string is
    // refused rather than converted.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        if (!j.contains(key) || j[key].is_null()) {
            return std::nullopt;
        }
        if (!j[key].is_string()) {
            throw std::invalid_argument(std::string("\"") + key + "\" is a string");
        }
        return j[key].get<std::string>();
    };
    Rule rule;
    rule.role = text("role").value_or("");
    // The control role is refused because its server runs serveControl, which never consults the
    // rules, so such a rule would have no effect.
    if (!knownRole(rule.role) || rule.role == "control") {
        throw std::invalid_argument("unknown role \"" + rule.role + "\"");
    }
    rule.method = text("method");
    rule.path = text("path");
    rule.body = text("body");
    rule.contentType = text("content_type");
    if (j.contains("status")) {
        // The type is tested before the range, so "503" as text and 503.0 are refused, while 100
        // and 599 are the outermost values accepted.
        if (!j["status"].is_number_integer() || j["status"] < 100 || j["status"] > 599) {
            throw std::invalid_argument("\"status\" is an HTTP status");
        }
        rule.status = j["status"].get<int>();
    }
    if (j.contains("delay_ms")) {
        if (!j["delay_ms"].is_number_integer() || j["delay_ms"] < 0) {
            throw std::invalid_argument("\"delay_ms\" is a whole number of milliseconds");
        }
        rule.delayMs = j["delay_ms"].get<int>();
    }
    const std::string action = text("action").value_or("answer");
    const auto it = std::find(kActions.begin(), kActions.end(), action);
    if (it == kActions.end()) {
        throw std::invalid_argument("unknown action \"" + action + "\"");
    }
    // The index becomes the enum value: "close" is found at index 2 and so yields the enumerator
    // with value 2.
    rule.action = static_cast<Action>(it - kActions.begin());
    return rule;
}

// Writes the same keys that fromJson reads. Unset optionals and a zero delay leave no key, while
// role and action are always present.
json Rule::toJson() const {
    json j{{"role", role}, {"action", kActions[static_cast<size_t>(action)]}};
    if (method) {
        j["method"] = *method;
    }
    if (path) {
        j["path"] = *path;
    }
    if (status) {
        j["status"] = *status;
    }
    if (delayMs) {
        j["delay_ms"] = delayMs;
    }
    if (body) {
        j["body"] = *body;
    }
    if (contentType) {
        j["content_type"] = *contentType;
    }
    return j;
}

// Either the whole list parses or an exception leaves the caller with nothing, so a half-read
// scenario is never installed. Array order is kept, and it matters because ruleFor prefers later
// rules.
std::vector<Rule> parseScenario(const json& document) {
    if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array()) {
        throw std::invalid_argument("a scenario is an object with a \"rules\" array");
    }
    std::vector<Rule> rules;
    for (const json& r : document["rules"]) {
        rules.push_back(Rule::fromJson(r));
    }
    return rules;
}

// Headers become an array of [name, value] pairs instead of an object, because a header name may
// occur more than once and an object would keep a single value for it.
json LoggedRequest::toJson() const {
    json h = json::array();
    for (const auto& [name, value] : headers) {
        h.push_back({name, value});
    }
    return json{{"role", role},   {"method", method}, {"path", path},
                {"query", query}, {"headers", h},     {"body", body}};
}

// Holds the state that the server threads share. The options, ports and seeded documents are set
// up before the first listening thread starts and can then be read without the lock; rules, log,
// generation and stopping change while requests run and need it.
struct DevService::Impl {
    Options options;
    // First port of the block; a role listens on this plus its offset. It is 0 until bindAll is
    // first called.
    int base = 0;
    data::ServiceBase serviceBase;

    // Seeded data, with "${role}" placeholders already replaced by the role's base.
    json client;
    ApiState api;
    std::unique_ptr<Updates> updates;

    // The gateway comes last. The listening threads use raw pointers into this list, so it may be
    // cleared only after they are joined or before they start.
    std::vector<std::unique_ptr<RoleServer>> servers;
    std::vector<std::thread> threads;

    // Guards rules, log, generation and stopping. start() fills the rules without it because no
    // server thread exists yet; it is mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    // The last matching entry wins, so a rule's position is its precedence.
    std::vector<Rule> rules;
    std::vector<LoggedRequest> log;
    std::uint64_t generation = 0;  // raised by reset and stop: releases waits
    bool stopping = false;

    // Works on its own copy and descends through arrays and objects. In an object the values are
    // rewritten and the keys stay; numbers, booleans and null come back unchanged.
    json substitute(json value) const {
        if (value.is_string()) {
            std::string s = value.get<std::string>();
            for (const data::ServiceRole& role : data::kServiceRoles) {
                const std::string token = "${" + std::string(role.name) + "}";
                for (auto at = s.find(token); at != std::string::npos; at = s.find(token, at)) {
                    const std::string base = serviceBase.roleBase(role.offset);
                    s.replace(at, token.size(), base);
                    // The search goes on behind the inserted base, so replaced text is not scanned
                    // again for the same token.
                    at += base.size();
                }
            }
            return s;
        }
        if (value.is_structured()) {
            for (auto& element : value) {
                element = substitute(element);
            }
        }
        return value;
    }

    // Needs base and serviceBase from a successful bindAll, because the substituted addresses and
    // the gateway address contain the chosen ports. An unreadable client file throws, and start()
    // then gives the ports back.
    void loadData() {
        const auto& dir = options.dataDir;
        client = readJsonFile(dir / "client.json");
        updates = std::make_unique<Updates>(dir);
        api.load(dir, [this](json value) { return substitute(std::move(value)); });
        api.setGatewayBase("http://" + std::string(kGatewayHost) + ":" +
                           std::to_string(base + kGatewayOffset));
    }

    // Waits until the time passes, the service is reset or stopped, or `gone` says so. Returns
    // whether the full time passed.
    template <typename Gone>
    bool waitFor(std::chrono::milliseconds duration, Gone gone) {
        std::unique_lock lock(mutex);
        // A reset raises the generation, so comparing with the value at entry ends waits that
        // began before the reset and leaves later ones alone.
        const auto start = generation;
        const auto until = std::chrono::steady_clock::now() + duration;
        // The stopping flag is tested as well because a wait that begins after stop has raised the
        // generation would see no further change and sleep its full time.
        while (!stopping && generation == start) {
            if (gone()) {
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                return true;
            }
            // Sleeping releases the mutex, so other requests go on meanwhile. Nothing signals a
            // client's departure, hence slices of at most 50 ms between calls of gone(): without a
            // wake-up, a 120 ms wait sleeps about 50, 50 and 20 ms.
            wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                    until - now, std::chrono::milliseconds(50)));
        }
        return false;
    }

    // Searches from the newest rule back and returns the first match. An unset method or path
    // matches anything, and a set path has to equal the request's path without the query. The
    // result is a copy, so it stays valid when the rules are replaced during a delay.
    std::optional<Rule> ruleFor(const std::string& role, const httplib::Request& req) const {
        std::lock_guard lock(mutex);
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
            if (it->role == role && (!it->method || *it->method == req.method) &&
                (!it->path || *it->path == req.path)) {
                return *it;
            }
        }
        return std::nullopt;
    }

    void record(const std::string& role, const httplib::Request& req) {
        LoggedRequest entry{role, req.method, req.path, {}, {}, req.body};
        // The library's path has the query removed, so the query is cut from the raw target:
        // "/a?x=1&y=2" gives "x=1&y=2", and a target without "?" leaves it empty.
        if (const auto q = req.target.find('?'); q != std::string::npos) {
            entry.query = req.target.substr(q + 1);
        }
        for (const auto& [name, value] : req.headers) {
            if (!isLibraryHeader(name)) {
                entry.headers.emplace_back(name, value);
            }
        }
        // The entry is built before locking, so copying a large body does not hold up other
        // requests.
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
    }

    static void drop(const httplib::Request& req) {
        const int fd = connectionSocket(req.local_port, req.remote_port);
        if (fd >= 0) {
            // The descriptor still belongs to the library, which closes it later. Shutting it down
            // ends the connection for the client at once without freeing the number for reuse in
            // between.
            shutdown(fd, SHUT_RDWR);
        }
    }

    // Carries one request from log to rule to outcome. For a dropped request the handler still
    // returns normally, but the library can no longer write the response to the connection.
    void handle(const std::string& role, const httplib::Request& req, httplib::Response& res) {
        // Recording comes first, so requests that are later held or cut off show up in the log
        // too.
        record(role, req);
        const auto rule = ruleFor(role, req);
        if (!rule) {
            answer(role, req, res);
            return;
        }
        // The predicate never ends the wait early, so false means a reset or stop came in between.
        // The connection is then cut instead of answered under a rule that may no longer exist.
        if (rule->delayMs > 0 &&
            !waitFor(std::chrono::milliseconds(rule->delayMs), [] { return false; })) {
            drop(req);
            return;
        }
        switch (rule->action) {
            case Rule::Action::close:
                drop(req);
                return;
            case Rule::Action::hang: {
                const int fd = connectionSocket(req.local_port, req.remote_port);
                // Holds the request until the client leaves, a reset or stop comes, or a day has
                // passed. If the descriptor was not found, the predicate is true at once, because
                // there would be no way to notice the client leaving.
                waitFor(std::chrono::hours(24), [fd] { return fd < 0 || peerGone(fd); });
                drop(req);
                return;
            }
            case Rule::Action::actThenDrop:
                // The request takes full effect, such as marking an invoice paid, yet the client
                // sees only a lost connection. This lets a client's retry after an uncertain
                // outcome be exercised.
                answer(role, req, res);
                drop(req);
                return;
            case Rule::Action::answer:
                // A status or a body makes the answer canned, the other part being filled in:
                // status 503 alone sends an empty text body, a body alone sends 200. A rule with
                // just a delay or a content type falls through to the normal answer.
                if (rule->status || rule->body) {
                    res.status = rule->status.value_or(200);
                    res.set_content(rule->body.value_or(""),
                                    rule->contentType.value_or("text/plain").c_str());
                } else {
                    answer(role, req, res);
                }
                return;
        }
    }

    // "/flags/<two lower-case letters>.png" from the data folder's "flags", ".svg" from the SVG
    // flags folder; false for any other path or a flag without a file.
    bool serveFlag(const std::string& path, httplib::Response& res) const {
        constexpr std::string_view prefix = "/flags/";
        // The six extra characters are two letters and a four-character suffix, as in
        // "/flags/de.png".
        if (!path.starts_with(prefix) || path.size() != prefix.size() + 6) {
            return false;
        }
        const std::string name = path.substr(prefix.size());
        // With the length fixed and the suffix tested below, these two letters are the only free
        // part of the name, so no slash or dot sequence can lead out of the folder. Upper-case
        // names are turned away.
        if (!std::islower(static_cast<unsigned char>(name[0])) ||
            !std::islower(static_cast<unsigned char>(name[1]))) {
            return false;
        }
        std::filesystem::path file;
        const char* type = nullptr;
        if (name.ends_with(".png")) {
            file = options.dataDir / "flags" / name;
            type = "image/png";
        } else if (name.ends_with(".svg")) {
            file = options.svgFlagsDir / name;
            type = "image/svg+xml";
        } else {
            return false;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // Returning false leaves the response untouched, so the caller goes on to its other
            // endpoints and finally its own 404.
            return false;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.set_content(bytes, type);
        return true;
    }

    // The normal answers of each role.
    void answer(const std::string& role, const httplib::Request& req, httplib::Response& res) {
        // HEAD counts as a read because the library passes HEAD requests to the GET handlers.
        const bool read = req.method == "GET" || req.method == "HEAD";
        const std::string ip = client.value("ip", "");
        const std::string country = client.value("country", "");
        const auto text = [&](std::string body) { res.set_content(body, "text/plain"); };
        const auto jsonAnswer = [&](const json& body) {
            res.set_content(dumped(body), "application/json");
        };
        // A branch that has produced an answer returns; one that breaks out reaches the plain-text
        // 404 at the end. Backend, site and gateway send a 404 of their own form instead.
        switch (kindOf(role)) {
            case Kind::backend:
                if (read && req.path == "/") {
                    return jsonAnswer({{"service", "nimbra"}, {"role", role}});
                }
                if (read && serveFlag(req.path, res)) {
                    return;
                }
                // The API comes after the root and the flags, so it sees only what those two did
                // not take.
                if (api.serveBackend(req, res)) {
                    return;
                }
                res.status = 404;
                return jsonAnswer(errorBody("not_found", "no such endpoint"));
            case Kind::site:
                // The role lookup cannot yield null here: the only role outside the table is the
                // gateway, which has its own kind. Updates are tried first, then the site's API,
                // then its pages, and each reports whether it took the request.
                if (updates->serve(serviceBase.roleBase(data::findServiceRole(role)->offset), req,
                                   res)) {
                    return;
                }
                if (api.serveSite(siteOf(role), req, res) || serveSitePage(req, res)) {
                    return;
                }
                if (read && req.path == "/") {
                    return res.set_content(
                        "<!doctype html><title>Nimbra VPN account</title>"
                        "<p>Account site stand-in (" +
                            role + ")</p>\n",
                        "text/html; charset=utf-8");
                }
                return notFoundPage(res);
            case Kind::gateway:
                // The prefix is five characters long, so "/pay/" without an invoice gets the
                // not-found page, while "/pay/17" yields invoice "17".
                if (req.path.starts_with("/pay/") && req.path.size() > 5) {
                    const std::string invoice = req.path.substr(5);
                    if (read) {
                        return res.set_content(gatewayPage(invoice), "text/html; charset=utf-8");
                    }
                    if (req.method == "POST") {
                        // GET only shows the page; payment happens on POST. A payment that
                        // payInvoice turns down is answered with 409 and the matching page.
                        const bool paid = api.payInvoice(invoice);
                        res.status = paid ? 200 : 409;
                        return res.set_content(gatewayPaidPage(invoice, paid),
                                               "text/html; charset=utf-8");
                    }
                }
                return notFoundPage(res);
            case Kind::countryText:
                if (read && req.path == "/country") {
                    return text(country + "\n");
                }
                break;
            case Kind::countryIso:
                if (read && req.path == "/country-iso") {
                    return text(country + "\n");
                }
                break;
            case Kind::countryJson:
                if (read && req.path == "/") {
                    return jsonAnswer({{"ip", ip}, {"country", country}});
                }
                break;
            case Kind::trace:
                // The answer is lines of key=value. Host and user agent are echoed from the
                // request, the time is the current one, and address and country come from the
                // seeded client data.
                if (read && req.path == "/cdn-cgi/trace") {
                    return text("fl=1f1\nh=" + req.get_header_value("Host") + "\nip=" + ip +
                                "\nts=" + std::to_string(std::time(nullptr)) +
                                "\nvisit_scheme=http\nuag=" + req.get_header_value("User-Agent") +
                                "\ncolo=FRA\nhttp=http/1.1\nloc=" + country +
                                "\ntls=off\nsni=off\nwarp=off\n");
                }
                break;
            case Kind::echo:
                if (read && req.path == "/") {
                    return text(ip + "\n");
                }
                break;
            // The control server is set up by serveControl and does not reach this function; the
            // case keeps the switch complete.
            case Kind::control:
                break;
        }
        res.status = 404;
        text("not found\n");
    }

    // Registers the control endpoints on a server that is not bound yet. The handlers capture this
    // and run on server threads, so they reach rules and log through the methods that lock.
    void serveControl(httplib::Server& server) {
        const auto reply = [](httplib::Response& res, int status, const json& body) {
            res.status = status;
            res.set_content(dumped(body), "application/json");
        };
        server.Get(
            "/_control/roles", [this, reply](const httplib::Request&, httplib::Response& res) {
                json roles = json::object();
                for (const data::ServiceRole& role : data::kServiceRoles) {
                    roles[std::string(role.name)] = serviceBase.roleBase(role.offset);
                }
                roles[std::string(kGatewayRole)] = "http://" + std::string(kGatewayHost) + ":" +
                                                   std::to_string(base + kGatewayOffset);
                reply(res, 200, roles);
            });
        server.Get("/_control/scenario",
                   [this, reply](const httplib::Request&, httplib::Response& res) {
                       json list = json::array();
                       for (const Rule& rule : currentRules()) {
                           list.push_back(rule.toJson());
                       }
                       reply(res, 200, {{"rules", list}});
                   });
        server.Post("/_control/scenario",
                    [this, reply](const httplib::Request& req, httplib::Response& res) {
                        try {
                            // Parsing finishes before setRules is called, so a malformed document
                            // or a bad rule gets a 400 and leaves the current rules in force.
                            auto parsed = parseScenario(json::parse(req.body));
                            const auto count = parsed.size();
                            // Only "merge=1" merges; without it, or with any other value, the new
                            // rules replace the old ones.
                            setRules(std::move(parsed), req.get_param_value("merge") == "1");
                            reply(res, 200, {{"rules", count}});
                        } catch (const std::exception& e) {
                            reply(res, 400, {{"error", e.what()}});
                        }
                    });
        server.Get("/_control/requests", [this, reply](const httplib::Request& req,
                                                       httplib::Response& res) {
            std::optional<std::string> role;
            // Without "host" the whole log is returned. An unknown role is an error rather than an
            // empty list, so a misspelt name is not mistaken for a role that received nothing.
            if (req.has_param("host")) {
                role = req.get_param_value("host");
                if (!knownRole(*role)) {
                    return reply(res, 400, {{"error", "unknown role \"" + *role + "\""}});
                }
            }
            json list = json::array();
            for (const LoggedRequest& entry : requestsOf(role)) {
                list.push_back(entry.toJson());
            }
            reply(res, 200, {{"requests", list}});
        });
        server.Post(
            "/_control/tokens", [this, reply](const httplib::Request& req, httplib::Response& res) {
                try {
                    const IssuedTokens tokens = api.issueTokens(req.get_param_value("site"));
                    reply(res, 200,
                          {{"access_token", tokens.accessToken},
                           {"refresh_token", tokens.refreshToken}});
                } catch (const std::invalid_argument& e) {
                    reply(res, 400, {{"error", e.what()}});
                }
            });
        server.Post("/_control/reset",
                    [this, reply](const httplib::Request&, httplib::Response& res) {
                        resetAll();
                        reply(res, 200, json::object());
                    });
    }

    // Sends every path of the registered methods to handle. The role is captured by value because
    // the caller passes a temporary string that is gone before the first request.
    void serveRole(httplib::Server& server, const std::string& role) {
        const auto handler = [this, role](const httplib::Request& req, httplib::Response& res) {
            handle(role, req, res);
        };
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
        server.Patch(".*", handler);
        server.Delete(".*", handler);
        server.Options(".*", handler);
    }

    std::vector<Rule> currentRules() const {
        std::lock_guard lock(mutex);
        return rules;
    }

    // Replaces the whole list, or merges so that an incoming rule takes the place of one with the
    // same role, method and path.
    void setRules(std::vector<Rule> incoming, bool merge) {
        std::lock_guard lock(mutex);
        if (!merge) {
            rules = std::move(incoming);
            return;
        }
        for (Rule& rule : incoming) {
            // An unset method or path equals only another unset one. A new rule for POST therefore
            // leaves a general rule for the same path in place, and being appended last it is
            // tried before it.
            std::erase_if(rules, [&](const Rule& old) {
                return old.role == rule.role && old.method == rule.method && old.path == rule.path;
            });
            rules.push_back(std::move(rule));
        }
    }

    // Returns copies in order of arrival; without a role the whole log is copied.
    std::vector<LoggedRequest> requestsOf(const std::optional<std::string>& role) const {
        std::lock_guard lock(mutex);
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& entry : log) {
            if (!role || entry.role == *role) {
                out.push_back(entry);
            }
        }
        return out;
    }

    // Clears rules and log and wakes the requests held in waitFor, which handle then drops.
    void resetAll() {
        {
            std::lock_guard lock(mutex);
            rules.clear();
            log.clear();
            ++generation;
            wake.notify_all();
        }
        // The API state is reset after the lock is released, so the service mutex is not held
        // during that call.
        api.reset();
    }

    // Binds every role's port from `first` on; false (nothing left bound) when one is taken.
    bool bindAll(int first) {
        // Set before binding and overwritten by the next attempt, so after a failed search these
        // hold the last block tried.
        base = first;
        serviceBase = data::ServiceBase{"http", kHost, first};
        for (const data::ServiceRole& role : data::kServiceRoles) {
            auto server = std::make_unique<RoleServer>();
            server->set_keep_alive_timeout(1);
            // The library's default adds SO_REUSEPORT, which lets a second local service bind the
            // same ports and take a share of this one's connections (tests run side by side).
            server->set_socket_options([](socket_t sock) {
                // SO_REUSEADDR alone lets a restarted service bind ports that still have
                // connections in TIME_WAIT, while a port another process listens on stays refused.
                int yes = 1;
                ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            });
            if (!options.compress) {
                server->set_pre_routing_handler(sendAsItIs);
            }
            if (role.name == "control") {
                serveControl(*server);
            } else {
                serveRole(*server, std::string(role.name));
            }
            if (!server->bind_to_port(kHost, first + role.offset)) {
                // The server that failed is not in the list yet and goes out of scope here; the
                // ones bound before it have to be released so that the next attempt starts from
                // nothing.
                releaseAll();
                return false;
            }
            servers.push_back(std::move(server));
        }
        // Bound outside the loop because it uses another address and is not in the role table. It
        // still goes through serveRole, so rules and logging apply to it like to other roles.
        auto gateway = std::make_unique<RoleServer>();
        gateway->set_keep_alive_timeout(1);
        gateway->set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        serveRole(*gateway, std::string(kGatewayRole));
        if (!gateway->bind_to_port(kGatewayHost, first + kGatewayOffset)) {
            releaseAll();
            return false;
        }
        servers.push_back(std::move(gateway));
        return true;
    }

    // Closes the sockets explicitly because the servers may be bound without ever having run. Must
    // not be called while listening threads still use the servers.
    void releaseAll() {
        for (auto& server : servers) {
            server->release();
        }
        servers.clear();
    }

    // The order matters: held requests are woken first, then the servers stop, then the threads
    // are joined. Without the first step a join could wait as long as a hanging request, up to a
    // day. A second call finds both lists empty and does nothing more.
    void shutdownAll() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            ++generation;
            wake.notify_all();
        }
        for (auto& server : servers) {
            server->stop();
        }
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
        releaseAll();
    }
};

// Only stores the options; ports, data and threads come with start().
DevService::DevService(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

DevService::~DevService() {
    // Threads have to be joined before Impl goes, since destroying a joinable std::thread ends the
    // process. After an explicit stop() this call has nothing left to do.
    stop();
}

void DevService::start() {
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Read before any port is bound, so a bad scenario fails without needing cleanup. Rule errors
    // do not name the file, hence the rewrapping; readJsonFile already names it in its own errors.
    if (impl_->options.scenarioFile) {
        try {
            impl_->rules = parseScenario(readJsonFile(*impl_->options.scenarioFile));
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(impl_->options.scenarioFile->string() + ": " + e.what());
        }
    }
    bool bound = false;
    // A given base port is tried once and fails if any port of its block is taken; 0 asks for a
    // free block.
    if (impl_->options.basePort != 0) {
        bound = impl_->bindAll(impl_->options.basePort);
    } else {
        std::mt19937 random(std::random_device{}());
        // Draws block numbers, not ports. With a block size of 100, say, the range is 200 to 319,
        // so the first ports run from 20000 to 31900 and the last block ends at 31999.
        std::uniform_int_distribution<int> block(kSearchFirst / data::kServicePortBlock,
                                                 kSearchLast / data::kServicePortBlock - 1);
        for (int attempt = 0; attempt < 64 && !bound; ++attempt) {
            bound = impl_->bindAll(block(random) * data::kServicePortBlock);
        }
    }
    if (!bound) {
        throw std::runtime_error("cannot bind the service's ports on 127.0.0.1");
    }
    try {
        // Data placeholders name role bases, known only now.
        impl_->loadData();
    } catch (...) {
        // The ports are bound but no thread runs yet, so releasing the sockets is enough before
        // the error is passed on.
        impl_->releaseAll();
        throw;
    }
    for (auto& server : impl_->servers) {
        impl_->threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    }
    // Waits until the servers accept requests, so a caller can connect as soon as start() returns.
    // It also matters for stop(): the library's stop acts only on a running server, and a thread
    // that began listening afterwards would never be joined.
    for (auto& server : impl_->servers) {
        while (!server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void DevService::stop() {
    impl_->shutdownAll();
}

int DevService::basePort() const {
    return impl_->base;
}

// The base of the role at offset 0 of the block.
std::string DevService::baseUrl() const {
    return impl_->serviceBase.roleBase(0);
}

// An unknown role yields an empty string instead of an exception. The gateway's address is put
// together here because serviceBase describes the other host.
std::string DevService::roleBase(std::string_view role) const {
    if (role == kGatewayRole) {
        return "http://" + std::string(kGatewayHost) + ":" +
               std::to_string(impl_->base + kGatewayOffset);
    }
    const data::ServiceRole* found = data::findServiceRole(role);
    return found ? impl_->serviceBase.roleBase(found->offset) : std::string();
}

data::ServiceAddresses DevService::addresses() const {
    return data::ServiceAddresses::redirected(impl_->serviceBase);
}

void DevService::setRules(std::vector<Rule> rules, bool merge) {
    impl_->setRules(std::move(rules), merge);
}

std::vector<Rule> DevService::rules() const {
    return impl_->currentRules();
}

std::vector<LoggedRequest> DevService::requests(std::optional<std::string_view> role) const {
    return impl_->requestsOf(role ? std::optional<std::string>(*role) : std::nullopt);
}

void DevService::reset() {
    impl_->resetAll();
}

IssuedTokens DevService::issueTokens(std::string_view site) {
    return impl_->api.issueTokens(site);
}

// Requires a successful start(), because the object is created while the data is loaded; before
// that the pointer is null.
const Updates& DevService::updates() const {
    return *impl_->updates;
}

std::filesystem::path DevService::defaultDataDir() {
    // The folder is fixed at build time by this macro.
    return NIMBRA_DEVSERVICE_DATA_DIR;
}

std::filesystem::path DevService::defaultSvgFlagsDir() {
    return "/usr/share/iso-flags-svg/country-squared";
}

DevServiceClient::DevServiceClient(std::string controlBase) : base_(std::move(controlBase)) {}

namespace {

// Sends one control request on a connection of its own and returns the parsed reply. A failed
// connection and any status but 200 both throw std::runtime_error. A null body posts an empty one,
// and a GET ignores the body.
json exchange(const std::string& base, const std::string& method, const std::string& path,
              const json* body) {
    httplib::Client client(base);
    const auto result = method == "GET"
                            ? client.Get(path)
                            : client.Post(path, body ? dumped(*body) : "", "application/json");
    if (!result) {
        throw std::runtime_error("control endpoint " + base +
                                 " unreachable: " + httplib::to_string(result.error()));
    }
    if (result->status != 200) {
        // The reply's body carries the service's own error text, such as the name of an unknown
        // role, so it is passed along.
        throw std::runtime_error("control endpoint refused " + path + ": " + result->body);
    }
    return json::parse(result->body);
}

}  // namespace

void DevServiceClient::replaceScenario(const json& document) {
    exchange(base_, "POST", "/_control/scenario", &document);
}

void DevServiceClient::mergeScenario(const json& document) {
    exchange(base_, "POST", "/_control/scenario?merge=1", &document);
}

// An unknown role is refused by the service and therefore throws here; an empty list means the
// role exists but has received nothing.
std::vector<json> DevServiceClient::requests(std::string_view role) {
    const json answer =
        exchange(base_, "GET", "/_control/requests?host=" + std::string(role), nullptr);
    return answer["requests"].get<std::vector<json>>();
}

// The service replies after its reset is done, so on return the rules and the log are already
// cleared.
void DevServiceClient::reset() {
    exchange(base_, "POST", "/_control/reset", nullptr);
}

// A site the service rejects arrives here as std::runtime_error, whereas the direct
// DevService::issueTokens lets std::invalid_argument through.
IssuedTokens DevServiceClient::issueTokens(std::string_view site) {
    const json answer =
        exchange(base_, "POST", "/_control/tokens?site=" + std::string(site), nullptr);
    return {answer["access_token"], answer["refresh_token"]};
}

}  // namespace nimbra::devservice
