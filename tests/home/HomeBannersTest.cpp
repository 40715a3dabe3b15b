// The banner stack's rules as tables: which banners show and in what order, the failure texts,
// the update version, the server banner's plan, the cancel confirmation and the footer's
// spoken devices value.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "App/Design/Palette.hpp"
#include "App/UI/HomeBannerModel.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::app {
namespace {

using data::Json;
using State = vpn::Connection::State;

// Holds no strings, which is enough where only the kinds of the banners are compared.
const data::TableLocalization keys("en", {}, {});

// Keeps the order and any duplicates of the rows, so one comparison checks which banners show, how
// often and in which order.
std::vector<BannerKind> kinds(const BannerInputs& in) {
    std::vector<BannerKind> out;
    for (const auto& row : homeBanners(in, keys)) out.push_back(row.kind);
    return out;
}

// Without a credit, this is the plain unpaid invoice that raises the payment banner when nothing
// hides it.
data::UnpaidInvoice invoice(std::optional<double> credit = std::nullopt) {
    data::UnpaidInvoice out;
    out.invoiceId = "inv-1";
    out.amount = 9.5;
    out.currency = "EUR";
    out.creditApplied = credit;
    return out;
}

// Each case starts from default inputs and sets only what it needs, so the expected list names
// every banner those fields raise.
TEST(HomeBannersTest, SeveralConditionsShowInSlotOrder) {
    struct Case {
        std::string name;
        BannerInputs in;
        std::vector<BannerKind> shown;
    };
    std::vector<Case> cases;

    // Being offline hides the payment banner but not the failure, which keeps its place ahead of
    // the offline banner.
    BannerInputs failedOffline;
    failedOffline.state = State::Failed;
    failedOffline.failureCode = "start_failed";
    failedOffline.offline = true;
    failedOffline.unpaidInvoice = invoice();
    cases.push_back({"failed while offline, no payment banner offline",
                     failedOffline,
                     {BannerKind::Failure, BannerKind::Offline}});

    // The subscription gate and the device limit are separate slots, so neither hides the other
    // here.
    BannerInputs unpaidOver;
    unpaidOver.subscriptionGate = "subscription_unpaid";
    unpaidOver.devicesOverLimit = true;
    unpaidOver.devices = data::DevicesCounter{4, 3};
    cases.push_back({"unpaid with too many devices",
                     unpaidOver,
                     {BannerKind::UnpaidSubscription, BannerKind::DevicesOverLimit}});

    // Copied from the case above and differing only in the counter: the over-limit flag alone
    // raises no banner, because its text needs both numbers.
    BannerInputs overWithoutCounter = unpaidOver;
    overWithoutCounter.devices.reset();
    cases.push_back(
        {"over the limit without a counter", overWithoutCounter, {BannerKind::UnpaidSubscription}});

    // Both conditions share one slot. When the subscription holds the connection too, the gate
    // banner takes the place of the plain holding banner.
    BannerInputs bothHolds;
    bothHolds.heldBySubscription = true;
    bothHolds.killSwitchHolding = true;
    cases.push_back({"held and holding", bothHolds, {BannerKind::KillSwitchGate}});

    BannerInputs holding;
    holding.killSwitchHolding = true;
    cases.push_back({"holding alone", holding, {BannerKind::KillSwitchHolding}});

    // A broken connection counts only in the connected state. While connecting it shows nothing,
    // and after a failure the failure banner stands alone, even with no failure code set. The
    // empty list has to spell out its type, as there is no element to deduce it from.
    for (const auto state : {State::Connecting, State::Failed, State::Connected}) {
        BannerInputs broken;
        broken.connectionBroken = true;
        broken.state = state;
        cases.push_back({"broken in state " + std::to_string(static_cast<int>(state)), broken,
                         state == State::Connected ? std::vector{BannerKind::TunnelDead}
                         : state == State::Failed  ? std::vector{BannerKind::Failure}
                                                   : std::vector<BannerKind>{}});
    }

    // While the state is being revalidated the offline banner stays away, and the invoice does not
    // step into the gap.
    BannerInputs revalidating;
    revalidating.offline = true;
    revalidating.revalidating = true;
    revalidating.unpaidInvoice = invoice();
    cases.push_back({"offline and revalidating", revalidating, {}});

    // An unpaid invoice outranks the coming renewal. The cases hold copies of their inputs, so
    // clearing the invoice afterwards leaves the first case as it was.
    BannerInputs paymentAndRenewal;
    paymentAndRenewal.unpaidInvoice = invoice();
    paymentAndRenewal.renewal = data::RenewalInfo{};
    cases.push_back({"invoice and renewal", paymentAndRenewal, {BannerKind::PendingPayment}});
    paymentAndRenewal.unpaidInvoice.reset();
    cases.push_back({"renewal alone", paymentAndRenewal, {BannerKind::Renewal}});

    // Fixes the order of nine slots at once, from the server's banner at the top to offline at the
    // bottom. A device-limit gate and the over-limit counter both show, the counter first. A new
    // kind of banner has to find its place in this list.
    BannerInputs everything;
    everything.serverBanner = data::RemoteContent::Banner{};
    everything.updateVersion = "2.0";
    everything.showsCompetingVpn = true;
    everything.competingVpn = {"wg0", "tun1"};
    everything.killSwitchHolding = true;
    everything.state = State::Failed;
    everything.subscriptionGate = "device_limit_reached";
    everything.trafficExhausted = true;
    everything.devicesOverLimit = true;
    everything.devices = data::DevicesCounter{4, 3};
    everything.offline = true;
    cases.push_back({"all at once",
                     everything,
                     {BannerKind::Server, BannerKind::Update, BannerKind::CompetingVpn,
                      BannerKind::KillSwitchHolding, BannerKind::Failure, BannerKind::Traffic,
                      BannerKind::DevicesOverLimit, BannerKind::DeviceLimit, BannerKind::Offline}});

    BannerInputs noSub;
    noSub.subscriptionGate = "no_subscription";
    cases.push_back({"no subscription", noSub, {BannerKind::NoSubscription}});
    // The same code in another letter case is an unknown gate and shows nothing.
    noSub.subscriptionGate = "No_Subscription";
    cases.push_back({"gate codes compare exactly", noSub, {}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kinds(c.in), c.shown);
    }
}

// The table holds short patterns for the texts checked below, so the expected strings show exactly
// which value went into which placeholder.
TEST(HomeBannersTest, EachBannerCarriesItsTextsIconAndButton) {
    const data::TableLocalization english("en",
                                          {{"banner_update_title", "Version %@ is available"},
                                           {"banner_competing_text", "%@ may interfere"},
                                           {"gate_devices_over_text", "%1$d of %2$d"},
                                           {"banner_offline_text", "%@ cannot be reached"},
                                           {"banner_renewal_title", "Renews on %@"},
                                           {"banner_renewal_text", "Costs %@"},
                                           {"btn_cancel", "Cancel"}},
                                          {});
    // These inputs give five rows in slot order: update, competing VPN, traffic, devices over the
    // limit, renewal. The indexes below rely on that order.
    BannerInputs in;
    in.updateVersion = "2.1";
    in.showsCompetingVpn = true;
    in.competingVpn = {"wg0", "tun1"};
    in.devicesOverLimit = true;
    in.devices = data::DevicesCounter{4, 3};
    in.trafficExhausted = true;
    in.trafficGateTitle = "Traffic used up";
    in.trafficGateText = "Top up";
    in.renewal = data::RenewalInfo{};
    in.renewal->amount = 1500;
    in.renewal->currency = "RUB";
    in.renewal->expiresAt = "bad date";
    in.renewalPayTitle = "Pay";
    const auto rows = homeBanners(in, english);
    // Asserted rather than expected, since indexing a shorter list below would be undefined
    // behaviour.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].title, "Version 2.1 is available");
    EXPECT_EQ(rows[0].accent, BannerAccent::Info);
    // Several interface names are joined with a comma and a space before they fill the single
    // placeholder.
    EXPECT_EQ(rows[1].subtitle, "wg0, tun1 may interfere");
    EXPECT_TRUE(rows[1].actionNeutral);
    EXPECT_EQ(rows[2].title, "Traffic used up");
    EXPECT_EQ(rows[2].icon, "solar-chart");
    // The numbered placeholders take the counter's values in order: 4 devices in use, then the
    // limit of 3.
    EXPECT_EQ(rows[3].subtitle, "4 of 3");
    // A date that cannot be read is shown as it came instead of leaving the title empty.
    EXPECT_EQ(rows[4].title, "Renews on bad date");
    // A whole amount has no decimals, and the rouble sign follows the number.
    EXPECT_EQ(rows[4].subtitle, "Costs 1500 \u20bd");
    EXPECT_EQ(rows[4].actionTitle, "Pay");
    EXPECT_FALSE(rows[4].secondaryTitle);

    // The host fills the text, and there is no button to press.
    BannerInputs offline;
    offline.offline = true;
    offline.backendHost = "api.example.net";
    const auto off = homeBanners(offline, english);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].subtitle, "api.example.net cannot be reached");
    EXPECT_FALSE(off[0].actionTitle);

    // The pay title is passed in ready-made and used unchanged, while the second button takes its
    // text from the string table.
    BannerInputs pending;
    pending.unpaidInvoice = invoice();
    pending.unpaidPayTitle = "Pay \u20ac9.50";
    const auto pay = homeBanners(pending, english);
    ASSERT_EQ(pay.size(), 1u);
    EXPECT_EQ(pay[0].actionTitle, "Pay \u20ac9.50");
    EXPECT_EQ(pay[0].secondaryTitle, "Cancel");
}

