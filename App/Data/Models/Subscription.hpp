#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Data/Models/ServerEntry.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// The plan of the account and its traffic quota.
struct PlanInfo {
    std::optional<bool> isTrial;
    std::optional<std::int64_t> trafficLimitMb;
    std::optional<std::int64_t> trafficUsedMb;
    std::optional<std::string> trafficReset;  // "once": one quota for the whole term
    std::optional<std::string> freeExpiresAt;

    static PlanInfo decode(const Json& json);
    Json encode() const;
    bool operator==(const PlanInfo&) const = default;
};

// The open invoice that renews the plan.
struct RenewalInfo {
    std::string invoiceId;
    std::optional<std::string> dueAt;
    double amount = 0;
    std::string currency;
    std::optional<std::string> expiresAt;
    std::optional<double> creditApplied;

    static RenewalInfo decode(const Json& json);
    Json encode() const;
    bool operator==(const RenewalInfo&) const = default;
};

// How many devices the account uses and may use.
struct DevicesCounter {
    std::int64_t count = 0;
    std::int64_t limit = 0;

    static DevicesCounter decode(const Json& json);
    Json encode() const;
    bool operator==(const DevicesCounter&) const = default;
};

// An invoice of the account that is still to be paid.
struct UnpaidInvoice {
    std::string invoiceId;
    double amount = 0;
    std::string currency;
    std::string kind = "credit";
    std::optional<std::string> createdAt;
    std::optional<double> creditApplied;

    static UnpaidInvoice decode(const Json& json);
    Json encode() const;
    bool operator==(const UnpaidInvoice&) const = default;
};

// The subscription endpoint's reply. Strict at the top (one bad server fails it all), forgiving
// inside the two invoices. Its encoding is also the signed cache's storage format.
struct SubscriptionResponse {
    std::string updatedAt;
    std::vector<ServerEntry> servers;
    std::optional<RenewalInfo> renewal;
    std::optional<std::string> expiresAt;
    std::optional<DevicesCounter> devices;
    std::optional<UnpaidInvoice> unpaidInvoice;
    std::optional<PlanInfo> plan;

    static SubscriptionResponse decode(const Json& json);
    Json encode() const;
    bool operator==(const SubscriptionResponse&) const = default;
};

}  // namespace nimbra::data
