#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// The invoice of a service that waits for payment.
struct PendingInvoice {
    std::string invoiceId;
    std::optional<std::string> dueAt;
    double amount = 0;
    std::string currency;
    std::optional<double> creditApplied;

    static PendingInvoice decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const PendingInvoice&) const = default;
};

// A product the service can be upgraded to; identified by `productId`.
struct UpgradeTarget {
    std::string productId;
    std::optional<std::string> name;
    std::optional<std::int64_t> deviceLimit;
    std::optional<std::map<std::string, std::string>> names;

    const std::string& id() const { return productId; }
    static UpgradeTarget decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const UpgradeTarget&) const = default;
};

// An upgrade ordered and not yet paid.
struct PendingUpgrade {
    std::optional<std::string> invoiceId;
    std::optional<double> amount;
    std::optional<std::string> currency;
    std::optional<std::string> targetProductName;
    std::optional<double> creditApplied;

    static PendingUpgrade decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const PendingUpgrade&) const = default;
};

// The plans allowed for one upgrade target product.
struct UpgradePlanTarget {
    std::string productId;
    std::optional<std::vector<std::string>> planIds;

    static UpgradePlanTarget decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const UpgradePlanTarget&) const = default;
};

// What an upgrade of the service may change.
struct UpgradeInfo {
    std::optional<bool> periodChangeAllowed;
    std::optional<std::vector<UpgradePlanTarget>> targets;

    static UpgradeInfo decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const UpgradeInfo&) const = default;
};

// A cancellation already scheduled for the service.
struct Cancellation {
    std::string type;

    static Cancellation decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const Cancellation&) const = default;
};

struct AppStoreRenewal {
    std::optional<std::string> productId;
    std::optional<bool> autoRenew;
    std::optional<std::string> expiresAt;
    std::optional<bool> gracePeriod;
    std::optional<bool> billingRetry;
    std::optional<std::string> environment;

    static AppStoreRenewal decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const AppStoreRenewal&) const = default;
};

struct GooglePlayRenewal {
    std::optional<std::string> productId;
    std::optional<std::string> basePlanId;
    std::optional<bool> autoRenew;
    std::optional<std::string> expiresAt;
    std::optional<bool> gracePeriod;
    std::optional<bool> onHold;
    std::optional<bool> test;

    static GooglePlayRenewal decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const GooglePlayRenewal&) const = default;
};

// One service of the account: one bought product on one plan. Only "id" and "status" can make
// it fail to decode; every other member falls back to a default or to absent.
struct Service {
    std::string id;
    std::optional<std::string> productId;
    std::optional<std::string> productName;
    std::optional<std::int64_t> deviceLimit;
    std::optional<std::map<std::string, std::string>> names;
    std::string status;
    double price = 0;
    std::string currency;
    std::int64_t quantity = 1;
    std::optional<std::int64_t> billingPeriod;
    std::optional<std::string> billingUnit;
    std::optional<std::string> planId;
    std::optional<std::string> expiresAt;
    std::optional<PendingInvoice> pendingInvoice;
    std::optional<std::vector<UpgradeTarget>> upgradeTargets;
    std::optional<bool> cancellable;
    std::optional<std::vector<std::string>> cancelTypes;
    std::optional<Cancellation> cancellation;
    std::optional<PendingUpgrade> pendingUpgrade;
    std::optional<UpgradeInfo> upgrade;
    std::optional<std::string> renewalSource;
    std::optional<AppStoreRenewal> appStore;
    std::optional<GooglePlayRenewal> googlePlay;

    // True when the store that bills the service has turned its renewal off.
    bool storeWillNotRenew() const;

    static Service decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const Service&) const = default;
};

}  // namespace nimbra::data
