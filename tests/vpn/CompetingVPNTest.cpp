/*
 * Tests how other VPNs are found in the system's interface list, and the address rule that tells a
 * foreign address from one that does not count. A small builder makes a linked ifaddrs list in
 * memory, so detection runs on chosen names and addresses and not on the machine's real
 * interfaces.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <deque>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "App/VPN/CompetingVPN.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

namespace nimbra::vpn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An interface-address list as the system hands it out.
class Interfaces {
public:
    Interfaces& add(const char* name, const char* address) {
        // Each item points into its own entry, ifa_name at the string's buffer and ifa_addr at v4
        // or v6. The deque keeps earlier entries in place as it grows; a vector would move them
        // and leave those pointers dangling.
        auto& entry = entries_.emplace_back();
        entry.name = name;
        entry.item.ifa_name = entry.name.data();
        if (address) {
            if (std::string(address).find(':') != std::string::npos) {
                entry.v6.sin6_family = AF_INET6;
                std::string text = address;
                // inet_pton takes no zone, so "fe80::1%1" is split: the scope id is set and only
                // "fe80::1" is parsed.
                if (auto zone = text.find('%'); zone != std::string::npos) {
                    entry.v6.sin6_scope_id = 1;
                    text.resize(zone);
                }
                inet_pton(AF_INET6, text.c_str(), &entry.v6.sin6_addr);
                entry.item.ifa_addr = reinterpret_cast<sockaddr*>(&entry.v6);
            } else {
                entry.v4.sin_family = AF_INET;
                inet_pton(AF_INET, address, &entry.v4.sin_addr);
                entry.item.ifa_addr = reinterpret_cast<sockaddr*>(&entry.v4);
            }
        }
        return *this;
    }

    const ifaddrs* list() {
        // The links are set anew on each call, so entries added later need another call. The
        // returned list lives inside this object and must not outlast it.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            entries_[i].item.ifa_next = i + 1 < entries_.size() ? &entries_[i + 1].item : nullptr;
        return entries_.empty() ? nullptr : &entries_.front().item;
    }

private:
    struct Entry {
        std::string name;
        ifaddrs item{};
        sockaddr_in v4{};
        sockaddr_in6 v6{};
    };
    std::deque<Entry> entries_;
};

TEST(CompetingVPN, ReportsTunnelLikeInterfacesWithForeignAddressesSortedAndOnce) {
    Interfaces interfaces;
    interfaces.add("utun5", "10.8.0.2")
        .add("utun5", "10.8.0.3")
        .add("ppp0", "203.0.113.7")
        .add("ipsec0", "2001:db8::5")
        .add("tap1", "192.168.77.1")
        .add("tun0", "172.29.213.1")  // our own tunnel
        .add("tun0", "fdfe:dcba:9876::1")
        .add(protocol::tunnelInterface, "172.29.213.1")  // our own tunnel under its own name
        .add(protocol::tunnelInterface, "fdfe:dcba:9876::1")
        .add("utun3", "fe80::1%1")
        .add("wg0", "fd00:1::2")
        .add("wg1", nullptr)
        .add("en5", "10.0.0.9")
        .add("bridge0", "198.51.100.1")
        .add("eth0", "2001:db8::9");
    // utun5 has two foreign addresses but is named once. utun3 has only a link-local address, wg0
    // only an fd00 one and wg1 none, while en5, bridge0 and eth0 fail by their names despite
    // foreign addresses.
    EXPECT_THAT(CompetingVPN::detect(interfaces.list()),
                ElementsAre("ipsec0", "ppp0", "tap1", "utun5"));
}

TEST(CompetingVPN, EmptyListGivesNothing) {
    EXPECT_THAT(CompetingVPN::detect(nullptr), IsEmpty());
}

TEST(CompetingVPN, ForeignAddressRules) {
    struct Case {
        bool ipv4;
        const char* address;
        bool foreign;
    };
    const std::vector<Case> cases = {
        {true, "172.29.213.1", false},
        {true, "172.29.213.9", false},
        {true, "172.29.214.1", true},
        {true, "10.0.0.1", true},
        {false, "FE80::1%utun3", false},
        {false, "fd12::1", false},
        {false, "fc00::1", false},
        {false, "2001:db8::1", true},
        {false, "::1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompetingVPN::isForeign(c.ipv4, c.address), c.foreign) << c.address;
}

}  // namespace
}  // namespace nimbra::vpn
