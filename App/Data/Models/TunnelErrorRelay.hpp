#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/KeyValueStore.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

// The last tunnel failure: its code and time in the defaults, its detail text in memory only (for
// the support report). Main thread only.
class TunnelErrorRelay {
public:
    static constexpr std::string_view kErrorKey = "lastTunnelError";
    static constexpr std::string_view kLegacyDetailKey = "lastTunnelErrorDetail";

    // The store (the application's settings) and the clock outlive the relay. The application
    // makes one relay and hands it to those that post to it.
    explicit TunnelErrorRelay(KeyValueStore& store,
                              const core::Clock& clock = core::Clock::system());

    void post(std::string_view code, std::optional<std::string> detail);
    void clear();
    // Removes the legacy detail key once per run; whichever caller comes first does it.
    void wipeLegacyDetailOnce();

    const std::optional<std::string>& detail() const { return detail_; }

private:
    KeyValueStore& store_;
    const core::Clock& clock_;
    std::optional<std::string> detail_;
    bool legacyDetailWiped_ = false;
};

// A double in its shortest decimal form, always with a fraction ("1700000000.0", "12.25").
std::string shortestDecimal(double value);

}  // namespace nimbra::data
