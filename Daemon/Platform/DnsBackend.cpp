/*
 * Decides whether DNS is handled through systemd-resolved or through resolv.conf, and builds the
 * backend for it. For an automatic choice makeDnsBackend opens the bus, readDnsEnvironment gathers
 * the links and content of the resolver file, and chooseDnsBackend decides from those facts.
 * Beside that, listNetworkLinks asks the kernel over rtnetlink for the interfaces and their IPv4
 * addresses, and a few DnsBackend methods get simple base answers.
 */
#include "Daemon/Platform/DnsBackend.hpp"

#include "Daemon/Platform/FileIo.hpp"
#include "Daemon/Platform/ResolvConfDnsBackend.hpp"
#include "Daemon/Platform/ResolvedDnsBackend.hpp"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

namespace nimbra::daemon {

namespace {

// Gives null when the bus cannot be opened; otherwise the caller owns the connection and has to
// release it or hand it on.
sd_bus* openSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    // A stuck resolver must not hold a connect or disconnect for the library's 25 s default.
    sd_bus_set_method_call_timeout(bus, 5'000'000);
    return bus;
}

// Sends one dump request and hands every answer to `take`; false when the dump failed.
template <typename Take>
bool dump(int fd, uint16_t type, uint32_t sequence, Take take) {
    struct {
        nlmsghdr header;
        ifaddrmsg body;  // as large as ifinfomsg, and the kernel reads only the family of either
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    // Only the address dump is narrowed to IPv4.
    request.body.ifa_family = type == RTM_GETADDR ? AF_INET : AF_UNSPEC;
    if (::send(fd, &request, sizeof request, 0) < 0) return false;
    alignas(nlmsghdr) char buffer[32768];
    // A dump is spread over many messages and often several reads, and only NLMSG_DONE marks its
    // end. NLMSG_NEXT also lowers length, which is how the inner loop stops at the end of one
    // read.
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        auto length = static_cast<unsigned>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // Answers to another request on the same socket are passed over.
            if (header->nlmsg_seq != sequence) continue;
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            take(header);
        }
    }
}

}  // namespace

// Links come out in order of interface index, because the map is sorted by it. If the socket or
// either dump fails the list is empty rather than partial, so a caller cannot tell failure from a
// machine without links.
std::vector<NetworkLink> listNetworkLinks() {
    std::vector<NetworkLink> links;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return links;
    std::map<int, NetworkLink> byIndex;
    bool ok = dump(fd, RTM_GETLINK, 1, [&](nlmsghdr* header) {
        if (header->nlmsg_type != RTM_NEWLINK) return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(header));
        NetworkLink link{info->ifi_index, {}, {}};
        int length = static_cast<int>(IFLA_PAYLOAD(header));
        for (auto* attr = IFLA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length))
            if (attr->rta_type == IFLA_IFNAME)
                link.name.assign(
                    static_cast<const char*>(RTA_DATA(attr)),
                    strnlen(static_cast<const char*>(RTA_DATA(attr)), RTA_PAYLOAD(attr)));
        byIndex[link.index] = std::move(link);
    });
    // Runs only after a complete link dump, whose map it fills in, and uses its own sequence
    // number on the shared socket.
    ok = ok && dump(fd, RTM_GETADDR, 2, [&](nlmsghdr* header) {
             if (header->nlmsg_type != RTM_NEWADDR) return;
             auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(header));
             auto link = byIndex.find(static_cast<int>(info->ifa_index));
             // An interface that appeared after the link dump has no entry, so its address is left
             // out.
             if (info->ifa_family != AF_INET || link == byIndex.end()) return;
             int length = static_cast<int>(IFA_PAYLOAD(header));
             for (auto* attr = IFA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
                 // IFA_LOCAL is the machine's own address; on a point-to-point link IFA_ADDRESS
                 // would be the peer's. Four bytes is the size of an IPv4 address.
                 if (attr->rta_type != IFA_LOCAL || RTA_PAYLOAD(attr) != 4) continue;
                 char text[INET_ADDRSTRLEN] = {};
                 inet_ntop(AF_INET, RTA_DATA(attr), text, sizeof text);
                 link->second.addresses.push_back(std::string(text) + "/" +
                                                  std::to_string(info->ifa_prefixlen));
             }
         });
    ::close(fd);
    if (!ok) return links;
    for (auto& [index, link] : byIndex) links.push_back(std::move(link));
    return links;
}

// Base answer without any waiting: both arguments are ignored and the present services are
// returned at once.
std::vector<std::string> DnsBackend::awaitServices(const std::function<bool()>&, std::string&) {
    return services();
}

// True only when the address is the sole server; none, or a second one beside it, gives false. The
// comparison is by text, so another spelling of the same address does not match.
bool DnsBackend::pointsAt(const std::string& service, const std::string& address) {
    auto now = servers(service);
    return now.size() == 1 && now.front() == address;
}

// Base answer that reports no rewrite, whatever the arguments.
std::optional<nlohmann::json> DnsBackend::rewrittenSince(const std::string&, const nlohmann::json&,
                                                         const std::string&) {
    return std::nullopt;
}

