#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// The account's balance in one currency; identified by `currency`.
struct Balance {
    std::string currency;
    double amount = 0;

    const std::string& id() const { return currency; }
    static Balance decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const Balance&) const = default;
};

}  // namespace nimbra::data
