#include "App/Data/Models/TunnelErrorRelay.hpp"

#include <array>
#include <charconv>
#include <chrono>

namespace nimbra::data {

std::string shortestDecimal(double value) {
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

TunnelErrorRelay::TunnelErrorRelay(std::shared_ptr<KeyValueStore> store, Clock now)
    : store_(std::move(store)), now_(std::move(now)) {
    if (!now_) {
        now_ = [] {
            return std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

TunnelErrorRelay& TunnelErrorRelay::shared() {
    static TunnelErrorRelay relay;
    return relay;
}

std::shared_ptr<KeyValueStore> TunnelErrorRelay::store() const {
    return store_ ? store_ : standardDefaults();
}

void TunnelErrorRelay::wipeLegacyDetailOnce() {
    if (!legacyDetailWiped_) {
        legacyDetailWiped_ = true;
        store()->remove(kLegacyDetailKey);
    }
}

void TunnelErrorRelay::post(std::string_view code, std::optional<std::string> detail) {
    wipeLegacyDetailOnce();
    store()->setString(kErrorKey, std::string(code) + "|" + shortestDecimal(now_()));
    if (detail) {
        detail_ = std::move(detail);
    }
}

void TunnelErrorRelay::clear() {
    const auto defaults = store();
    defaults->remove(kErrorKey);
    defaults->remove(kLegacyDetailKey);
    detail_.reset();
}

}  // namespace nimbra::data
