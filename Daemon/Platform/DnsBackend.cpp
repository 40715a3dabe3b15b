#include "Daemon/Platform/DnsBackend.hpp"

#include "Daemon/Platform/ResolvConfDnsBackend.hpp"
#include "Daemon/Platform/ResolvedDnsBackend.hpp"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>

namespace nimbra::daemon {

namespace {

sd_bus* openSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    // A stuck resolver must not hold a connect or disconnect for the library's 25 s default.
    sd_bus_set_method_call_timeout(bus, 5'000'000);
    return bus;
}

// Every interface but loopback, which never carries the system's DNS settings.
std::vector<NetworkLink> kernelLinks() {
    std::vector<NetworkLink> links;
    struct if_nameindex* names = if_nameindex();
    if (!names) return links;
    int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (auto* entry = names; entry->if_index != 0 && entry->if_name; ++entry) {
        struct ifreq request {};
        std::strncpy(request.ifr_name, entry->if_name, IFNAMSIZ - 1);
        if (probe >= 0 && ::ioctl(probe, SIOCGIFFLAGS, &request) == 0 &&
            (request.ifr_flags & IFF_LOOPBACK))
            continue;
        links.push_back({static_cast<int>(entry->if_index), entry->if_name});
    }
    if (probe >= 0) ::close(probe);
    if_freenameindex(names);
    std::sort(links.begin(), links.end(),
              [](const NetworkLink& a, const NetworkLink& b) { return a.index < b.index; });
    return links;
}

}  // namespace

DnsBackendOptions defaultDnsBackendOptions() {
    DnsBackendOptions options;
    options.openBus = openSystemBus;
    options.listLinks = kernelLinks;
    return options;
}

std::unique_ptr<DnsBackend> makeDnsBackend(const DnsBackendOptions& options,
                                           const std::string& name) {
    if (name == "resolv.conf")
        return std::make_unique<ResolvConfDnsBackend>(options.resolvConfPath);
    if (!name.empty() && name != "resolved") return nullptr;
    sd_bus* bus = options.openBus ? options.openBus() : nullptr;
    if (name == "resolved" || ResolvedDnsBackend::reachable(bus))
        return std::make_unique<ResolvedDnsBackend>(bus, options.listLinks);
    sd_bus_flush_close_unref(bus);
    return std::make_unique<ResolvConfDnsBackend>(options.resolvConfPath);
}

}  // namespace nimbra::daemon
