/*
 * Runs small HTTP proxies on loopback ports taken from a JSON configuration. Each inbound is bound
 * in turn and gets a detached accept thread, which starts a further detached thread for each
 * client. A connection thread reads request heads until one passes authentication, asks the router
 * for a verdict, then closes, answers, or dials the destination and copies bytes. One buffer per
 * connection travels through these steps, because a read may bring body or tunnel bytes along with
 * the head. The threads share the inbounds and the router through a shared pointer and only read
 * them.
 */
#include "Proxy.hpp"

#include "Shared/Base/Text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "Log.hpp"

namespace fakesingbox {

namespace {

using nlohmann::json;

// The limit is tested before each read, so a buffer of exactly 65536 bytes still takes one more
// chunk and can reach 65536 + 16384 = 81920 bytes before the head is given up.
constexpr std::size_t maxHead = 64 * 1024;

// Fields keep their order, spelling and duplicates, because handle writes the ones it passes on
// back out as they came. Only the blanks around a value are lost.
struct Head {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first field of that name wins. Names compare without regard to case, and the
    // four-iterator std::equal also compares lengths, so a mere prefix does not match.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return value;
        return std::nullopt;
    }
};

// Text made of blanks alone must return early, because substr would throw on a start of npos.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Encodes with padding, for comparison with what a client sends as Basic credentials: "a:b"
// becomes "YTpi".
std::string base64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap around for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter for bytes from 0x80 up: a signed char would extend its sign and
        // overwrite the other bits of the group.
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    // One or two bytes are left over. A single "a" (0x61) gives the six-bit values 24 and 16 and
    // so "YQ=="; the two bytes "a:" give "YTo=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A single send may take only part of the bytes, so this repeats with the remainder. MSG_NOSIGNAL
// turns a vanished peer into a false result instead of a SIGPIPE that would end the whole process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads more bytes into `buffer`; false at the end of the stream or on an error.
bool receive(int fd, std::string& buffer) {
    char chunk[16384];
    // Repeats only for interrupted calls. One successful read ends it, however short, so callers
    // that need a certain amount call again.
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

// The next request head; what follows it stays in `buffer`.
std::optional<Head> readHead(int fd, std::string& buffer) {
    std::size_t end;
    // The whole buffer is searched again after each read, since the blank line may arrive split
    // over two of them. Nothing is read when the buffer already holds a full head.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > maxHead || !receive(fd, buffer)) return std::nullopt;
    }
    const std::string text = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    Head head;
    std::size_t lineEnd = text.find("\r\n");
    const std::string first = text.substr(0, lineEnd);
    // The target lies between the first and the last space, so spaces inside it survive. A line
    // with fewer than two spaces is refused.
    const auto space1 = first.find(' ');
    const auto space2 = first.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return std::nullopt;
    head.method = first.substr(0, space1);
    head.target = first.substr(space1 + 1, space2 - space1 - 1);
    head.version = first.substr(space2 + 1);
    // The text was cut before the blank line, so the last field has no line break after it: find
    // returns npos, substr takes the rest and the loop ends. A head without fields skips the loop.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = text.find("\r\n", start);
        const std::string line = text.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) return std::nullopt;
        head.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return head;
}

// Any text in `extra` must be complete header lines, each with its own line break. The zero length
// tells a client on a kept connection that the answer is over and the next request may follow.
void answer(int fd, int status, const char* reason, const std::string& extra, bool keepAlive) {
    sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra +
                    "Content-Length: 0\r\nConnection: " + (keepAlive ? "keep-alive" : "close") +
                    "\r\n\r\n");
}

// Closes after the peer has read what was sent: closing with unread input would reset the
// connection and could throw the answer away on the peer's side.
void lingerClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    // Input is read and thrown away until the peer ends its stream, an error occurs or a full
    // second passes in silence; each arrival starts the second anew.
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, 1000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

struct Destination {
    std::string host;  // lower case, IPv6 without brackets
    int port = 0;
    std::string path;  // origin form; empty for CONNECT
};