// Reads the shipped English strings from the source tree, independent of the working directory. If
// they do not parse, the result is an empty object, so the lookups below fail as ordinary
// expectations.
Json englishTable() {
    std::ifstream in(std::filesystem::path(NIMBRA_SOURCE_DIR) /
                     "App/Resources/Localization/en.lproj/Localizable.strings");
    std::ostringstream text;
    text << in.rdbuf();
    return data::plist::parse(text.str()).value_or(Json::object());
}

TEST(HomeBannersTest, FailureCodesMapToTheirTexts) {
    struct Case {
        std::string_view code;
        std::string_view base;
    };
    // Several codes may share one base, from which both keys are built: "start_failed" gives
    // "banner_vpn_start_title" and "banner_vpn_start_text". Codes compare exactly, so
    // "Start_Failed" falls through to the generic pair.
    const std::vector<Case> cases{
        {"bad_config", "banner_bad_config"},
        {"no_servers", "banner_no_servers"},
        {"vpn_start_failed", "banner_vpn_start"},
        {"start_failed", "banner_vpn_start"},
        {"daemon_approval_required", "banner_daemon_approval"},
        {"daemon_register_failed", "banner_daemon_error"},
        {"daemon_unreachable", "banner_daemon_error"},
        {"singbox_missing", "banner_daemon_error"},
        {"config_write_failed", "banner_daemon_error"},
        {"bad_request", "banner_daemon_error"},
        {"forbidden", "banner_forbidden"},
        {"killswitch_failed", "banner_ks_failed"},
        {"killswitch_no_servers", "banner_ks_failed"},
        {"tunnel_crashed", "banner_tunnel_crashed"},
        // Nothing here produces these: the generic texts.
        {"cancelled", "banner_conn_error"},
        {"", "banner_conn_error"},
        {"vpn_permission_denied", "banner_conn_error"},
        {"engine_missing", "banner_conn_error"},
        {"Start_Failed", "banner_conn_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto keys = failedBannerKeys(c.code);
        EXPECT_EQ(keys.title, std::string(c.base) + "_title");
        EXPECT_EQ(keys.text, std::string(c.base) + "_text");
    }

    // Every code that can end a connect in failure has texts of its own, and they exist.
    const Json english = englishTable();
    using Failure = vpn::Connection::Failure;
    // Walks the enum by number from NoServers up to, but not including, Other. A failure added
    // between the two is covered without touching this test; one placed outside that range is not.
    for (int i = static_cast<int>(Failure::NoServers); i < static_cast<int>(Failure::Other); ++i) {
        const auto failure = static_cast<Failure>(i);
        if (failure == Failure::Cancelled) continue;
        const std::string_view code = vpn::Connection::code(failure);
        SCOPED_TRACE(code);
        const auto keys = failedBannerKeys(code);
        // Two separate mistakes are caught here: a code that nobody mapped, which would get the
        // generic title, and a mapped key that has no English string.
        EXPECT_NE(keys.title, "banner_conn_error_title");
        EXPECT_TRUE(english.contains(std::string(keys.title)));
        EXPECT_TRUE(english.contains(std::string(keys.text)));
    }
}

TEST(HomeBannersTest, TheUpdateBannerPrefersTheUpdatersVersion) {
    using Rule = data::RemoteContent::VersionRule;
    // Only the second field is set here and only the first in the rule below; the results show
    // that the second is the version the banner offers.
    const Rule recommending{std::nullopt, "1.9", std::nullopt};
    const Rule silent{"1.0", std::nullopt, std::nullopt};
    EXPECT_EQ(updateVersion("2.0", false, std::nullopt), "2.0");
    EXPECT_EQ(updateVersion("2.0", true, recommending), "2.0");
    // Without a version from the updater the rule's one is used, but only when the flag is true.
    // With the flag false, or with a rule that recommends nothing, there is no version and so no
    // update banner.
    EXPECT_EQ(updateVersion(std::nullopt, true, recommending), "1.9");
    EXPECT_EQ(updateVersion(std::nullopt, false, recommending), std::nullopt);
    EXPECT_EQ(updateVersion(std::nullopt, true, silent), std::nullopt);
    EXPECT_EQ(updateVersion(std::nullopt, true, std::nullopt), std::nullopt);
}

TEST(HomeBannersTest, TheServerBannerIsPickedForAPaidPlanOnlyWithoutAGate) {
    // Of these combinations only this one gives "paid"; turning either outer flag on, or the
    // middle one off, falls back to "free".
    EXPECT_EQ(serverBannerPlan(false, true, false), "paid");
    EXPECT_EQ(serverBannerPlan(false, true, true), "free");
    EXPECT_EQ(serverBannerPlan(true, true, false), "free");
    EXPECT_EQ(serverBannerPlan(false, false, false), "free");
}

TEST(HomeBannersTest, CancellingAsksFirstAndNamesABonusFromOneCent) {
    const data::TableLocalization english(
        "en", {{"invoice_cancel_bonus_back", "%@ returns"}, {"invoice_cancel_title", "Cancel?"}},
        {});
    struct Case {
        std::optional<double> credit;
        std::string message;
    };
    // The limit is one cent, inclusive: 0.009 counts as no bonus and leaves the message empty,
    // while 0.01 is named.
    const std::vector<Case> cases{
        {std::nullopt, ""},     {0.0, ""}, {0.009, ""}, {0.01, "\u20ac0.01 returns"},
        {5, "\u20ac5 returns"},
    };
    for (const auto& c : cases) {
        // A missing credit is traced as -1 to tell it apart from the 0.0 case.
        SCOPED_TRACE(c.credit.value_or(-1));
        // The credit is dereferenced only after carriesBonus accepts it, so that function has to
        // return false for a missing one. An amount of 0 stands for no bonus.
        const BonusCancel cancel{"inv", carriesBonus(c.credit) ? *c.credit : 0, "EUR"};
        const auto alert = cancelAlert(cancel, english);
        EXPECT_EQ(alert.title, "Cancel?");
        // The euro sign comes before the number, and a whole amount such as 5 is written without
        // decimals.
        EXPECT_EQ(alert.message, c.message);
        // The table has no string for the two button titles, so the lookup returns the key itself.
        EXPECT_EQ(alert.confirmTitle, "invoice_cancel_confirm");
        EXPECT_EQ(alert.keepTitle, "invoice_cancel_keep");
    }
}

TEST(HomeBannersTest, TheDevicesValueIsSpokenWithItsLimit) {
    const data::TableLocalization english(
        "en",
        {{"a11y_devices_of", "%1$d of %2$d devices"}, {"gate_devices_over_title", "Too many"}}, {});
    const data::DevicesCounter counter{4, 3};
    // With a counter the spoken text is built from its numbers, not from the visible "4/3". Being
    // over the limit adds the gate's title as a second sentence.
    EXPECT_EQ(footerDevicesA11y(counter, false, "4/3", english), "4 of 3 devices");
    EXPECT_EQ(footerDevicesA11y(counter, true, "4/3", english), "4 of 3 devices. Too many");
    // Without a counter the visible text is returned unchanged, and the over-limit flag adds
    // nothing.
    EXPECT_EQ(footerDevicesA11y(std::nullopt, true, "—", english), "—");
}

// Info takes the tint colour; the other two accents have palette colours of the same name.
TEST(HomeBannerAccents, TakeTheirPaletteColours) {
    EXPECT_EQ(bannerAccentColor(BannerAccent::Warning), design::Palette::warning);
    EXPECT_EQ(bannerAccentColor(BannerAccent::Error), design::Palette::error);
    EXPECT_EQ(bannerAccentColor(BannerAccent::Info), design::Palette::tint);
}

}  // namespace
}  // namespace nimbra::app
