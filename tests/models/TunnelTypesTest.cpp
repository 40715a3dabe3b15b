/*
 * Checks the stored JSON forms of the tunnel settings, the table of DNS resolvers, the relay that
 * keeps the last tunnel error, and the removal of local file keys from an outbound. The record
 * tests load one fixture, tunnel_config.json, and either take it through decode and encode or
 * break a member first. The relay test is a single sequence over one store and a hand-set clock,
 * so each step builds on those before it.
 */
#include "App/VPN/TunnelTypes.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/models/Fixtures.hpp"

namespace nimbra::vpn {
namespace {

using namespace nimbra::data;
using test::modelFixture;

TEST(TunnelConfigRecord, DecodesTheStoredFormAndEncodesItBackUnchanged) {
    const Json stored = modelFixture("tunnel_config.json");
    const TunnelConfig config = TunnelConfig::decode(stored);
    ASSERT_EQ(config.servers.size(), 1u);
    // The record holds this text as base64; decode must hand it out as the plain bytes.
    EXPECT_EQ(config.servers[0].outboundJSON, R"({"tag":"de-1","type":"vless"})");
    EXPECT_EQ(config.dns, DnsCatalog::spec("cloudflare-dot"));
    EXPECT_EQ(config.split.mode, SplitTunnel::Mode::include);
    EXPECT_EQ(config.split.apps[1].desktopId, std::nullopt);
    EXPECT_EQ(config.encode(), stored);
    // An app without an id must leave the key out altogether; a null there would make the encoded
    // form differ from the stored one.
    EXPECT_FALSE(config.encode()["split"]["apps"][1].contains("bundleId"));
}

TEST(TunnelConfigRecord, AutomaticChoiceOmitsTheSelectedServer) {
    Json stored = modelFixture("tunnel_config.json");
    stored.erase("selectedServerId");
    const TunnelConfig config = TunnelConfig::decode(stored);
    EXPECT_FALSE(config.selectedServerId);
    EXPECT_FALSE(config.encode().contains("selectedServerId"));
    // The absent server must also survive a second decode, so that no choice is not turned into an
    // empty id.
    EXPECT_EQ(TunnelConfig::decode(config.encode()), config);
}

// Each case swaps one member for a wrong type or an unknown word. The number 1 and the string
// "true" do not pass as booleans, and a null name is not a missing one to be filled in.
TEST(TunnelConfigRecord, RejectsBrokenMembers) {
    const struct {
        const char* pointer;
        Json value;
    } cases[] = {
        {"/split/mode", "both"},
        {"/split/enabled", 1},
        {"/split/apps/0/name", nullptr},
        {"/dns/transport", "doq"},
        {"/servers/0/outboundJSON", "not base64!"},
        {"/killSwitch", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // Loaded anew for each case; otherwise the member broken in an earlier round would cause
        // the throw and hide a later one that is accepted.
        Json stored = modelFixture("tunnel_config.json");
        stored[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_THROW(TunnelConfig::decode(stored), DecodeError);
    }
}

TEST(TunnelServerRecord, OutboundBytesTravelAsBase64ByteForByte) {
    // Three kinds of bytes that a text path could damage: a multi-byte UTF-8 character, a zero
    // byte, and 0xFF, which is never valid UTF-8. The zero is pushed on its own because building
    // the string from a literal would stop at it.
    std::string bytes = "{\"a\":\"\xE2\x82\xAC\"}";
    bytes.push_back('\0');
    bytes += "\xFF";
    const TunnelServer server{"id", "name", "de", bytes};
    const Json encoded = server.encode();
    EXPECT_EQ(encoded["outboundJSON"], base64Encode(bytes));
    EXPECT_EQ(TunnelServer::decode(encoded), server);
}

TEST(SplitTunnelRecord, MissingMemberFails) {
    // Removes one member at a time, so each is shown to be required by itself and none gets a
    // default.
    for (const char* key : {"enabled", "mode", "apps"}) {
        Json stored = modelFixture("tunnel_config.json")["split"];
        stored.erase(key);
        EXPECT_THROW(SplitTunnel::decode(stored), DecodeError) << key;
    }
}

TEST(DnsCatalogTable, LooksUpEntriesAndGroupsByTransport) {
    const auto& dot = DnsCatalog::spec("cloudflare-dot");
    EXPECT_EQ(dot.id, "cloudflare-dot");
    EXPECT_EQ(dot.servers, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    EXPECT_TRUE(dot.host && !dot.host->empty());
    EXPECT_FALSE(dot.url);
    // An id that is not in the table, the empty one included, yields the google-doh entry instead
    // of an error.
    for (const char* unknown : {"Google-DoH", "", "quad9-doh"}) {
        EXPECT_EQ(DnsCatalog::spec(unknown).id, "google-doh") << unknown;
    }
    const auto providers = [](DnsTransport transport) {
        std::vector<std::string> out;
        for (const auto& spec : DnsCatalog::group(transport)) {
            out.push_back(spec.provider);
        }
        return out;
    };
    // The vectors are compared in order, so the sequence of entries within a group is part of the
    // check.
    EXPECT_EQ(providers(DnsTransport::doh), (std::vector<std::string>{"google", "cloudflare"}));
    EXPECT_EQ(providers(DnsTransport::dot),
              (std::vector<std::string>{"google", "cloudflare", "yandex"}));
    EXPECT_EQ(providers(DnsTransport::dou),
              (std::vector<std::string>{"google", "cloudflare", "yandex"}));
    for (const auto& spec : DnsCatalog::all()) {
        SCOPED_TRACE(spec.id);
        // Ties each id to its own fields, as in cloudflare-dot. The next two checks allow a host
        // for dot alone and a url for doh alone, so a dou entry has neither and is reached by its
        // servers.
        EXPECT_EQ(spec.id, spec.provider + "-" + dnsTransportText(spec.transport));
        EXPECT_EQ(spec.host.has_value(), spec.transport == DnsTransport::dot);
        EXPECT_EQ(spec.url.has_value(), spec.transport == DnsTransport::doh);
        if (spec.url) {
            EXPECT_TRUE(spec.url->starts_with("https://") && spec.url->ends_with("/dns-query"));
        }
        EXPECT_EQ(DnsResolverSpec::decode(spec.encode()), spec);
    }
}

TEST(TunnelErrorRelayState, KeepsTheLastDetailAndWipesTheLegacyKeyOnce) {
    auto store = std::make_shared<InMemoryKeyValueStore>();
    core::ManualClock clock(core::Clock::TimePoint(std::chrono::milliseconds(1700000000250)));
    TunnelErrorRelay relay(*store, clock);
    // Written after the relay is built, so it is the first post that has to remove it.
    store->setString(TunnelErrorRelay::kLegacyDetailKey, "old");

    relay.post("engine_failed", std::string("check failed: x"));
    EXPECT_FALSE(store->contains(TunnelErrorRelay::kLegacyDetailKey));
    // The time after the bar is in seconds with a fraction: 1700000000250 ms becomes
    // 1700000000.25. A whole second still shows one decimal, as 1700000100.0 below.
    EXPECT_EQ(store->string(TunnelErrorRelay::kErrorKey), "engine_failed|1700000000.25");

    store->setString(TunnelErrorRelay::kLegacyDetailKey, "written again");
    clock.set(core::Clock::TimePoint(std::chrono::seconds(1700000100)));
    // A post without a detail replaces the error but leaves the earlier detail in place.
    relay.post("daemon_unreachable", std::nullopt);
    EXPECT_EQ(relay.detail(), "check failed: x");
    EXPECT_EQ(store->string(TunnelErrorRelay::kErrorKey), "daemon_unreachable|1700000100.0");
    // The wipe happens once per relay, so a legacy value written after the first post survives the
    // second. Only clear removes it again.
    EXPECT_EQ(store->string(TunnelErrorRelay::kLegacyDetailKey), "written again");

    relay.clear();
    EXPECT_FALSE(relay.detail());
    EXPECT_FALSE(store->contains(TunnelErrorRelay::kErrorKey));
    EXPECT_FALSE(store->contains(TunnelErrorRelay::kLegacyDetailKey));
}

TEST(DropLocalFileKeys, DropsEveryKeyNamingALocalFileAtAnyDepthAndNamesEach) {
    // An object under a matching key goes whole and is named once, without the keys inside it,
    // while an object emptied by the removal stays as an empty object. List positions are part of
    // the path, as in peers.1.pre_shared_key_file. The underscore belongs to the ending, so file
    // and filepath stay. The dotless i counts as an i.
    const struct {
        const char* name;
        Json outbound;
        Json kept;
        std::vector<std::string> dropped;
    } cases[] = {
        {"nothing to drop",
         {{"type", "vmess"}, {"transport", {{"type", "ws"}, {"path", "/vm"}}}},
         {{"type", "vmess"}, {"transport", {{"type", "ws"}, {"path", "/vm"}}}},
         {}},
        {"top level and nested",
         {{"type", "hysteria2"},
          {"log_file", "/tmp/l"},
          {"tls", {{"enabled", true}, {"certificate_path", "/etc/c.pem"}, {"key_file", "/k"}}}},
         {{"type", "hysteria2"}, {"tls", {{"enabled", true}}}},
         {"log_file", "tls.certificate_path", "tls.key_file"}},
        {"inside a list",
         {{"peers", Json::array({{{"address", "192.0.2.1"}},
                                 {{"address", "192.0.2.2"}, {"pre_shared_key_file", "/p"}}})}},
         {{"peers", Json::array({{{"address", "192.0.2.1"}}, {{"address", "192.0.2.2"}}})}},
         {"peers.1.pre_shared_key_file"}},
        {"a dropped object goes whole",
         {{"tls", {{"ech", {{"enabled", true}, {"config_path", "/c"}}}}},
          {"reality_file", {{"certificate_path", "/x"}}}},
         {{"tls", {{"ech", {{"enabled", true}}}}}},
         {"reality_file", "tls.ech.config_path"}},
        {"endings in any case, as the engine reads them",
         {{"tls", {{"Certificate_Path", "/etc/shadow"}, {"KEY_FILE", "/k"}}},
          {"key_f\u0131le", "/k"}},
         {{"tls", Json::object()}},
         {"key_f\u0131le", "tls.Certificate_Path", "tls.KEY_FILE"}},
        {"only the end of a key counts, never a value",
         {{"path_hint", "x"}, {"file", "y"}, {"server_name", "key_file"}, {"filepath", "z"}},
         {{"path_hint", "x"}, {"file", "y"}, {"server_name", "key_file"}, {"filepath", "z"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json outbound = c.outbound;
        // The call edits its argument, hence the copy above. The returned order is compared too,
        // and it is not the written one: reality_file comes before tls.ech.config_path.
        EXPECT_EQ(dropLocalFileKeys(outbound), c.dropped);
        EXPECT_EQ(outbound, c.kept);
    }
}

}  // namespace
}  // namespace nimbra::vpn
