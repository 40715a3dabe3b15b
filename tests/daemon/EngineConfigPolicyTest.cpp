/*
 * Checks the policy that decides whether an engine configuration may run: it answers with nothing
 * for a pass, or with a text that says where the document breaks the rules and how. Most tests
 * load the fullest fixture, change one spot and compare the answer. The fixtures and the client
 * options guard against refusing too much, the other cases against letting too much through. No
 * document is shared between cases, because each one is parsed from its file again.
 */
#include "Daemon/EngineConfigPolicy.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nimbra::daemon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kBuilderFixtures = fs::path(NIMBRA_FIXTURES_DIR) / "vpn" / "builder";

// Gives the "expect" part of a fixture. A missing file leaves an empty text, on which json::parse
// throws, so a wrong name fails the test instead of yielding an empty document that would pass the
// policy.
json builderDocument(const std::string& name) {
    std::ifstream in(kBuilderFixtures / (name + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str())["expect"];
}

// Every piece the builder makes: two servers, WireGuard, split tunnel, control bypass, service
// tunnel exemption and DNS backup legs.
json everything() {
    return builderDocument("everything");
}

// Markers are off unless a test asks for them, so the cases run under the strict setting by
// default.
std::optional<std::string> refusal(const json& config, bool markers = false) {
    return EngineConfigPolicy::refusal(config, {.acceptTestMarkers = markers});
}

TEST(EngineConfigPolicyTest, TheBuildersDocumentsPass) {
    // Counts the fixtures, since a loop over an almost empty folder would otherwise succeed
    // without having checked much.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kBuilderFixtures)) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const json document = builderDocument(name);
        // A fixture without "expect" yields null here; this stops the test before null is handed
        // to the policy.
        ASSERT_TRUE(document.is_object());
        EXPECT_EQ(refusal(document), std::nullopt);
        ++seen;
    }
    EXPECT_GT(seen, 10);
}

