#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Formats/InternetDateTime.hpp"

namespace nimbra::data {

// An amount with its currency sign: "12 ₽", "$12.50", "€3", "GBP7". Whole amounts carry no
// fraction digits, others two; "." is the decimal separator in every language.
std::string money(double amount, std::string_view currency);

// A date-time of the backend as "dd.MM.yyyy" in the local time zone; "—" for absent. Text that
// is not an internet date-time is returned as it stands.
std::string shortDate(const std::optional<std::string>& text);
// The same in the given ICU/IANA zone ("Europe/Moscow", "GMT+03:00"); an unknown id reads as UTC.
std::string shortDate(const std::optional<std::string>& text, std::string_view zoneId);

// A moment as the locale's numeric date and short time in the local time zone ("01.05.24, 10:00"
// in German); empty for absent, so an undated message shows no date. The locale is an ICU
// identifier; empty means the process's default.
std::string dateTime(const std::optional<Instant>& when, std::string_view locale = {});

}  // namespace nimbra::data
