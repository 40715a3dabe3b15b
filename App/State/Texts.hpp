#pragma once

// The interface texts the state objects show, read through the provider they were handed.

#include <string>
#include <string_view>

#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {

inline QString qText(const data::LocalizationProvider& texts, std::string_view key) {
    return QString::fromStdString(texts.string(key));
}

// The message of an error code: "err_" and the code, "err_unknown" without one.
inline QString errorMessage(const data::LocalizationProvider& texts, const std::string& code) {
    return qText(texts, code.empty() ? "err_unknown" : "err_" + code);
}

}  // namespace nimbra::app