// Server outbounds as a service may send them, with the client options of each protocol.
TEST(EngineConfigPolicyTest, ServerProtocolsWithTheirClientOptionsPass) {
    // Certificates and ECH settings given inline pass, while their "_path" forms are refused
    // further down. In these braces a list of two plain texts stays a JSON list; the library
    // builds an object only when each element is itself a pair that starts with a text.
    const json tls = {{"enabled", true},
                      {"server_name", "de1.example.net"},
                      {"alpn", {"h2"}},
                      {"certificate", {"-----BEGIN CERTIFICATE-----", "AAAA"}},
                      {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                      {"reality", {{"enabled", true}, {"public_key", "pk"}, {"short_id", "01"}}},
                      {"ech", {{"enabled", true}, {"config", {"AEX+DQ"}}}}};
    const json outbounds = json::array({
        {{"type", "vless"},
         {"tag", "v"},
         {"server", "192.0.2.1"},
         {"server_port", 443},
         {"uuid", "u"},
         {"flow", "xtls-rprx-vision"},
         {"tls", tls},
         {"transport", {{"type", "grpc"}, {"service_name", "g"}, {"idle_timeout", "330s"}}}},
        {{"type", "vmess"},
         {"tag", "m"},
         {"server", "192.0.2.2"},
         {"server_port", 443},
         {"uuid", "u"},
         {"security", "auto"},
         {"alter_id", 0},
         {"transport", {{"type", "ws"}, {"path", "/ws"}, {"headers", {{"Host", "cdn.example"}}}}},
         {"multiplex", {{"enabled", true}, {"brutal", {{"enabled", false}}}}}},
        {{"type", "trojan"},
         {"tag", "t"},
         {"server", "192.0.2.3"},
         {"server_port", 443},
         {"password", "p"},
         {"tls", {{"enabled", true}}},
         {"transport", {{"type", "httpupgrade"}, {"host", "h"}, {"path", "/up"}}}},
        {{"type", "shadowsocks"},
         {"tag", "s"},
         {"server", "192.0.2.4"},
         {"server_port", 8388},
         {"method", "2022-blake3-aes-128-gcm"},
         {"password", "p"},
         {"udp_over_tcp", {{"enabled", true}, {"version", 2}}}},
        {{"type", "hysteria2"},
         {"tag", "h"},
         {"server", "192.0.2.5"},
         {"server_ports", {"20000:50000"}},
         {"obfs", {{"type", "salamander"}, {"password", "o"}}},
         {"password", "p"},
         {"tls", {{"enabled", true}, {"server_name", "h.example"}}}},
    });
    // The new outbounds follow the 14 of the fixture, so a refusal of the first one would name
    // outbounds[14].
    json document = everything();
    for (const json& outbound : outbounds) document["outbounds"].push_back(outbound);
    document["endpoints"][0]["peers"][0]["pre_shared_key"] = "psk";
    // A list of numbers, unlike the lists of texts above, has to be accepted in this place.
    document["endpoints"][0]["peers"][0]["reserved"] = {0, 0, 0};
    EXPECT_EQ(refusal(document), std::nullopt);
}

// Every engine option that names a file or folder, or fetches something, at the places a
// client could put it.
TEST(EngineConfigPolicyTest, OptionsNamingFilesFoldersOrDownloadsAreRefused) {
    struct Case {
        const char* pointer;
        const char* value;    // JSON
        const char* refused;  // where the refusal points
    };
    // In a pointer "-" stands for the place after the last element, so the expected indexes depend
    // on the fixture: 14 outbounds, 3 inbounds, 2 DNS servers and 1 endpoint. Adding one of these
    // to the fixture shifts the numbers here.
    const std::vector<Case> cases = {
        {"/experimental", R"({"cache_file": {"enabled": true, "path": "/etc/cron.d/x"}})",
         "experimental"},
        {"/experimental",
         R"({"clash_api": {"external_ui": "/root",
                           "external_ui_download_url": "https://x.example/ui.zip"}})",
         "experimental"},
        {"/experimental", R"({"v2ray_api": {"listen": "127.0.0.1:1"}})", "experimental"},
        {"/route/rule_set", R"([{"type": "remote", "tag": "r", "url": "https://x.example/r.srs"}])",
         "route.rule_set"},
        {"/route/rule_set", R"([{"type": "local", "tag": "r", "path": "/etc/shadow"}])",
         "route.rule_set"},
        {"/route/geoip", R"({"path": "/etc/x.db", "download_url": "https://x.example"})",
         "route.geoip"},
        {"/route/geosite", R"({"path": "/etc/x.db"})", "route.geosite"},
        {"/route/rules/0/rule_set", R"(["r"])", "route.rules[0].rule_set"},
        {"/dns/rules/0/rule_set", R"(["r"])", "dns.rules[0].rule_set"},
        {"/dns/servers/-", R"({"type": "hosts", "tag": "h", "path": ["/etc/shadow"]})",
         "dns.servers[2].type"},
        {"/dns/servers/1/tls", R"({"certificate_path": "/etc/ca.pem"})", "dns.servers[1].tls"},
        {"/log/output_file", R"("/etc/passwd")", "log.output_file"},
        {"/outbounds/0/tls", R"({"certificate_path": "/etc/ca.pem"})",
         "outbounds[0].tls.certificate_path"},
        {"/outbounds/0/tls", R"({"client_certificate_path": "/etc/c.pem"})",
         "outbounds[0].tls.client_certificate_path"},
        {"/outbounds/0/tls", R"({"client_key_path": "/etc/k.pem"})",
         "outbounds[0].tls.client_key_path"},
        {"/outbounds/0/tls", R"({"key_path": "/etc/k.pem"})", "outbounds[0].tls.key_path"},
        {"/outbounds/0/tls", R"({"ech": {"config_path": "/etc/ech"}})",
         "outbounds[0].tls.ech.config_path"},
        {"/outbounds/0/tls", R"({"ech": {"key_path": "/etc/ech"}})",
         "outbounds[0].tls.ech.key_path"},
        {"/outbounds/0/tls", R"({"acme": {"data_directory": "/etc"}})", "outbounds[0].tls.acme"},
        {"/outbounds/0/netns", R"("/proc/1/ns/net")", "outbounds[0].netns"},
        {"/outbounds/1/transport", R"({"type": "grpc", "certificate_path": "/x"})",
         "outbounds[1].transport.certificate_path"},
        {"/outbounds/-",
         R"({"type": "shadowsocks", "tag": "s", "plugin": "v2ray-plugin",
             "plugin_opts": "tls;cert=/etc/ssl/private/k.pem"})",
         "outbounds[14].plugin"},
        {"/outbounds/-", R"({"type": "ssh", "tag": "s", "private_key_path": "/root/.ssh/id"})",
         "outbounds[14].type"},
        {"/outbounds/-", R"({"type": "tor", "tag": "t", "data_directory": "/etc"})",
         "outbounds[14].type"},
        {"/inbounds/1/tls",
         R"({"enabled": true, "certificate_path": "/etc/c", "key_path": "/etc/k"})",
         "inbounds[1].tls"},
        {"/inbounds/-", R"({"type": "hysteria2", "tag": "h", "masquerade": "file:///etc"})",
         "inbounds[3].type"},
        {"/endpoints/-", R"({"type": "tailscale", "tag": "t", "state_directory": "/etc"})",
         "endpoints[1].type"},
        {"/endpoints/0/system", "true", "endpoints[0].system"},
        {"/certificate", R"({"certificate_directory_path": "/etc"})", "certificate"},
        {"/services", R"([{"type": "ssm-api", "cache_path": "/etc/x"}])", "services"},
        {"/ntp", R"({"enabled": true, "write_to_system": true})", "ntp"},
        // The engine takes keys in any letter case, "ı" for "i" included.
        {"/outbounds/0/tls", R"({"Certificate_Path": "/etc/ca.pem"})",
         "outbounds[0].tls.Certificate_Path"},
        {"/outbounds/0/tls", R"({"certificate_paTH": "/etc/ca.pem"})",
         "outbounds[0].tls.certificate_paTH"},
        {"/outbounds/0/tls", R"({"cert\u0131ficate_path": "/etc/ca.pem"})",
         R"(outbounds[0].tls["cert\u0131ficate_path"])"},
        {"/Experimental", R"({"cache_file": {"enabled": true}})", "Experimental"},
        {"/outbounds/0/TYPE", R"("ssh")", "outbounds[0].TYPE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " " + c.value);
        json document = everything();
        // Assigning through a pointer creates a missing key and replaces an existing value as a
        // whole. For "/outbounds/0/tls" the fixture's own settings are gone and the option under
        // test stands alone, so nothing else in that object can cause the refusal.
        document[json::json_pointer(c.pointer)] = json::parse(c.value);
        const auto why = refusal(document);
        ASSERT_TRUE(why.has_value());
        // rfind with position 0 tests for a prefix. Only the place is compared here, because the
        // wording after it differs by kind of refusal.
        EXPECT_EQ(why->rfind(c.refused, 0), 0u) << *why;
    }
}

