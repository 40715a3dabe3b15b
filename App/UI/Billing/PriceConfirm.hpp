#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

namespace nimbra::billing {

// A priced action waiting for the user's confirmation (a top-up with tax, an upgrade that costs
// something). It carries finished display texts only, so whatever shows it formats nothing; the
// confirmation is identified by its id.
struct PriceConfirm {
    std::string id;
    std::string title;
    // (label, value), in display order.
    std::vector<std::pair<std::string, std::string>> rows;
    std::string total;
    std::string buttonTitle;
    // Positions in `rows` drawn in the tint colour.
    std::set<int> tintRows;
    std::optional<std::string> note;
    // What confirming runs. It holds the flow weakly: once the flow is gone it does nothing.
    std::function<QCoro::Task<>()> action;
};

}  // namespace nimbra::billing
