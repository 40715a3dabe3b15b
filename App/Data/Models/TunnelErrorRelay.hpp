#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/KeyValueStore.hpp"

namespace nimbra::data {

// The last tunnel failure: its code and time in the defaults, its detail text in memory only (for
// the support report). Main thread only.
class TunnelErrorRelay {
public:
    static constexpr std::string_view kErrorKey = "lastTunnelError";
    static constexpr std::string_view kLegacyDetailKey = "lastTunnelErrorDetail";

    using Clock = std::function<double()>;

    // A null store means the standard defaults at the time of each call; the clock gives seconds
    // since 1970-01-01T00:00:00Z (the system clock when empty).
    explicit TunnelErrorRelay(std::shared_ptr<KeyValueStore> store = nullptr, Clock now = {});

    // The relay the whole application shares.
    static TunnelErrorRelay& shared();

    void post(std::string_view code, std::optional<std::string> detail);
    void clear();
    // Removes the legacy detail key once per run; whichever caller comes first does it.
    void wipeLegacyDetailOnce();

    const std::optional<std::string>& detail() const { return detail_; }

private:
    std::shared_ptr<KeyValueStore> store() const;

    std::shared_ptr<KeyValueStore> store_;
    Clock now_;
    std::optional<std::string> detail_;
    bool legacyDetailWiped_ = false;
};

// A double in its shortest decimal form, always with a fraction ("1700000000.0", "12.25").
std::string shortestDecimal(double value);

}  // namespace nimbra::data
