/*
 * Records the latest tunnel failure in two places: post writes the code and time to the store as
 * one string and keeps the detail text in a member, and clear drops both. The first post also
 * removes the legacy detail key, unless that was already done.
 */
#include "App/Data/Models/TunnelErrorRelay.hpp"

#include <array>
#include <charconv>

namespace nimbra::data {

std::string shortestDecimal(double value) {
    // Fixed notation needs the room: the largest double has 309 digits before the point.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

TunnelErrorRelay::TunnelErrorRelay(KeyValueStore& store, const core::Clock& clock)
    : store_(store), clock_(clock) {}

void TunnelErrorRelay::wipeLegacyDetailOnce() {
    if (!legacyDetailWiped_) {
        legacyDetailWiped_ = true;
        store_.remove(kLegacyDetailKey);
    }
}

void TunnelErrorRelay::post(std::string_view code, std::optional<std::string> detail) {
    wipeLegacyDetailOnce();
    // Code and time share one key, as in "code|1700000000.0", so a new failure replaces both in
    // one write.
    store_.setString(
        kErrorKey, std::string(code) + "|" + shortestDecimal(core::secondsSince1970(clock_.now())));
    if (detail) {
        detail_ = std::move(detail);
    }
}

void TunnelErrorRelay::clear() {
    store_.remove(kErrorKey);
    store_.remove(kLegacyDetailKey);
    detail_.reset();
}

}  // namespace nimbra::data
