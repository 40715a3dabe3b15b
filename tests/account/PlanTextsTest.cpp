// What the account and subscription screens derive from the account data: which plan view
// shows, the plan card, the store section and its cards, the unpaid plan, the account header.
#include <gtest/gtest.h>

#include "App/Data/Models/DisplayText.hpp"
#include "App/UI/ProfileViewModel.hpp"
#include "App/UI/SubscriptionScreenModel.hpp"

// Each case's records name only the members it sets; the others stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nimbra::app::test {
namespace {

// The texts are short and mostly distinct, so an expected string shows which key was used.
// tier_family is the only tier name here; cases with a limit of 5 devices expect it, while limits
// of 3 and 7 fall back to the product name. The placeholders come in several forms (%d, %@ and the
// numbered %1$@), so filling them in is tested as well.
const data::TableLocalization planTexts("en",
                                        {{"devices_count", "%d devices"},
                                         {"footer_plan_free", "Free plan"},
                                         {"tier_family", "Family"},
                                         {"plan_period", "Period"},
                                         {"plan_renews", "Renews"},
                                         {"footer_plan_until", "Until"},
                                         {"plan_price", "Price"},
                                         {"plan_free_price", "Free"},
                                         {"plan_traffic", "Traffic"},
                                         {"plan_perk_traffic_term", "%d MB once"},
                                         {"plan_perk_traffic_free", "%d MB a month"},
                                         {"plan_appstore_note_mac", "note"},
                                         {"plan_appstore_renewal_off_mac_short", "off, pay"},
                                         {"plan_appstore_renewal_off_mac", "off"},
                                         {"btn_pay", "Pay"},
                                         {"btn_pay_amount", "Pay %@"},
                                         {"gp_status_renews", "Renews %@"},
                                         {"gp_status_off", "Ends %@"},
                                         {"gp_renew_here", "Renew here."},
                                         {"gp_status_on_hold", "On hold"},
                                         {"gp_status_grace", "Grace"},
                                         {"pending_upgrade_text", "To %1$@ for %2$@"}},
                                        {});

// The period formatter handed to planCardText. It does no plural forms, so 3 and "month" give "3
// month", and the expected rows do not depend on the application's own wording.
std::string period(std::int64_t count, const std::string& unit) {
    return std::to_string(count) + " " + unit;
}

// The price is above zero, so a service counts as paid unless a case sets it to 0. Optional
// members stay unset until a case fills them.
data::Service serviceOf(std::string id, std::string status) {
    data::Service out;
    out.id = std::move(id);
    out.status = std::move(status);
    out.price = 7.99;
    return out;
}

// A non-empty list decides before the load flags do: an active service wins wherever it stands,
// then an unpaid one, and a list with neither gives the paywall even while loading. With an empty
// list, a failed load gives LoadFailed, a finished one the paywall, and anything else the
// skeleton. Statuses are compared with exact case, so "Active" is not "active".
TEST(SubscriptionChoice, FirstRuleThatApplies) {
    using S = SubscriptionShows;
    const struct {
        const char* name;
        std::vector<const char*> statuses;
        bool loaded;
        bool failed;
        S shows;
        // The index of the service shown; -1 for none.
        int shown;
    } cases[] = {
        {"loading, nothing known", {}, false, false, S::Skeleton, -1},
        {"loaded empty", {}, true, false, S::Paywall, -1},
        {"first load failed, nothing cached", {}, true, true, S::LoadFailed, -1},
        {"only cancelled ones: at once", {"cancelled"}, false, false, S::Paywall, -1},
        {"a failed load with a cached list shows the list", {"active"}, true, true, S::Active, 0},
        {"active behind pending wins", {"pending", "active"}, false, false, S::Active, 1},
        {"first of two active", {"active", "active"}, true, false, S::Active, 0},
        {"suspended", {"cancelled", "suspended"}, true, false, S::Unpaid, 1},
        {"case counts", {"Active", "PENDING"}, true, false, S::Paywall, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<data::Service> services;
        // The id is the service's index, taken before it is added: "0" for the first, "1" for the
        // second. That lets the check below compare ids with the expected index.
        for (const auto* status : c.statuses)
            services.push_back(serviceOf(std::to_string(services.size()), status));
        const auto choice = chooseSubscriptionView(services, c.loaded, c.failed);
        EXPECT_EQ(choice.shows, c.shows);
        // Both sides are optional ids, so one comparison covers the wrong service, a missing one
        // and one that should not be there.
        EXPECT_EQ(choice.service ? std::optional(choice.service->id) : std::nullopt,
                  c.shown < 0 ? std::nullopt : std::optional(std::to_string(c.shown)));
    }
}

// In the expected rows the third member is false for the first row and true for the ones after it.
// The same "Renews" row therefore has true below a period and false when it stands alone.
TEST(PlanCard, RowsTitleAndBadge) {
    using Rows = std::vector<PlanInfoRow>;
    // The base of the paid cases; the variants below copy it and change just what their case is
    // about. Its limit of 5 devices gives the title "Family", so the product name "Family plan" is
    // not shown.
    auto paid = serviceOf("1", "active");
    paid.deviceLimit = 5;
    paid.productName = "Family plan";
    paid.billingPeriod = 3;
    paid.billingUnit = "month";
    paid.expiresAt = "2030-04-12T00:00:00Z";
    // Expected dates come from the same shortDate function, so the test fixes which date is shown
    // and not how it is written.
    const std::string ends = data::shortDate(paid.expiresAt);

    // A period of 0 removes the "Period" row. Without a device limit there is neither a tier nor a
    // device count, so the product name fills both the title and the line beneath it.
    auto noPeriod = paid;
    noPeriod.billingPeriod = 0;
    noPeriod.deviceLimit.reset();
    // The period is still 3 here: an empty unit alone is enough to drop the row. A missing end
    // date keeps the "Renews" row and shows a dash in it.
    auto emptyUnit = paid;
    emptyUnit.billingUnit = "";
    emptyUnit.expiresAt.reset();
    emptyUnit.deviceLimit = 3;
    // A renewal explicitly switched off at the store changes the label from "Renews" to "Until";
    // the date stays the service's own.
    auto storeOff = paid;
    storeOff.renewalSource = "app_store";
    storeOff.appStore = data::AppStoreRenewal{.autoRenew = false};
    auto onHold = paid;
    onHold.renewalSource = "google_play";
    onHold.googlePlay = data::GooglePlayRenewal{.onHold = true};
    // Keeps the Google Play record with onHold set but changes the source, which shows that the
    // record counts only when the service renews through Google Play.
    auto onHoldSite = onHold;
    onHoldSite.renewalSource = "site";

    // A price of 0 selects the free layout, with a price row in place of the period. The device
    // limit is unset, and the card then says "1 devices".
    auto free = serviceOf("2", "active");
    free.price = 0;
    // The reset value "once" selects the one-time wording and adds the "Until" row from
    // freeExpiresAt. The monthly plan below leaves the reset unset and gets "a month".
    data::PlanInfo once{
        .trafficLimitMb = 500, .trafficReset = "once", .freeExpiresAt = "2030-01-02T00:00:00Z"};
    data::PlanInfo monthly{.trafficLimitMb = 300};
    // Has an end date but no traffic limit, to show that the end is listed only together with a
    // quota.
    data::PlanInfo noLimit{.freeExpiresAt = "2030-01-02T00:00:00Z"};

    const struct {
        const char* name;
        data::Service service;
        std::optional<data::PlanInfo> plan;
        PlanCardText card;
    } cases[] = {
        {"paid with period",
         paid,
         {},
         {"Family", "5 devices", "active", false,
          Rows{{"Period", "3 month", false}, {"Renews", ends, true}}}},
        {"no period, no limit: product name twice",
         noPeriod,
         {},
         {"Family plan", "Family plan", "active", false, Rows{{"Renews", ends, false}}}},
        {"empty unit, no end",
         emptyUnit,
         {},
         {"Family plan", "3 devices", "active", false, Rows{{"Renews", "\u2014", false}}}},
        {"store will not renew",
         storeOff,
         {},
         {"Family", "5 devices", "active", false,
          Rows{{"Period", "3 month", false}, {"Until", ends, true}}}},
        {"google play on hold", onHold, {}, {"Family", "5 devices", "active", true, {}}},
        {"on hold only for google play",
         onHoldSite,
         {},
         {"Family", "5 devices", "active", false, {}}},
        {"free, one-time quota with its end",
         free,
         once,
         {"Free plan", "1 devices", "active", false,
          Rows{{"Price", "Free", false},
               {"Traffic", "500 MB once", true},
               {"Until", data::shortDate(once.freeExpiresAt), true}}}},
        {"free, monthly quota",
         free,
         monthly,
         {"Free plan", "1 devices", "active", false,
          Rows{{"Price", "Free", false}, {"Traffic", "300 MB a month", true}}}},
        {"free without a limit: no end either",
         free,
         noLimit,
         {"Free plan", "1 devices", "active", false, Rows{{"Price", "Free", false}}}},
        {"free without subscription data",
         free,
         {},
         {"Free plan", "1 devices", "active", false, Rows{{"Price", "Free", false}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = planCardText(c.service, c.plan, planTexts, period);
        // An expected card without rows means that the case does not check them: the actual rows
        // are cleared, so the comparison covers the other members. A case therefore cannot assert
        // that a card has no rows.
        if (c.card.rows.empty()) card.rows.clear();
        EXPECT_EQ(card, c.card);
    }
}

// The renewal source is looked at first, then a pending upgrade, then the upgrade targets, which
// also need the application to be online. The cancellation link is judged separately and does not
// depend on being offline.
TEST(StoreSection, SectionAndCancellationLink) {
    using S = StoreSection;
    // The base meets every condition for the cancellation link: cancellable is true, an end date
    // is set, no cancellation is scheduled and no store handles the renewal. A case that breaks
    // one of them expects the link to go.
    auto base = serviceOf("1", "active");
    base.cancellable = true;
    base.expiresAt = "2030-01-01T00:00:00Z";
    base.upgradeTargets = std::vector<data::UpgradeTarget>{{.productId = "13"}};
    // Returns a changed copy, so the cases cannot affect each other through base.
    const auto with = [&](auto change) {
        auto out = base;
        change(out);
        return out;
    };
    const struct {
        const char* name;
        data::Service service;
        bool offline;
        S section;
        bool cancelLink;
    } cases[] = {
        {"site plan with targets", base, false, S::UpgradeTargets, true},
        {"offline: no targets", base, true, S::None, true},
        {"\"site\" is no store", with([](auto& s) { s.renewalSource = "site"; }), false,
         S::UpgradeTargets, true},
        {"no targets", with([](auto& s) { s.upgradeTargets = std::vector<data::UpgradeTarget>{}; }),
         false, S::None, true},
        {"pending upgrade, also offline",
         with([](auto& s) { s.pendingUpgrade = data::PendingUpgrade{}; }), true, S::PendingUpgrade,
         true},
        {"app store", with([](auto& s) { s.renewalSource = "app_store"; }), false, S::AppStore,
         false},
        {"google play wins over a pending upgrade", with([](auto& s) {
             // Both changes are needed: with the source alone, the case would not show which of
             // the two sections takes precedence.
             s.renewalSource = "google_play";
             s.pendingUpgrade = data::PendingUpgrade{};
         }),
         false, S::GooglePlay, false},
        {"another store", with([](auto& s) { s.renewalSource = "huawei"; }), false, S::OtherStore,
         false},
        {"cancellation scheduled",
         with([](auto& s) { s.cancellation = data::Cancellation{"end_of_period"}; }), false,
         S::UpgradeTargets, false},
        {"not cancellable", with([](auto& s) { s.cancellable = false; }), false, S::UpgradeTargets,
         false},
        {"cancellable unknown", with([](auto& s) { s.cancellable.reset(); }), false,
         S::UpgradeTargets, false},
        {"no end", with([](auto& s) { s.expiresAt.reset(); }), false, S::UpgradeTargets, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storeSectionOf(c.service, c.offline), c.section);
        EXPECT_EQ(showsCancelLink(c.service), c.cancelLink);
    }
}

// autoRenew has three states. Unset gives the same card as true, and so does a missing record; an
// open invoice is then ignored. Only an explicit false turns the first member true and lets the
// invoice add a pay button.
TEST(StoreCards, AppStoreStates) {
    auto base = serviceOf("1", "active");
    base.renewalSource = "app_store";
    const data::PendingInvoice invoice{.invoiceId = "7", .amount = 5, .currency = "EUR"};
    // A credit makes the button name a sum, and that is the invoice's full amount: with 5 EUR and
    // a credit of 1 it says 5, not 4.
    auto credited = invoice;
    credited.creditApplied = 1;
    const struct {
        const char* name;
        std::optional<data::AppStoreRenewal> record;
        std::optional<data::PendingInvoice> invoice;
        AppStoreCardText card;
    } cases[] = {
        {"no record", {}, invoice, {false, "note", ""}},
        {"renewal not reported", data::AppStoreRenewal{}, invoice, {false, "note", ""}},
        {"renewal on", data::AppStoreRenewal{.autoRenew = true}, invoice, {false, "note", ""}},
        {"off, nothing to pay", data::AppStoreRenewal{.autoRenew = false}, {}, {true, "off", ""}},
        {"off, invoice open",
         data::AppStoreRenewal{.autoRenew = false},
         invoice,
         {true, "off, pay", "Pay"}},
        {"off, invoice with credit names the amount",
         data::AppStoreRenewal{.autoRenew = false},
         credited,
         {true, "off, pay", "Pay " + data::money(5, "EUR")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so a record or invoice set by one does not remain for the
        // next.
        auto service = base;
        service.appStore = c.record;
        service.pendingInvoice = c.invoice;
        EXPECT_EQ(appStoreCardText(service, planTexts), c.card);
    }
}

// On hold outranks grace, and either replaces the renewal text with a warning. Otherwise the text
// depends on autoRenew, where unset counts as renewing. Once renewal is off, an open invoice gives
// a pay button; without one, the text gains the hint "Renew here." instead.
TEST(StoreCards, GooglePlayStates) {
    auto base = serviceOf("1", "active");
    base.renewalSource = "google_play";
    base.expiresAt = "2030-05-01T00:00:00Z";
    // The service's own date and the store's are more than a year apart, so the expected text
    // reveals which was used. The store's date is preferred when the record has one.
    const std::string own = data::shortDate(base.expiresAt);
    const std::string stores = data::shortDate(std::optional<std::string>("2031-06-02T00:00:00Z"));
    const data::PendingInvoice invoice{.invoiceId = "7", .amount = 4.5, .currency = "EUR"};
    using R = data::GooglePlayRenewal;
    // Leaves autoRenew unset. Its case also has an invoice, to show that no pay button appears
    // while the plan counts as renewing.
    const R dated{.expiresAt = "2031-06-02T00:00:00Z"};
    const struct {
        const char* name;
        std::optional<R> record;
        std::optional<data::PendingInvoice> invoice;
        GooglePlayCardText card;
    } cases[] = {
        {"no record: the service's own date", {}, {}, {false, "Renews " + own, "", "", "", {}}},
        {"on hold and in grace: on hold only",
         R{.productId = "gp.max", .gracePeriod = true, .onHold = true},
         {},
         {true, "On hold", "exclamationmark.circle", "error", "", "gp.max"}},
        {"grace",
         R{.gracePeriod = true},
         {},
         {true, "Grace", "exclamationmark.triangle", "warning", "", {}}},
        {"renewal not reported: renews, the store's date",
         dated,
         invoice,
         {false, "Renews " + stores, "", "", "", {}}},
        {"off with an invoice",
         R{.autoRenew = false},
         invoice,
         {false, "Ends " + own, "", "", "Pay " + data::money(4.5, "EUR"), {}}},
        {"off, nothing to pay",
         R{.autoRenew = false},
         {},
         {false, "Ends " + own + " Renew here.", "", "", "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = base;
        service.googlePlay = c.record;
        service.pendingInvoice = c.invoice;
        EXPECT_EQ(googlePlayCardText(service, planTexts), c.card);
    }
}

// The text falls back to a dash for an unknown name or price, while the button needs an amount, a
// currency and an invoice id together. An applied credit adds a BonusCancel with the service id,
// the credit and the currency.
TEST(StoreCards, PendingUpgrade) {
    // The id is distinctive because it has to reappear in the expected BonusCancel; the invoice id
    // 10457 must not take its place.
    const auto service = serviceOf("5121", "active");
    using U = data::PendingUpgrade;
    // Has everything needed for a price and a button. Most cases take away or change one member,
    // so a difference in the card can be traced to it.
    const U full{
        .invoiceId = "10457", .amount = 4.5, .currency = "EUR", .targetProductName = "Max"};
    const auto with = [&](auto change) {
        auto out = full;
        change(out);
        return out;
    };
    // The price stays at the full 4.5 EUR when a credit of 1.25 is applied; the button does not
    // offer 3.25. Amounts and credits of 0.009 are treated as nothing, so comparing with exactly
    // zero would break two of the cases.
    const std::string price = data::money(4.5, "EUR");
    const struct {
        const char* name;
        U upgrade;
        PendingUpgradeCardText card;
    } cases[] = {
        {"all known", full, {"To Max for " + price, "Pay", {}}},
        {"no target name",
         with([](U& u) { u.targetProductName.reset(); }),
         {"To \u2014 for " + price, "Pay", {}}},
        {"no currency: no price, no pay",
         with([](U& u) { u.currency.reset(); }),
         {"To Max for \u2014", "", {}}},
        {"no invoice: no pay",
         with([](U& u) { u.invoiceId.reset(); }),
         {"To Max for " + price, "", {}}},
        {"an amount of 0 (or 0.009): no price, no pay",
         with([](U& u) { u.amount = 0.009; }),
         {"To Max for \u2014", "", {}}},
        {"credit of 0.009 asks nothing",
         with([](U& u) { u.creditApplied = 0.009; }),
         {"To Max for " + price, "Pay", {}}},
        {"credit above asks first, names the amount",
         with([](U& u) { u.creditApplied = 1.25; }),
         {"To Max for " + price, "Pay " + price, BonusCancel{"5121", 1.25, "EUR"}}},
        {"credit without a currency",
         with([](U& u) {
             // Without a currency there is no price and no button, yet the BonusCancel is still
             // filled, with an empty currency.
             u.creditApplied = 1.25;
             u.currency.reset();
         }),
         {"To Max for \u2014", "", BonusCancel{"5121", 1.25, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pendingUpgradeCardText(service, c.upgrade, planTexts), c.card);
    }
}

// With a device limit the heading is the device count and the second text the tier, or the product
// name where no tier fits. Without a limit the product name becomes the heading and the second
// text stays empty.
TEST(UnpaidPlan, HeaderInvoiceAndButton) {
    auto suspended = serviceOf("1", "suspended");
    suspended.productName = "Solo";
    auto pending = serviceOf("2", "pending");
    pending.deviceLimit = 5;
    pending.productName = "Raw";
    // The amount appears twice in the expected text, by itself and on the button, because an
    // unpaid plan has its price shown as well as asked for.
    pending.pendingInvoice = data::PendingInvoice{
        .invoiceId = "9", .dueAt = "2030-03-04T00:00:00Z", .amount = 12, .currency = "USD"};
    // 7 devices match no tier, so "Raw" appears where the pending service shows "Family". Removing
    // the due date empties that text alone; amount and button stay.
    auto noTier = pending;
    noTier.deviceLimit = 7;
    noTier.pendingInvoice->dueAt.reset();
    const std::string amount = data::money(12, "USD");
    // This service has no invoice, so the members left out of the expected value (amount, due date
    // and button) must be empty.
    EXPECT_EQ(unpaidPlanText(suspended, planTexts), (UnpaidPlanText{"Solo", "", "suspended"}));
    EXPECT_EQ(unpaidPlanText(pending, planTexts),
              (UnpaidPlanText{"5 devices", "Family", "pending", amount,
                              data::shortDate(pending.pendingInvoice->dueAt), "Pay " + amount}));
    EXPECT_EQ(unpaidPlanText(noTier, planTexts),
              (UnpaidPlanText{"7 devices", "Raw", "pending", amount, "", "Pay " + amount}));
}

TEST(ProfileHeader, Initials) {
    const struct {
        const char* name;
        std::optional<data::Profile> profile;
        const char* initials;
    } cases[] = {
        {"no profile", {}, "\u2013"},
        {"three words: the first two", data::Profile{"a@b.c", "anna maria lind"}, "AM"},
        {"one word", data::Profile{"a@b.c", "Öskar"}, "Ö"},
        {"spaces only: the e-mail", data::Profile{"zoe@x.y", "   "}, "ZO"},
        {"short e-mail", data::Profile{"q", ""}, "Q"},
        {"extra spaces between words", data::Profile{"a@b.c", "  jo   ann "}, "JA"},
        {"Cyrillic", data::Profile{"a@b.c", "мария демидова"}, "МД"},
        {"a character beyond the basic plane", data::Profile{"a@b.c", "\U0001D49C b"},
         "\U0001D49CB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profileInitials(c.profile), c.initials);
    }
}

// The balance card shows when a balance is above zero or a top-up method exists; a balance of -3
// does not show it. The last member follows the top-up method alone. With no balances to show, the
// amount is zero in zeroBalanceCurrency. Otherwise the first of shownBalances is the main amount
// and the rest are joined with a middle dot, in the order of shownBalances: EUR leads in the last
// case although balances starts with USD.
TEST(ProfileHeader, NameAndBalanceCard) {
    const struct {
        const char* name;
        ProfileInputs in;
        ProfileText text;
    } cases[] = {
        {"nothing known",
         {.zeroBalanceCurrency = "EUR"},
         {"\u2013", "\u2014", "", false, data::money(0, "EUR"), {}, false}},
        {"spaces only are shown as they are",
         {.profile = data::Profile{"a@b.c", "  "}, .zeroBalanceCurrency = "EUR"},
         {"A@", "  ", "a@b.c", false, data::money(0, "EUR"), {}, false}},
        {"zero balance and a top-up method",
         {.balances = {{"EUR", 0}}, .zeroBalanceCurrency = "EUR", .hasTopupMethods = true},
         {"\u2013", "\u2014", "", true, data::money(0, "EUR"), {}, true}},
        {"negative balance, no method",
         {.balances = {{"EUR", -3}}, .zeroBalanceCurrency = "EUR"},
         {"\u2013", "\u2014", "", false, data::money(0, "EUR"), {}, false}},
        {"positive balance without a method",
         {.balances = {{"USD", 5}}, .shownBalances = {{"USD", 5}}, .zeroBalanceCurrency = "USD"},
         {"\u2013", "\u2014", "", true, data::money(5, "USD"), {}, false}},
        {"three balances",
         {.balances = {{"USD", 5}, {"EUR", 2}, {"RUB", 100}},
          .shownBalances = {{"EUR", 2}, {"USD", 5}, {"RUB", 100}},
          .zeroBalanceCurrency = "USD"},
         {"\u2013", "\u2014", "", true, data::money(2, "EUR"),
          data::money(5, "USD") + " \u00b7 " + data::money(100, "RUB"), false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole value, so each case also checks the members that its name does not
        // mention.
        EXPECT_EQ(ProfileText::of(c.in), c.text);
    }
}

}  // namespace
}  // namespace nimbra::app::test
