#pragma once

// The interface texts the state objects show, read through the provider they were handed.

#include <string>
#include <string_view>

#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {

// Whatever localization is installed at the time of each read, so that a language change
// reaches every holder of this one provider.
class CurrentLocalization final : public data::LocalizationProvider {
public:
    std::string string(std::string_view key) const override {
        return data::localization()->string(key);
    }
    std::string code() const override { return data::localization()->code(); }
    std::string fallbackString(std::string_view key) const override {
        return data::localization()->fallbackString(key);
    }
    std::string plural(std::string_view key, std::int64_t count) const override {
        return data::localization()->plural(key, count);
    }
};

// The process's one such provider.
inline const CurrentLocalization& currentLocalization() {
    static const CurrentLocalization texts;
    return texts;
}

inline QString qText(const data::LocalizationProvider& texts, std::string_view key) {
    return QString::fromStdString(texts.string(key));
}

// The message of an error code: "err_" and the code, "err_unknown" without one.
inline QString errorMessage(const data::LocalizationProvider& texts, const std::string& code) {
    return qText(texts, code.empty() ? "err_unknown" : "err_" + code);
}

}  // namespace nimbra::app
