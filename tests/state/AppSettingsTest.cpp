/*
 * Tests the settings holder through its Qt properties and typed accessors, over two kinds of
 * store: a SettingsStore on a temporary file where a value has to survive reopening, and an
 * in-memory store where the stored form is enough. The simple settings share one table of cases,
 * so a single loop puts them through the same read, write and reopen steps. Split tunnel, the
 * server choice, values of the wrong type and the mute list have rules of their own and are tested
 * apart. Several tests write straight into the store behind the holder, which only works while the
 * key texts here match those the holder uses.
 */
#include <set>

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/SettingsStore.hpp"

namespace nimbra::app {
namespace {

using data::InMemoryKeyValueStore;
using data::SettingsStore;

// One property of the holder: its stored key, what it reads with nothing stored, and another
// value to write.
struct PropertyCase {
    const char* property;
    std::string_view key;
    QVariant fallback;
    QVariant other;
};

// The loops below run over these rows, so a new simple setting is covered once it has a row here.
// Split tunnel is absent because its value is a struct, checked in its own test. The list is built
// at the first call and shared after that.
const std::vector<PropertyCase>& propertyCases() {
    static const std::vector<PropertyCase> cases{
        {"killSwitch", "kill_switch", false, true},
        {"autoConnect", "auto_connect", false, true},
        {"portHopping", "port_hopping", false, true},
        {"dnsResolverId", "dns_resolver_id", QStringLiteral("google-doh"),
         QStringLiteral("cloudflare-doh")},
        {"selectedServerId", "selected_server", QString(), QStringLiteral("de-1")},
        {"competingVpnMuted", "competing_vpn_muted", QStringList(),
         QStringList{QStringLiteral("wg0"), QStringLiteral("tun1")}},
        {"trafficNotifiedLevel", "traffic_notified_level", qint64(0), qint64(90)},
        {"dnsCheckHost", "dns_check_host", QStringLiteral("dns.google"),
         QStringLiteral("example.org")},
        {"startHidden", "start_hidden", true, false},
        {"automaticUpdateChecks", "update_automatic_checks", true, false},
        {"updateCheckInterval", "update_check_interval", qint64(86400), qint64(7200)},
        {"menuBarExtra", "menu_bar_extra", true, false},
        {"language", "lang", QString(), QStringLiteral("de")},
    };
    return cases;
}

// An unknown name gives index -1 and from it an invalid QMetaProperty, so the caller must check
// isValid() before reading or writing through it.
QMetaProperty metaProperty(const QObject& object, const char* name) {
    const QMetaObject* meta = object.metaObject();
    return meta->property(meta->indexOfProperty(name));
}

// Has to differ from a default-constructed set: the split tunnel test counts one signal when it
// replaces the default. Each call builds a new object, so a second write of it is recognised as
// unchanged by value alone.
data::SplitTunnel someSplitSet() {
    data::SplitTunnel set;
    set.enabled = true;
    set.mode = data::SplitTunnel::Mode::include;
    set.apps.push_back({"/usr/bin/firefox", "Firefox", std::string("firefox.desktop")});
    return set;
}

TEST(AppSettings, TableHoldsEveryPropertyOnceAndNothingSensitive) {
    std::set<std::string_view> keys;
    for (const auto& row : AppSettings::table()) {
        // insert() reports false in second when the key is already in the set, so two rows sharing
        // one key fail here with that key named.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        // None of today's settings is a secret.
        EXPECT_FALSE(row.sensitive) << row.key;
    }
    for (const auto& c : propertyCases()) EXPECT_TRUE(keys.count(c.key)) << c.key;
    // Looked up by itself because propertyCases() has no row for it.
    EXPECT_TRUE(keys.count("split_tunnel"));
    // An unknown key gives a null pointer, which callers of row() have to allow for.
    EXPECT_EQ(AppSettings::row("no_such_setting"), nullptr);
}

TEST(AppSettings, EachPropertyReadsItsDefaultThenSurvivesReopeningWithOneSignalPerChange) {
    // One file serves all the cases in turn. That works because each case has its own key: the
    // check that nothing is stored yet would fail if an earlier case had written the same one.
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.conf");
    for (const auto& c : propertyCases()) {
        SCOPED_TRACE(c.property);
        {
            // This inner scope ends the first holder and its store before the file is opened
            // again, so the value read afterwards cannot come from the objects that wrote it.
            auto store = std::make_shared<SettingsStore>(file);
            AppSettings settings(store);
            const QMetaProperty property = metaProperty(settings, c.property);
            ASSERT_TRUE(property.isValid());
            ASSERT_TRUE(property.hasNotifySignal());
            EXPECT_EQ(property.read(&settings), c.fallback);
            // Reading the default must not store it; the key is still absent after the read above.
            EXPECT_FALSE(store->contains(c.key));

            QSignalSpy changes(&settings, property.notifySignal());
            // The default written back changes nothing, so nothing is stored or announced.
            ASSERT_TRUE(property.write(&settings, c.fallback));
            EXPECT_EQ(changes.count(), 0);
            ASSERT_TRUE(property.write(&settings, c.other));
            // The second write of the same value finds nothing to change, so two writes give a
            // count of 1. For killSwitch the writes run false, true, true and only the step from
            // false to true is announced.
            ASSERT_TRUE(property.write(&settings, c.other));
            EXPECT_EQ(changes.count(), 1);
            EXPECT_TRUE(store->contains(c.key));
        }
        auto reopened = std::make_shared<SettingsStore>(file);
        AppSettings settings(reopened);
        EXPECT_EQ(metaProperty(settings, c.property).read(&settings), c.other);
    }
}

TEST(AppSettings, EachSignalFiresOnlyForItsOwnSettingAndAfterTheStoreHoldsIt) {
    auto store = std::make_shared<InMemoryKeyValueStore>();
    AppSettings settings(store);
    bool storedWhenAnnounced = false;
    // Sender and receiver live on one thread, so the lambda runs inside setKillSwitch(). It asks
    // the store at that very moment: if the signal came before the write, the flag would stay
    // false.
    QObject::connect(&settings, &AppSettings::killSwitchChanged, &settings,
                     [&] { storedWhenAnnounced = store->boolean("kill_switch") == true; });
    QSignalSpy autoConnect(&settings, &AppSettings::autoConnectChanged);
    settings.setKillSwitch(true);
    EXPECT_TRUE(storedWhenAnnounced);
    EXPECT_EQ(autoConnect.count(), 0);
}

TEST(AppSettings, SplitTunnelKeepsItsJsonFormAndAnnouncesOnlyChanges) {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.conf");
    auto store = std::make_shared<SettingsStore>(file);
    AppSettings settings(store);
    EXPECT_EQ(settings.splitTunnel(), data::SplitTunnel{});

    QSignalSpy changes(&settings, &AppSettings::splitTunnelChanged);
    settings.setSplitTunnel(data::SplitTunnel{});
    EXPECT_EQ(changes.count(), 0);
    settings.setSplitTunnel(someSplitSet());
    settings.setSplitTunnel(someSplitSet());
    EXPECT_EQ(changes.count(), 1);

    // With exceptions turned off, text that is not JSON parses to a discarded value, so a missing
    // or broken entry ends at the is_object() check instead of throwing.
    const auto json = data::Json::parse(store->data("split_tunnel").value_or(""), nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.value("mode", ""), "include");
    // The third field of an app is stored under bundleId even when it holds a desktop file name,
    // so files keep one form on both platforms.
    EXPECT_EQ(json["apps"][0].value("bundleId", ""), "firefox.desktop");
    // A second store on the same file finds the set while the first store is still open.
    EXPECT_EQ(AppSettings(std::make_shared<SettingsStore>(file)).splitTunnel(), someSplitSet());

    // A set stored by an earlier version loads as it was written; one in a form this version
    // cannot read, as the default set.
    using App = data::SplitTunnel::App;
    data::SplitTunnel earlier;
    earlier.enabled = true;
    earlier.mode = data::SplitTunnel::Mode::exclude;
    earlier.apps = {App{"/opt/Mail.app", "Mail", "org.example.Mail"}};
    // The first entry is complete and loads field by field. The other three have an unknown mode,
    // no mode or apps, and text that is not JSON; each has to read as a default-constructed set,
    // without an exception.
    const std::vector<std::pair<std::string, data::SplitTunnel>> stored{
        {R"({"enabled": true, "mode": "exclude", "apps": [{"path": "/opt/Mail.app",
             "name": "Mail", "bundleId": "org.example.Mail"}]})",
         earlier},
        {R"({"enabled": true, "mode": "sideways", "apps": []})", {}},
        {R"({"enabled": true})", {}},
        {"{not json", {}},
    };
    for (const auto& [bytes, expected] : stored) {
        SCOPED_TRACE(bytes);
        // The bytes go into the store past the setter, and the same holder has to show them at the
        // next read, so it may not keep answering from a set it parsed earlier.
        store->setData("split_tunnel", bytes);
        EXPECT_EQ(settings.splitTunnel(), expected);
    }

    // An app without a desktop id stores no key for it.
    settings.setSplitTunnel({true, data::SplitTunnel::Mode::include, {App{"/usr/bin/a", "A", {}}}});
    const auto plain = data::Json::parse(store->data("split_tunnel").value_or(""), nullptr, false);
    EXPECT_FALSE(plain["apps"][0].contains("bundleId"));
}

