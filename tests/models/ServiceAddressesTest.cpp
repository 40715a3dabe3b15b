/*
 * Turns setting strings into tables of service addresses and compares the results. An unset or
 * empty setting gives the production table, a base address gives a table in which each role has a
 * fixed port offset on that host, and a refused value gives production again plus one log line.
 * Each parse writes to a string stream, so an empty stream is the sign that a setting was
 * accepted. allAddresses flattens a table, which lets one loop check a rule over all roles.
 */
#include "App/Data/Models/ServiceAddresses.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace nimbra::data {
namespace {

// Joins the single addresses and the lists into one vector, keeping duplicates, since the host
// count below compares against its size. A role added to the table must be added here too, or it
// escapes the scheme, slash and uniqueness checks.
std::vector<std::string> allAddresses(const ServiceAddresses& t) {
    std::vector<std::string> all{t.backendPrimary, t.siteEu, t.siteRu};
    all.insert(all.end(), t.backendProxies.begin(), t.backendProxies.end());
    all.insert(all.end(), t.countryServices.begin(), t.countryServices.end());
    all.insert(all.end(), t.ipEchoServices.begin(), t.ipEchoServices.end());
    all.insert(all.end(), t.tracePages.begin(), t.tracePages.end());
    return all;
}

TEST(ServiceAddressesTest, UnsetOrEmptySettingGivesHttpsProductionTable) {
    std::ostringstream log;
    const auto table = ServiceAddresses::fromSetting(std::nullopt, log);
    EXPECT_EQ(table, ServiceAddresses::production());
    EXPECT_EQ(ServiceAddresses::fromSetting("", log), table);
    EXPECT_TRUE(log.str().empty());

    for (const std::string& address : allAddresses(table)) {
        EXPECT_TRUE(address.starts_with("https://")) << address;
        // Paths are appended directly, as in backendPrimary + "/v1", so a trailing slash would
        // produce "//v1".
        EXPECT_FALSE(address.ends_with("/")) << address;
    }
    EXPECT_EQ(table.backendPrimaryV1(), table.backendPrimary + "/v1");
    EXPECT_EQ(table.siteBase("eu"), table.siteEu);
    EXPECT_EQ(table.siteBase("ru"), table.siteRu);
    // An unknown site id gives no address here; it does not fall back to the EU site.
    EXPECT_EQ(table.siteBase("de"), std::nullopt);
    // The position in the array matters: entries 0, 2 and 3 each have their own path, and the
    // local table below keeps the same paths at the same positions.
    EXPECT_TRUE(table.countryServices[0].ends_with("/country"));
    EXPECT_TRUE(table.countryServices[2].ends_with("/country-iso"));
    EXPECT_TRUE(table.countryServices[3].ends_with("/cdn-cgi/trace"));
    EXPECT_EQ(table.tracePages[0], "https://1.1.1.1/cdn-cgi/trace");
    EXPECT_EQ(table.tracePages[1], "https://1.0.0.1/cdn-cgi/trace");
}

TEST(ServiceAddressesTest, LocalBaseRedirectsEveryRoleToItsOwnPort) {
    std::ostringstream log;
    const auto table = ServiceAddresses::fromSetting("http://127.0.0.1:18400", log);
    EXPECT_TRUE(log.str().empty());
    EXPECT_EQ(table.backendPrimary, "http://127.0.0.1:18401");
    EXPECT_EQ(table.backendPrimaryV1(), "http://127.0.0.1:18401/v1");
    EXPECT_EQ(table.backendProxies, std::vector<std::string>{"http://127.0.0.1:18402"});
    EXPECT_EQ(table.siteEu, "http://127.0.0.1:18404");
    EXPECT_EQ(table.siteRu, "http://127.0.0.1:18406");
    EXPECT_EQ(table.countryServices,
              (std::array<std::string, 4>{
                  "http://127.0.0.1:18408/country", "http://127.0.0.1:18409",
                  "http://127.0.0.1:18410/country-iso", "http://127.0.0.1:18411/cdn-cgi/trace"}));
    EXPECT_EQ(table.ipEchoServices[2], "http://127.0.0.1:18414");
    EXPECT_EQ(table.tracePages[1], "http://127.0.0.1:18416/cdn-cgi/trace");

    // Every address its own host:port, none the control port.
    std::set<std::string> hosts;
    for (const std::string& address : allAddresses(table)) {
        // Cuts off the scheme, then everything from the first slash. An address without a path has
        // no slash, and substr then keeps the whole rest.
        const auto rest = address.substr(std::string("http://").size());
        hosts.insert(rest.substr(0, rest.find('/')));
    }
    // The set drops repeats, so equal sizes mean that no two addresses share a host and port.
    EXPECT_EQ(hosts.size(), allAddresses(table).size());
    EXPECT_FALSE(hosts.contains("127.0.0.1:18400"));

    // A trailing slash is tolerated; https may be anywhere; the default port counts for https.
    EXPECT_EQ(ServiceAddresses::fromSetting("http://localhost:9000/", log).siteRu,
              "http://localhost:9006");
    // With no port given, https counts from 443, so the first role lands on 443 + 1 = 444.
    EXPECT_EQ(ServiceAddresses::fromSetting("https://dev.nimbra.test", log).backendPrimary,
              "https://dev.nimbra.test:444");
    EXPECT_EQ(ServiceAddresses::fromSetting("http://[::1]:7000", log).siteEu, "http://[::1]:7004");
    EXPECT_TRUE(log.str().empty());
}

TEST(ServiceAddressesTest, MalformedOrUnsafeSettingIsRefusedWithOneLine) {
    // The port limit in numbers: the second trace page sits at base + 16, and 65520 + 16 = 65536
    // is one past the highest port.
    for (const char* value : {
             "127.0.0.1:18400",              // no scheme
             "ftp://127.0.0.1:18400",        // other scheme
             "http://192.168.1.10:18400",    // http off loopback
             "http://api.example.org",       // http off loopback
             "http://127.0.0.1:18400/v1",    // a path
             "http://127.0.0.1:port",        // bad port
             "http://127.0.0.1:0",           // bad port
             "http://127.0.0.1:65520",       // block runs past 65535
             "http://user@127.0.0.1:18400",  // user info
             "http://:18400",                // no host
         }) {
        // A fresh stream for each value keeps the start and end checks on the output of that value
        // alone.
        std::ostringstream log;
        EXPECT_EQ(ServiceAddresses::fromSetting(value, log), ServiceAddresses::production())
            << value;
        const std::string line = log.str();
        EXPECT_TRUE(line.starts_with("service: NIMBRA_SERVICE \"")) << line;
        EXPECT_TRUE(line.ends_with("using the built-in addresses\n")) << line;
    }
}

}  // namespace
}  // namespace nimbra::data