// Splits "host:port" or "[v6]:port". "[::1]:8080" gives "::1" and 8080; "localhost" takes the
// default port. A default of 0 makes the port mandatory, as the range check then refuses its
// absence.
std::optional<Destination> parseAuthority(const std::string& authority, int defaultPort) {
    Destination out;
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) return std::nullopt;
    out.port = defaultPort;
    if (!portText.empty()) {
        // Digits only and at most five of them, so stoi can neither throw nor overflow. The
        // largest value, 99999, is left to the range check.
        if (!std::all_of(portText.begin(), portText.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            portText.size() > 5)
            return std::nullopt;
        out.port = std::stoi(portText);
    }
    if (out.port <= 0 || out.port > 65535) return std::nullopt;
    out.host = nimbra::text::asciiLower(out.host);
    return out;
}

std::optional<Destination> parseTarget(const Head& head) {
    if (head.method == "CONNECT") return parseAuthority(head.target, 0);
    const std::string scheme = "http://";
    if (nimbra::text::asciiLower(head.target.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    const std::string rest = head.target.substr(scheme.size());
    const auto pathStart = rest.find_first_of("/?");
    auto destination = parseAuthority(rest.substr(0, pathStart), 80);
    if (!destination) return std::nullopt;
    destination->path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
    if (destination->path.front() == '?') destination->path.insert(0, "/");
    return destination;
}

// Puts back the brackets parseAuthority removed, so "::1" with port 443 reads "[::1]:443" in the
// log.
std::string hostPort(const Destination& to) {
    return (to.host.find(':') != std::string::npos ? "[" + to.host + "]" : to.host) + ":" +
           std::to_string(to.port);
}

std::string peerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

// A connected socket to a loopback destination, or -1.
int dial(const Destination& to) {
    std::vector<std::string> addresses = {to.host};
    // The name is expanded by hand, IPv4 first, because no resolver is used here. Any other name
    // fails both conversions below and is skipped.
    if (to.host == "localhost") addresses = {"127.0.0.1", "::1"};
    for (const auto& address : addresses) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(to.port));
            length = sizeof *v4;
        } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(to.port));
            length = sizeof *v6;
        } else {
            continue;
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

// Copies bytes both ways. A side that ends its stream has the other side's sending shut; the
// relay ends when both have ended, or as soon as the upstream has when `untilUpstreamEnds`.
void relay(int client, int upstream, bool untilUpstreamEnds) {
    bool clientOpen = true;
    bool upstreamOpen = true;
    char chunk[16384];
    while (upstreamOpen && (clientOpen || untilUpstreamEnds)) {
        // poll ignores a negative descriptor. Without this, a client that has ended its stream
        // would be reported as readable on every round and the loop would spin.
        pollfd entries[2] = {{clientOpen ? client : -1, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are reported without being asked for. They lead to a read as
            // well, which delivers any bytes still waiting before it shows the end or the error.
            if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = i == 0 ? client : upstream;
            const int to = i == 0 ? upstream : client;
            const ssize_t got = ::recv(from, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0 && sendAll(to, {chunk, static_cast<std::size_t>(got)})) continue;
            // A positive count gets here only when sending it on failed. What remains after this
            // line is a count of zero, the orderly end of one side.
            if (got < 0 || got > 0) return;  // a broken side ends the exchange
            ::shutdown(to, SHUT_WR);
            (i == 0 ? clientOpen : upstreamOpen) = false;
        }
    }
}

}  // namespace

// Entries that do not fit are skipped without an error, and the order of the rest is kept.
std::vector<ProxyInbound> proxyInbounds(const json& config) {
    std::vector<ProxyInbound> out;
    auto list = config.find("inbounds");
    if (list == config.end() || !list->is_array()) return out;
    for (const auto& inbound : *list) {
        if (!inbound.is_object()) continue;
        // value() throws if "type" is present but not a string, so the document must have passed
        // validate in main.cpp first, as it has in run.
        const std::string type = inbound.value("type", "");
        const std::string listen = inbound.contains("listen") && inbound["listen"].is_string()
                                       ? inbound["listen"].get<std::string>()
                                       : "";
        if ((type != "mixed" && type != "http") ||
            (listen != "127.0.0.1" && listen != "::1" && listen != "localhost"))
            continue;
        auto port = inbound.find("listen_port");
        if (port == inbound.end() || !port->is_number_integer()) continue;
        ProxyInbound proxy;
        proxy.type = type;
        // An inbound without a usable tag goes by its type, so "inbound" rules can match it as
        // "mixed" or "http".
        proxy.tag = inbound.contains("tag") && inbound["tag"].is_string()
                        ? inbound["tag"].get<std::string>()
                        : type;
        proxy.listen = listen;
        proxy.port = port->get<int>();
        if (auto users = inbound.find("users"); users != inbound.end() && users->is_array())
            for (const auto& user : *users)
                if (user.is_object())
                    proxy.users.emplace_back(user.value("username", ""),
                                             user.value("password", ""));
        out.push_back(std::move(proxy));
    }
    return out;
}

// The accept and connection threads hold references to elements of `inbounds`, so the vector must
// not change once open has started the first of them.
struct ProxyServer::Shared {
    std::vector<ProxyInbound> inbounds;
    Router router;

    // Takes over the client descriptor: it is closed here or in handle, whichever ends the
    // connection.
    void serve(const ProxyInbound& inbound, int client) const;
    bool authorized(const ProxyInbound& inbound, const Head& head) const;
    // Closes `client` on every path. `buffer` holds what arrived after the head and has to reach
    // the upstream before the relay starts.
    void handle(const ProxyInbound& inbound, int client, const Head& head,
                std::string& buffer) const;
};

ProxyServer::ProxyServer(std::vector<ProxyInbound> inbounds, Router router)
    : shared_(std::make_shared<Shared>(Shared{std::move(inbounds), std::move(router)})) {}

// Works through the inbounds in order and stops at the first failure. Listeners opened before it
// keep running, so the caller is expected to end the process, as run does by returning 1.
std::string ProxyServer::open() {
    for (const ProxyInbound& inbound : shared_->inbounds) {
        const bool v6 = inbound.listen == "::1";
        const std::string where =
            (v6 ? "[::1]" : "127.0.0.1") + std::string(":") + std::to_string(inbound.port);
        const std::string failure =
            "start inbound/" + inbound.type + "[" + inbound.tag + "]: listen tcp " + where + ": ";
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return failure + "socket: " + std::strerror(errno);
        // Lets a restarted process bind the port while old connections on it are still in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            address->sin6_port = htons(static_cast<uint16_t>(inbound.port));
            length = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address->sin_port = htons(static_cast<uint16_t>(inbound.port));
            length = sizeof *address;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd, 64) != 0) {
            // The text is taken before the descriptor is closed, because close may change errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return failure + "bind: " + reason;
        }
        // `inbound` refers into the vector inside `shared_`. The captured copy of the pointer
        // keeps that vector alive even after the ProxyServer is gone, and each connection thread
        // takes a copy of its own.
        std::thread([shared = shared_, &inbound, fd] {
            for (;;) {
                const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    // Out of descriptors, say: let connections end before the next try.
                    if (errno != EINTR && errno != ECONNABORTED)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                std::thread([shared, &inbound, client] {
                    shared->serve(inbound, client);
                }).detach();
            }
        }).detach();
    }
    return {};
}

