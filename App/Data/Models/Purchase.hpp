#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// One line of an invoice. Fails to decode only when the value is not an object.
struct PurchaseItem {
    std::string description;
    std::int64_t quantity = 1;
    double price = 0;

    static PurchaseItem decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const PurchaseItem&) const = default;
};

// One invoice of the user; identified by `id`.
struct Purchase {
    std::string id;
    std::string status;
    std::string currency;
    std::string createdAt;
    std::optional<std::string> dueAt;
    double total = 0;
    std::vector<PurchaseItem> items;
    std::optional<double> remaining;
    std::optional<double> creditApplied;

    static Purchase decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const Purchase&) const = default;
};

}  // namespace nimbra::data