TEST(AppSettings, AutomaticServerChoiceRemovesTheStoredOne) {
    auto store = std::make_shared<InMemoryKeyValueStore>();
    AppSettings settings(store);
    QSignalSpy changes(&settings, &AppSettings::selectedServerIdChanged);
    settings.setSelectedServerId(std::string("de-1"));
    EXPECT_EQ(store->string("selected_server"), "de-1");
    settings.setSelectedServerId(std::nullopt);
    // No choice is stored as no entry at all, not as an empty text.
    EXPECT_FALSE(store->contains("selected_server"));
    settings.setSelectedServerId(std::nullopt);
    // Choosing de-1 is the first change and clearing it the second; clearing again changes
    // nothing, so three calls after the spy's start give two signals.
    EXPECT_EQ(changes.count(), 2);
}

TEST(AppSettings, ValuesOfAnotherKindReadAsTheDefault) {
    auto store = std::make_shared<InMemoryKeyValueStore>();
    // Both booleans default to true, so a reader that took "no" or "off" for false would fail the
    // checks below.
    store->setString("menu_bar_extra", "no");
    store->setString("update_automatic_checks", "off");
    store->setString("update_check_interval", "soon");
    AppSettings settings(store);
    EXPECT_TRUE(settings.menuBarExtra());
    EXPECT_TRUE(settings.automaticUpdateChecks());
    EXPECT_EQ(settings.updateCheckInterval(), AppSettings::defaultUpdateInterval);
}

TEST(AppSettings, MuteListLosesOldRemarksAndIsWrittenBackCleaned) {
    auto store = std::make_shared<InMemoryKeyValueStore>();
    // The raw string needs the delimiter j because the text itself contains a closing bracket
    // followed by a quote, which would end a plain raw string.
    store->setData("competing_vpn_muted", R"j(["wg0 (WireGuard)","tun1"])j");
    AppSettings settings(store);
    const std::vector<std::string> cleaned{"wg0", "tun1"};
    EXPECT_EQ(settings.competingVpnMuted(), cleaned);
    // The read above is what rewrites the entry: no setter was called, yet the store now holds the
    // cleaned list as compact JSON.
    EXPECT_EQ(store->data("competing_vpn_muted"), R"(["wg0","tun1"])");

    // An object, a list with a number in it and text that is not JSON. The mixed list reads as
    // empty too: its valid "wg0" is not kept.
    for (const char* broken : {"{}", R"(["wg0", 3])", "nonsense"}) {
        SCOPED_TRACE(broken);
        store->setData("competing_vpn_muted", broken);
        EXPECT_TRUE(settings.competingVpnMuted().empty());
    }
}

}  // namespace
}  // namespace nimbra::app