// Goes round again only after a 407 on a connection that can be kept. The first accepted request
// hands the connection to handle for good, so there is no second request after it.
void ProxyServer::Shared::serve(const ProxyInbound& inbound, int client) const {
    const std::string name = "inbound/" + inbound.type + "[" + inbound.tag + "]";
    const std::string peer = peerOf(client);
    std::string buffer;
    for (;;) {
        const auto head = readHead(client, buffer);
        if (!head) break;
        if (authorized(inbound, *head)) {
            logLine("INFO", name + ": inbound connection from " + peer);
            handle(inbound, client, *head, buffer);
            return;
        }
        logLine("ERROR", name + ": process connection from " + peer + ": authentication failed");
        // The challenge keeps the connection when the request's body can be skipped, so a client
        // that answers it on the same connection is served.
        bool keep = !head->header("Transfer-Encoding");
        // The body has to go before the next head can be read. With a length of 10 and 4 bytes in
        // the buffer, it reads until at least 10 are there, removes 10 and leaves the rest as the
        // start of the next request.
        if (const auto length = head->header("Content-Length"); keep && length) {
            std::size_t size = 0;
            // stoul throws on text that is no number or is too large. The end of the body is then
            // unknown, so the connection closes after the answer.
            try {
                size = std::stoul(*length);
            } catch (...) {
                keep = false;
            }
            while (keep && buffer.size() < size) keep = receive(client, buffer);
            if (keep) buffer.erase(0, size);
        }
        for (const char* field : {"Connection", "Proxy-Connection"})
            if (nimbra::text::asciiLower(head->header(field).value_or("")) == "close") keep = false;
        answer(client, 407, "Proxy Authentication Required",
               "Proxy-Authenticate: Basic realm=\"sing-box\"\r\n", keep);
        if (!keep) break;
    }
    lingerClose(client);
}