// Here the whole text is compared, so a change of wording in the policy has to be made in this
// table too.
TEST(EngineConfigPolicyTest, RefusalsSayWhereAndWhat) {
    struct Case {
        std::string pointer;
        json value;
        std::string refusal;
    };
    // A key that is not a plain word is shown quoted in brackets, as in outbounds[0]["a b"], and
    // at the top level nothing stands before it. A long key is cut: of 100 letters 64 are shown,
    // followed by dots. Type names are compared with their letter case, so "Tun" is refused
    // although "tun" passes. An "action" of null counts as having none.
    const std::vector<Case> cases = {
        {"/outbounds/0/tls/certificate_path", "/etc/ca.pem",
         "outbounds[0].tls.certificate_path is not allowed"},
        {"/inbounds/0/type", "mixed", "inbounds[0].type: inbound \"mixed\" is not allowed"},
        {"/inbounds/0/type", "Tun", "inbounds[0].type: inbound \"Tun\" is not allowed"},
        {"/outbounds/0/type", 7, "outbounds[0]: outbound without a text \"type\""},
        {"/route/rules/0/action", "sniff",
         "route.rules[0].action: route action \"sniff\" is not allowed"},
        {"/route/rules/0/action", nullptr,
         "route.rules[0]: route action without a text \"action\""},
        {"/outbounds/0/tls", json::array({json::object()}), "outbounds[0].tls must be an object"},
        {"/outbounds/0/server",
         {{"path", "/etc"}},
         "outbounds[0].server must be a text, number or switch"},
        {"/outbounds/0/server", {{"a"}}, "outbounds[0].server must be a text, number or switch"},
        {"/outbounds/1/transport/headers/Host",
         {{"x", 1}},
         "outbounds[1].transport.headers.Host must be a text or list of texts"},
        {"/outbounds/0", json::array({json::array()}), "outbounds[0] must be an object"},
        {"/inbounds", {{"type", "tun"}}, "inbounds must be a list"},
        {"/outbounds/0/a b", 1, "outbounds[0][\"a b\"] is not allowed"},
        {"/" + std::string(100, 'k'), 1, "[\"" + std::string(64, 'k') + "...\"] is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // A fresh document for each case keeps one case's change from causing the next one's
        // refusal.
        json document = everything();
        document[json::json_pointer(c.pointer)] = c.value;
        EXPECT_EQ(refusal(document), std::optional<std::string>(c.refusal));
    }
    // The root has no path, so the text speaks of the configuration itself.
    EXPECT_EQ(refusal(json::array()), "the configuration must be an object");
}

// The engine runs as root: a proxy beside the tunnel on another address would serve the network.
TEST(EngineConfigPolicyTest, ListenersBesideTheTunnelStayOnLoopback) {
    struct Case {
        int inbound;  // 1: the control bypass proxy, 2: the DNS backup legs' entry
        json listen;  // null: no "listen"
        bool passes;
    };
    const std::vector<Case> cases = {
        {1, "127.0.0.1", true},    {2, "127.0.0.1", true},
        {1, "127.1.2.3", true},    {2, "::1", true},
        {1, "0.0.0.0", false},     {2, "::", false},
        {1, "192.168.1.5", false}, {2, "::ffff:127.0.0.1", false},
        {1, "localhost", false},   {1, 2130706433, false},
        {1, nullptr, false},       {2, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inbound) + " " + c.listen.dump());
        json document = everything();
        json& inbound = document["inbounds"][c.inbound];
        // The null in the table means that the key is removed, not set to null. An inbound without
        // an address must be refused like one with a wrong address.
        if (c.listen.is_null()) {
            inbound.erase("listen");
        } else {
            inbound["listen"] = c.listen;
        }
        const auto why = refusal(document);
        if (c.passes) {
            EXPECT_EQ(why, std::nullopt);
        } else {
            EXPECT_EQ(why, "inbounds[" + std::to_string(c.inbound) +
                               "].listen must be a loopback address");
        }
    }
}

