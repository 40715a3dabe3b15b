#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::data {

class LocalizationProvider;

// Traffic amounts (the backend's megabytes) as localized texts in MB or GB.
class TrafficText {
public:
    // The megabyte template filled with the values, or the gigabyte one filled with their
    // gigabyte texts once the last value passes 1023.
    static std::string text(std::string_view mbKey, std::string_view gbKey,
                            const std::vector<std::int64_t>& values,
                            const LocalizationProvider& l10n);
    // A plan's traffic allowance.
    static std::string quota(std::int64_t limitMb, bool forTerm, const LocalizationProvider& l10n);

    // megabytes / 1024 as a decimal number in the language: up to 2 fraction digits below 1,
    // else up to 1; rounded toward zero or half-up.
    static std::string gigabytes(std::int64_t megabytes, bool roundDown, std::string_view language);
};

}  // namespace nimbra::data
