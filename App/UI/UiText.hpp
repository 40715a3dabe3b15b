#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {

// A text of the interface in the current language.
inline std::string uiText(std::string_view key) {
    return data::localization()->string(key);
}

inline QString uiQText(std::string_view key) {
    return QString::fromStdString(uiText(key));
}

// The message of an error code: "err_" and the code, "err_unknown" without one.
inline QString errorText(const std::string& code) {
    return uiQText(code.empty() ? "err_unknown" : "err_" + code);
}

}  // namespace nimbra::app
