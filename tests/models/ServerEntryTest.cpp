/*
 * Checks the server entry record: its coding, whether it can be selected, what is read out of its
 * outbound, its flag address and its names. Most tests walk one section of server_entries.json,
 * and entryWith fills in the fields that a case does not care about. Localized texts are passed in
 * as an argument, but the backend base comes from a provider shared by the process, so the flag
 * test has to install one for each case and remove it afterwards.
 */
#include "App/Data/Models/ServerEntry.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/EndpointsProvider.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "tests/models/Fixtures.hpp"

namespace nimbra::data {
namespace {

using test::expectDecodeError;
using test::modelFixture;
using test::optionalText;

// Loaded during static initialization, before any test runs, and shared read-only by the tests
// below.
const Json kServerCases = modelFixture("server_entries.json");

// The texts in one language, with the few these records look up; handed in, never installed
// for the process.
TableLocalization serverTexts(const std::string& code) {
    // Stays empty for any language but "ru", so those lookups fall through to the second table.
    // The Russian table has no "tier_max", which lets a test see the same fallback for a single
    // key.
    TableLocalization::Table own;
    if (code == "ru") {
        own = {{"server_unavailable_title", "Недоступен"},
               {"server_youtube_adfree", "Без рекламы"},
               {"tier_family", "Семейный"}};
    }
    return TableLocalization(code, own,
                             TableLocalization::Table{{"server_unavailable_title", "Unavailable"},
                                                      {"server_youtube_adfree", "Ad-free"},
                                                      {"tier_family", "Family"},
                                                      {"tier_max", "Max"},
                                                      {"tier_standard", "Standard"}});
}

ServerEntry entryWith(Json fields) {
    Json entry = {{"id", "s"}, {"name", "S"}, {"country", "de"}, {"outbound", nullptr}};
    // update overwrites keys that are already there, so a caller can replace the null outbound or
    // any other default.
    entry.update(fields);
    return ServerEntry::decode(entry);
}

TEST(ServerEntryRecord, DecodesAndRoundTrips) {
    for (const auto& c : kServerCases["decode"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        if (c.contains("error")) {
            expectDecodeError(&ServerEntry::decode, c);
            continue;
        }
        const ServerEntry entry = ServerEntry::decode(c["in"]);
        EXPECT_EQ(entry.id, c["in"]["id"]);
        // The outbound is held as compact text, not as a Json value, so the input is brought to
        // the same form before comparing.
        EXPECT_EQ(entry.outbound.data, compactText(c["in"]["outbound"]));
        // value() yields null for a missing key, so a missing path and a null one are expected to
        // read the same.
        EXPECT_EQ(entry.flagPath, optionalText(c["in"].value("flag_path", Json())));
        EXPECT_EQ(ServerEntry::decode(entry.encode()), entry);
        Json expected = c["in"];
        // "extra" is a member the record does not keep. Everything else must come back unchanged,
        // with no keys added for fields the input left out.
        expected.erase("extra");
        EXPECT_EQ(entry.encode(), expected);
    }
}

TEST(ServerEntryRecord, IsSelectable) {
    for (const auto& c : kServerCases["selectable"]) {
        SCOPED_TRACE(c.dump());
        Json fields = {{"outbound", c["outbound"]}};
        // Copied only when the case has it, so that a missing "locked" is tested as missing and
        // not as false.
        if (c.contains("locked")) {
            fields["locked"] = c["locked"];
        }
        EXPECT_EQ(entryWith(fields).isSelectable(), c["out"].get<bool>());
    }
}

TEST(ServerEntryRecord, ExitAddresses) {
    for (const auto& c : kServerCases["exitAddresses"]) {
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(entryWith({{"outbound", c["outbound"]}}).exitAddresses(),
                  c["out"].get<std::vector<std::string>>());
    }
    // Bytes that are not JSON at all (as a corrupted cache could hold).
    ServerEntry broken = entryWith(Json::object());
    // Set directly, because a decoded entry holds text written from a valid Json value and could
    // never contain this.
    broken.outbound.data = "{broken";
    EXPECT_FALSE(broken.isSelectable());
    EXPECT_TRUE(broken.exitAddresses().empty());
}

TEST(ServerEntryRecord, ProtocolLabel) {
    // Each word gets a capital and the rest is lowered, so "SHADOW socks" becomes "Shadow Socks".
    // A type that is missing or not text, or an outbound that is no object, gives an empty label
    // instead of an error.
    const std::pair<Json, std::string> cases[] = {
        {{{"type", "vless"}}, "Vless"},
        {{{"type", "hysteria2"}}, "Hysteria2"},
        {{{"type", "SHADOW socks"}}, "Shadow Socks"},
        {{{"type", ""}}, ""},
        {{{"type", 7}}, ""},
        {Json::object(), ""},
        {"vless", ""},
        {nullptr, ""},
    };
    for (const auto& [outbound, label] : cases) {
        SCOPED_TRACE(outbound.dump());
        EXPECT_EQ(entryWith({{"outbound", outbound}}).protocolLabel(), label);
    }
    ServerEntry broken = entryWith(Json::object());
    broken.outbound.data = "{broken";
    EXPECT_EQ(broken.protocolLabel(), "");
}

TEST(ServerEntryRecord, FlagImageUrlJoinsPathsToTheBackendBase) {
    for (const auto& c : kServerCases["flagImageUrl"]) {
        SCOPED_TRACE(c.dump());
        setEndpointsProvider(std::make_shared<FixedEndpoints>(c["base"].get<std::string>()));
        Json fields = Json::object();
        for (const char* key : {"flag_path", "flag_url"}) {
            if (c.contains(key)) {
                fields[key] = c[key];
            }
        }
        EXPECT_EQ(entryWith(fields).flagImageUrl(), optionalText(c["out"]));
    }
    // Keeps the base of the last case from leaking into tests that run later in the same process.
    setEndpointsProvider(nullptr);
}

TEST(ServerEntryRecord, DisplayEventAndLogNames) {
    for (const auto& c : kServerCases["names"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        const auto texts = serverTexts(c["lang"].get<std::string>());
        Json in = c["entry"];
        // The fixture entries leave the outbound out because the names do not depend on it; null
        // completes them for decoding.
        in["outbound"] = nullptr;
        const ServerEntry entry = ServerEntry::decode(in);
        EXPECT_EQ(entry.displayName(texts), c["display"]);
        EXPECT_EQ(entry.eventName(), c["event"]);
        EXPECT_EQ(entry.logName(), c["log"]);
    }
}

TEST(ServerEntryRecord, TariffTierName) {
    const std::map<std::string, std::string> names{{"en", "Pro"}, {"zh-TW", "專業"}};
    // A name from the map wins over the tier number, and "zh-Hant" finds the one stored under
    // "zh-TW".
    EXPECT_EQ(tariffTierName(names, 5, "raw", serverTexts("zh-Hant")), "專業");
    const auto russian = serverTexts("ru");
    // Without names the number selects a localized text: 5 gives the family tier and 10 gives
    // "Max".
    EXPECT_EQ(tariffTierName(std::nullopt, 5, "raw", russian), "Семейный");
    EXPECT_EQ(tariffTierName(std::nullopt, 10, "raw", russian), "Max");
    // The map has no Russian name, so the English one is used.
    EXPECT_EQ(tariffTierName(names, 3, "raw", russian), "Pro");
    // An empty name counts as missing, and 3 leads to no text either, so the raw name is what
    // remains.
    EXPECT_EQ(tariffTierName(std::map<std::string, std::string>{{"en", ""}}, 3, "raw", russian),
              "raw");
    EXPECT_EQ(tariffTierName(std::nullopt, std::nullopt, "raw", russian), "raw");
}

}  // namespace
}  // namespace nimbra::data