DnsBackendOptions defaultDnsBackendOptions() {
    DnsBackendOptions options;
    options.openBus = openSystemBus;
    options.listLinks = listNetworkLinks;
    return options;
}

namespace {

// The files systemd-resolved writes or ships for /etc/resolv.conf to be or to link to.
constexpr std::array<std::string_view, 3> kResolvedFiles = {"/run/systemd/resolve/stub-resolv.conf",
                                                            "/run/systemd/resolve/resolv.conf",
                                                            "/usr/lib/systemd/resolv.conf"};

// Compares exact text, so the path must already be in its plain form. readDnsEnvironment sees to
// that by normalising each hop and adding the canonical path.
bool isResolvedFile(const std::filesystem::path& path) {
    return std::find(kResolvedFiles.begin(), kResolvedFiles.end(), path.string()) !=
           kResolvedFiles.end();
}

// A copy of one of resolved's files still opens with the line naming it.
bool hasResolvedHeader(std::string_view content) {
    for (auto file : kResolvedFiles) {
        const std::string header = "# This is " + std::string(file);
        // A match that fails the checks below does not end the search, which goes on one character
        // further.
        for (size_t at = content.find(header); at != std::string_view::npos;
             at = content.find(header, at + 1)) {
            const size_t end = at + header.size();
            // The match must begin a line and end the file name: "## This is" fails here because a
            // "#" comes before the match, and a name running on as "resolv.conf2" fails the check
            // below.
            const bool lineStart = at == 0 || content[at - 1] == '\n';
            const bool wordEnd = end == content.size() || content[end] == ' ' ||
                                 content[end] == '.' || content[end] == '\n';
            if (lineStart && wordEnd) return true;
        }
    }
    return false;
}

}  // namespace

// The order matters: without an answering resolved nothing else is looked at, then one matching
// link is enough, and the content comes last. A plain file listing only the stub gives resolved;
// the stub and a second server give resolvConf.
DnsBackendKind chooseDnsBackend(const DnsEnvironment& environment) {
    if (!environment.resolvedAnswers) return DnsBackendKind::resolvConf;
    for (const auto& hop : environment.resolvConfLinks)
        if (isResolvedFile(hop)) return DnsBackendKind::resolved;
    if (const auto& content = environment.resolvConfContent) {
        if (hasResolvedHeader(*content)) return DnsBackendKind::resolved;
        // The stub alone: a server beside it would be asked whenever the stub fails.
        if (ResolvConfDnsBackend::nameservers(*content) == std::vector<std::string>{"127.0.0.53"})
            return DnsBackendKind::resolved;
    }
    return DnsBackendKind::resolvConf;
}

DnsEnvironment readDnsEnvironment(const std::filesystem::path& resolvConf, bool resolvedAnswers) {
    namespace fs = std::filesystem;
    DnsEnvironment environment;
    environment.resolvedAnswers = resolvedAnswers;
    fs::path current = resolvConf;
    // The same bound the kernel puts on a chain of links.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(current, error)) break;
        fs::path next = fs::read_symlink(current, error);
        if (error) break;
        // A relative target counts from the link's own directory: /etc/resolv.conf pointing to
        // ../run/systemd/resolve/stub-resolv.conf becomes /run/systemd/resolve/stub-resolv.conf,
        // the form isResolvedFile knows.
        current = (next.is_absolute() ? next : current.parent_path() / next).lexically_normal();
        environment.resolvConfLinks.push_back(current);
    }
    // A link through "/var/run" or "/lib" reaches resolved's file by another name.
    if (!environment.resolvConfLinks.empty()) {
        std::error_code error;
        // weakly_canonical accepts a path whose last parts do not exist, so a dangling link is no
        // error here.
        fs::path canonical = fs::weakly_canonical(current, error);
        if (!error && canonical != current) environment.resolvConfLinks.push_back(canonical);
    }
    environment.resolvConfContent = platform::readWholeFile(resolvConf);
    return environment;
}

// An empty name chooses by the environment, "resolv.conf" and "resolved" force a backend, and
// another name gives null. A forced "resolved" skips the check whether it answers, so that backend
// can be handed a null bus.
std::unique_ptr<DnsBackend> makeDnsBackend(const DnsBackendOptions& options,
                                           const std::string& name) {
    if (name == "resolv.conf")
        return std::make_unique<ResolvConfDnsBackend>(options.resolvConfPath);
    if (!name.empty() && name != "resolved") return nullptr;
    sd_bus* bus = options.openBus ? options.openBus() : nullptr;
    if (name == "resolved" || chooseDnsBackend(readDnsEnvironment(
                                  options.resolvConfPath, ResolvedDnsBackend::reachable(bus))) ==
                                  DnsBackendKind::resolved)
        return std::make_unique<ResolvedDnsBackend>(bus, options);
    // Only the resolved backend is handed the bus, so on this path it is closed here; the call
    // accepts null.
    sd_bus_flush_close_unref(bus);
    return std::make_unique<ResolvConfDnsBackend>(options.resolvConfPath);
}

}  // namespace nimbra::daemon
