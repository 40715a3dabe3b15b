/*
 * Derives display texts, currencies, server lists and yes/no answers from the account data passed
 * in with each call. The helpers at the top narrow that data step by step: heldPlan finds the
 * plan, limitedPlan wants a traffic limit on it, and shownQuota wants a trial as well. The
 * footer's label, value and spoken form all rest on shownQuota and must test their cases in the
 * same order, or the label would describe another value. Questions about the selected server go
 * through selectedOutbound, which parses the outbound anew at each call.
 */
#include "App/State/AccountTexts.hpp"

#include <algorithm>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Models/TrafficText.hpp"

namespace nimbra::app {

namespace {

constexpr std::string_view kMissing = "\u2014";
// Answered by selectedServerHopPorts when the selected outbound has no usable list of its own.
constexpr std::string_view kDefaultHopPorts = "20000:50000";

std::string format(const data::LocalizationProvider& l10n, std::string_view key,
                   const std::vector<data::FormatArgument>& arguments) {
    return data::formatLocalized(l10n.string(key), l10n.fallbackString(key), arguments);
}

// The result points into the subscription the caller holds, so it must not be kept past the
// current read: replacing the subscription leaves it dangling.
const data::PlanInfo* heldPlan(const AccountData& data) {
    if (!data.subscription || !data.subscription->plan) {
        return nullptr;
    }
    return &*data.subscription->plan;
}

// The plan when it carries a traffic limit.
const data::PlanInfo* limitedPlan(const AccountData& data) {
    const data::PlanInfo* plan = heldPlan(data);
    return plan != nullptr && plan->trafficLimitMb ? plan : nullptr;
}

// Accepts null as "no term quota", so callers can pass heldPlan's result unchecked. Whatever reset
// value is not "once" counts as a recurring quota.
bool termQuota(const data::PlanInfo* plan) {
    return plan != nullptr && plan->trafficReset == "once";
}

// A quota that does not reset names its end date when freeExpiresAt is set and reads as a total
// otherwise; a recurring one reads as daily.
std::string trafficPeriod(const data::PlanInfo& plan, const data::LocalizationProvider& l10n) {
    if (!termQuota(&plan)) {
        return l10n.string("footer_traffic_daily");
    }
    if (plan.freeExpiresAt) {
        return format(l10n, "footer_traffic_until", {data::shortDate(plan.freeExpiresAt)});
    }
    return l10n.string("footer_traffic_total");
}

// The trial's quota line, when the footer shows one.
const data::PlanInfo* shownQuota(const AccountData& data) {
    const data::PlanInfo* plan = limitedPlan(data);
    // A limit alone is not enough: a paid plan with a limit gives null here, and the footer goes
    // on to its end date or product name.
    return plan != nullptr && AccountTexts::isTrialPlan(data) ? plan : nullptr;
}

// Needs a plan with a limit, which is read without a check; shownQuota sees to that. Usage is held
// between 0 and the limit, so 5300 used of 5000 reads as 5000 of 5000, and an absent or negative
// count reads as 0.
std::string quotaUsage(const data::PlanInfo& plan, const data::LocalizationProvider& l10n) {
    const std::int64_t limit = *plan.trafficLimitMb;
    std::int64_t used = plan.trafficUsedMb.value_or(0);
    if (used < 1) {
        used = 0;
    }
    used = std::min(used, limit);
    return data::TrafficText::text("account_trial_usage", "account_trial_usage_gb", {used, limit},
                                   l10n);
}

// The outbound object of the selected server; absent when there is none.
std::optional<data::Json> selectedOutbound(
    const std::optional<data::SubscriptionResponse>& subscription,
    const std::optional<std::string>& selectedServerId) {
    if (!selectedServerId || !subscription) {
        return std::nullopt;
    }
    // The search covers servers that are not selectable too, so the outbound may be anything; it
    // has to parse to an object before the callers look up keys in it. A choice whose server has
    // left the subscription ends like no choice.
    const auto& servers = subscription->servers;
    const auto server = std::find_if(servers.begin(), servers.end(), [&](const auto& entry) {
        return entry.id == *selectedServerId;
    });
    if (server == servers.end()) {
        return std::nullopt;
    }
    auto outbound = server->outbound.parsed();
    if (!outbound || !outbound->is_object()) {
        return std::nullopt;
    }
    return outbound;
}

}  // namespace

std::vector<data::ServerEntry> AccountTexts::selectableServers(const AccountData& data) {
    std::vector<data::ServerEntry> out;
    if (data.subscription) {
        std::copy_if(data.subscription->servers.begin(), data.subscription->servers.end(),
                     std::back_inserter(out),
                     [](const auto& server) { return server.isSelectable(); });
    }
    return out;
}

std::vector<vpn::TunnelServer> AccountTexts::tunnelServers(const AccountData& data,
                                                           std::vector<std::string>* dropped) {
    std::vector<vpn::TunnelServer> out;
    for (const auto& server : selectableServers(data)) {
        // Replaced only when a key was removed, so an outbound that does not parse also goes on as
        // received.
        std::string outbound = server.outbound.data;
        // Selectable servers have an object outbound; the bytes stay as sent unless a key goes.
        if (auto parsed = server.outbound.parsed()) {
            const auto gone = vpn::dropLocalFileKeys(*parsed);
            // The replace handler swaps invalid UTF-8 for the replacement character; the default
            // strict handler would throw here and the whole list would be lost.
            if (!gone.empty())
                outbound = parsed->dump(-1, ' ', false, data::Json::error_handler_t::replace);
            // Two keys removed from server "s1" give two entries, and connect() uses these strings
            // to log each finding once.
            if (dropped)
                for (const auto& key : gone) dropped->push_back(server.id + ": " + key);
        }
        out.push_back(vpn::TunnelServer{server.id, server.name, server.country, outbound});
    }
    return out;
}

// Money held decides before money spent. Balances of USD 0 and EUR 5 give EUR; a lone USD 0 still
// gives USD, even beside a paid service in EUR. Services and purchases are looked at only without
// balances, and those priced at zero name no currency.
std::optional<std::string> AccountTexts::accountCurrency(const AccountData& data) {
    for (const auto& balance : data.balances) {
        if (balance.amount > 0) {
            return balance.currency;
        }
    }
    if (!data.balances.empty()) {
        return data.balances.front().currency;
    }
    for (const auto& service : data.services) {
        if (service.price > 0) {
            return service.currency;
        }
    }
    for (const auto& purchase : data.purchases) {
        if (purchase.total > 0) {
            return purchase.currency;
        }
    }
    return std::nullopt;
}

// Picks a currency the catalogue really has prices in, trying the account's, then a service's,
// then the first price listed. For an account in USD and plans priced in EUR and GBP, an active
// GBP service gives GBP; without any service the first listed price decides.
std::string AccountTexts::catalogCurrency(const AccountData& data) {
    const std::string current =
        accountCurrency(data).value_or(data::Constants::siteCurrency(data.siteId));
    // Pointers into data.products, good for this call only. Prices of free plans are kept apart so
    // that a currency found only on a free plan is not chosen while paid plans exist.
    std::vector<const data::Price*> paid;
    std::vector<const data::Price*> all;
    for (const auto& product : data.products) {
        for (const auto& plan : product.plans) {
            for (const auto& price : plan.prices) {
                all.push_back(&price);
                if (plan.type != "free") {
                    paid.push_back(&price);
                }
            }
        }
    }
    // A catalogue of free plans only still names a currency.
    const auto& prices = paid.empty() ? all : paid;
    // With no price to match, the account's currency stands; this also guards the front() at the
    // end.
    if (prices.empty()) {
        return current;
    }
    const auto offered = [&](std::string_view currency) {
        return std::any_of(prices.begin(), prices.end(),
                           [&](const data::Price* price) { return price->currency == currency; });
    };
    if (offered(current)) {
        return current;
    }
    // An active service is preferred, but an ended one still hints at the currency the user paid
    // in.
    const data::Service* service = nullptr;
    if (auto active = std::find_if(data.services.begin(), data.services.end(),
                                   [](const auto& s) { return s.status == "active"; });
        active != data.services.end()) {
        service = &*active;
    } else if (!data.services.empty()) {
        service = &data.services.front();
    }
    if (service != nullptr && offered(service->currency)) {
        return service->currency;
    }
    return prices.front()->currency;
}

std::vector<data::Balance> AccountTexts::shownBalances(const AccountData& data) {
    std::vector<data::Balance> out;
    std::copy_if(data.balances.begin(), data.balances.end(), std::back_inserter(out),
                 [](const auto& balance) { return balance.amount > 0; });
    // The stable partition keeps the order within both groups: USD 3, EUR 5, GBP 2 becomes EUR 5,
    // USD 3, GBP 2. A plain partition could swap USD and GBP.
    std::stable_partition(out.begin(), out.end(),
                          [](const auto& balance) { return balance.currency == "EUR"; });
    return out;
}

std::string AccountTexts::zeroBalanceCurrency(const AccountData& data) {
    if (!data.balances.empty()) {
        return data.balances.front().currency;
    }
    return data::Constants::siteCurrency(data.siteId);
}

// Asks for the plan's own trial flag and does not fall back on a zero-priced service as
// isTrialPlan does. Reaching the limit is enough: 5000 used of 5000 is exhausted.
bool AccountTexts::trafficExhausted(const AccountData& data) {
    const data::PlanInfo* plan = limitedPlan(data);
    return plan != nullptr && plan->isTrial.value_or(false) &&
           plan->trafficUsedMb.value_or(0) >= *plan->trafficLimitMb;
}

std::optional<data::Service> AccountTexts::activeService(const AccountData& data) {
    const auto active =
        std::find_if(data.services.begin(), data.services.end(),
                     [](const auto& service) { return service.status == "active"; });
    if (active == data.services.end()) {
        return std::nullopt;
    }
    return *active;
}

// The plan's flag wins whenever it is present, even when false. Only without it does the first
// active service decide, with a price of 0 meaning trial.
bool AccountTexts::isTrialPlan(const AccountData& data) {
    if (const data::PlanInfo* plan = heldPlan(data); plan != nullptr && plan->isTrial) {
        return *plan->isTrial;
    }
    const auto active =
        std::find_if(data.services.begin(), data.services.end(),
                     [](const auto& service) { return service.status == "active"; });
    return active != data.services.end() && active->price == 0;
}

// Using the full allowance is allowed: 5 devices of 5 is not over, 6 of 5 is. Unknown devices
// count as within the limit.
bool AccountTexts::devicesOverLimit(const AccountData& data) {
    return data.subscription && data.subscription->devices &&
           data.subscription->devices->count > data.subscription->devices->limit;
}

// Tests gate, quota and trial in the same order as footerPlanValue; a case added to one needs its
// partner in the other.
std::string AccountTexts::footerPlanLabel(const AccountData& data,
                                          const data::LocalizationProvider& l10n) {
    if (data.subscriptionGate) {
        return l10n.string("footer_plan");
    }
    if (const data::PlanInfo* plan = shownQuota(data)) {
        return trafficPeriod(*plan, l10n);
    }
    if (isTrialPlan(data)) {
        return l10n.string("footer_plan_free");
    }
    return l10n.string("footer_plan_until");
}

std::string AccountTexts::footerPlanValue(const AccountData& data,
                                          const data::LocalizationProvider& l10n) {
    if (data.subscriptionGate) {
        return l10n.string("footer_plan_inactive");
    }
    if (const data::PlanInfo* plan = shownQuota(data)) {
        return quotaUsage(*plan, l10n);
    }
    if (isTrialPlan(data)) {
        return std::string(kMissing);
    }
    // Reached for paid plans only. The end date comes first, then the product name of the active
    // service, then the dash.
    if (data.subscription && data.subscription->expiresAt) {
        return data::shortDate(data.subscription->expiresAt);
    }
    if (auto service = activeService(data); service && service->productName) {
        return *service->productName;
    }
    return std::string(kMissing);
}

std::optional<std::string> AccountTexts::footerPlanA11y(const AccountData& data,
                                                        const data::LocalizationProvider& l10n) {
    const data::PlanInfo* plan = shownQuota(data);
    if (data.subscriptionGate || plan == nullptr) {
        return std::nullopt;
    }
    // With no gate and a quota shown, footerPlanValue takes its quota branch, so the spoken usage
    // matches the one on screen.
    return format(l10n, "a11y_footer_traffic",
                  {trafficPeriod(*plan, l10n), footerPlanValue(data, l10n)});
}

std::string AccountTexts::footerDevicesValue(const AccountData& data,
                                             const data::LocalizationProvider& l10n) {
    // Known device counts win over the gate, which yields "0 of 0" only when the subscription
    // gives none.
    if (data.subscription && data.subscription->devices) {
        const auto& devices = *data.subscription->devices;
        return format(l10n, "footer_devices_of", {devices.count, devices.limit});
    }
    if (data.subscriptionGate) {
        return format(l10n, "footer_devices_of", {std::int64_t{0}, std::int64_t{0}});
    }
    return std::string(kMissing);
}

std::string AccountTexts::trafficGateTitle(const AccountData& data,
                                           const data::LocalizationProvider& l10n) {
    // Looks at the reset rule alone, so a plan without a limit or no plan at all still gets a
    // title.
    return l10n.string(termQuota(heldPlan(data)) ? "gate_traffic_title_term"
                                                 : "gate_traffic_title");
}

std::string AccountTexts::trafficGateText(const AccountData& data,
                                          const data::LocalizationProvider& l10n) {
    return l10n.string(termQuota(heldPlan(data)) ? "gate_traffic_text_term" : "gate_traffic_text");
}

std::string AccountTexts::payTitle(double amount, std::string_view currency,
                                   std::optional<double> creditApplied,
                                   const data::LocalizationProvider& l10n) {
    // The threshold lets a credit of 0.01 through and treats a floating-point remainder such as
    // 0.004 as no credit.
    if (creditApplied && *creditApplied > 0.009) {
        return format(l10n, "btn_pay_amount", {data::money(amount, currency)});
    }
    return l10n.string("btn_pay");
}

bool AccountTexts::selectedServerIsHysteria(
    const std::optional<data::SubscriptionResponse>& subscription,
    const std::optional<std::string>& selectedServerId) {
    const auto outbound = selectedOutbound(subscription, selectedServerId);
    if (!outbound) {
        return false;
    }
    const auto type = outbound->find("type");
    return type != outbound->end() && type->is_string() && *type == "hysteria2";
}

std::string AccountTexts::selectedServerHopPorts(
    const std::optional<data::SubscriptionResponse>& subscription,
    const std::optional<std::string>& selectedServerId) {
    const auto outbound = selectedOutbound(subscription, selectedServerId);
    if (!outbound) {
        return std::string(kDefaultHopPorts);
    }
    const auto ports = outbound->find("server_ports");
    // One entry that is not a string discards the whole list, since get<std::string>() would throw
    // on it. The empty check is needed because all_of accepts an empty array and front() must not
    // be called on one.
    if (ports == outbound->end() || !ports->is_array() || ports->empty() ||
        !std::all_of(ports->begin(), ports->end(),
                     [](const data::Json& item) { return item.is_string(); })) {
        return std::string(kDefaultHopPorts);
    }
    // ["20000:30000", "40000:41000"] becomes "20000:30000, 40000:41000".
    std::string out = ports->front().get<std::string>();
    for (auto item = std::next(ports->begin()); item != ports->end(); ++item) {
        out += ", " + item->get<std::string>();
    }
    return out;
}

}  // namespace nimbra::app