// A plain value has no keys that could name a file; where the engine expects an object it
// refuses the value itself.
TEST(EngineConfigPolicyTest, AbsentAndPlainPartsPass) {
    // No section is required, so a document without content has nothing to refuse.
    EXPECT_EQ(refusal(json::object()), std::nullopt);
    // The daemon drops "output" and replaces a log section that is no object.
    EXPECT_EQ(refusal({{"log", {{"output", "/etc/passwd"}, {"level", "trace"}}}}), std::nullopt);
    EXPECT_EQ(refusal({{"log", "loud"}}), std::nullopt);
    // Null and plain texts pass where an object or list is expected. A list in place of an object
    // is different: the table above has "tls" refused as a list, since a list can hold objects
    // with keys of their own.
    json document = everything();
    document["outbounds"][0]["tls"] = nullptr;
    document["outbounds"][1]["transport"] = "grpc";
    document["outbounds"].push_back("vless");
    document["route"]["rules"] = nullptr;
    EXPECT_EQ(refusal(document), std::nullopt);
}

TEST(EngineConfigPolicyTest, StandInMarkersPassOnlyWhenAskedForAndWhereTheyAreRead) {
    json document = everything();
    document["fake_sing_box"] = {{"check_error", "x"}};
    document["outbounds"][0]["fake_sing_box"] = {{"action", "drop"}};
    // Both markers are forbidden here, but the answer names one place, the one at the top level.
    EXPECT_EQ(refusal(document), "fake_sing_box is not allowed");
    EXPECT_EQ(refusal(document, true), std::nullopt);

    // Permission for markers covers the top level and the outbounds. An inbound is not among those
    // places, so even an empty marker object is refused there.
    document["inbounds"][0]["fake_sing_box"] = json::object();
    EXPECT_EQ(refusal(document, true), "inbounds[0].fake_sing_box is not allowed");
}

}  // namespace
}  // namespace nimbra::daemon