bool ProxyServer::Shared::authorized(const ProxyInbound& inbound, const Head& head) const {
    // An inbound without users asks for no credentials.
    if (inbound.users.empty()) return true;
    // A missing field becomes an empty string, which has no space and so fails the check below.
    const std::string credentials = head.header("Proxy-Authorization").value_or("");
    const auto space = credentials.find(' ');
    if (space == std::string::npos ||
        nimbra::text::asciiLower(credentials.substr(0, space)) != "basic")
        return false;
    const std::string token = trim(credentials.substr(space + 1));
    // Each configured pair is encoded and compared with the token, so nothing the client sent has
    // to be decoded.
    for (const auto& [user, password] : inbound.users)
        if (token == base64(user + ":" + password)) return true;
    return false;
}

void ProxyServer::Shared::handle(const ProxyInbound& inbound, int client, const Head& head,
                                 std::string& buffer) const {
    const std::string name = "inbound/" + inbound.type + "[" + inbound.tag + "]";
    const auto to = parseTarget(head);
    if (!to) {
        logLine("ERROR", name + ": bad request target " + head.method + " " + head.target);
        answer(client, 400, "Bad Request", "", false);
        return lingerClose(client);
    }
    // The router is asked before the loopback check, so reject, drop and forbid also apply to
    // hosts that would otherwise get 502.
    const Verdict verdict = router.decide(inbound.tag, to->host);
    const std::string outbound =
        "outbound/" + (verdict.outbound.empty() ? "direct" : verdict.outbound);
    switch (verdict.kind) {
        case Verdict::Kind::reject:
            logLine("INFO", name + ": connection to " + hostPort(*to) + " rejected by rule");
            ::close(client);
            return;
        case Verdict::Kind::drop:
            logLine("INFO", outbound + ": connection to " + hostPort(*to) + " dropped");
            ::close(client);
            return;
        case Verdict::Kind::forbid:
            logLine("INFO", outbound + ": connection to " + hostPort(*to) + " forbidden");
            answer(client, 403, "Forbidden", "", false);
            return lingerClose(client);
        case Verdict::Kind::forward:
            break;
    }
    // Only forwarded requests get this far. The check must stay ahead of dial, which would connect
    // to any IP literal.
    if (!isLoopback(to->host)) {
        logLine("ERROR", outbound + ": refused connection to " + hostPort(*to) +
                             ": not a loopback destination");
        answer(client, 502, "Bad Gateway", "", false);
        return lingerClose(client);
    }
    const int upstream = dial(*to);
    if (upstream < 0) {
        // errno is saved first, since building and writing the log line may change it.
        const std::string reason = std::strerror(errno);
        logLine("ERROR", outbound + ": dial " + hostPort(*to) + ": " + reason);
        answer(client, 502, "Bad Gateway", "", false);
        return lingerClose(client);
    }
    logLine("INFO", outbound + ": outbound connection to " + hostPort(*to));
    bool ok;
    if (head.method == "CONNECT") {
        // The client hears of the tunnel before any upstream byte can reach it. Bytes it sent
        // early, right behind the head, follow to the upstream.
        ok = sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
             sendAll(upstream, buffer);
    } else {
        // One request per connection upstream: the answer's end is the upstream closing.
        std::string request = head.method + " " + to->path + " " + head.version + "\r\n";
        for (const auto& [key, value] : head.headers) {
            const std::string field = nimbra::text::asciiLower(key);
            // These fields concern the hop between client and proxy. The credentials stay here,
            // and a client's keep-alive wish would contradict the close added below.
            if (field == "proxy-authorization" || field == "proxy-connection" ||
                field == "connection" || field == "keep-alive")
                continue;
            request += key + ": " + value + "\r\n";
        }
        request += "Connection: close\r\n\r\n";
        // `buffer` may hold only the start of the body; relay carries the remainder.
        ok = sendAll(upstream, request) && sendAll(upstream, buffer);
    }
    if (ok) relay(client, upstream, head.method != "CONNECT");
    ::close(upstream);
    ::close(client);
}

}  // namespace fakesingbox
