#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::data {

// An amount with its currency sign: "12 ₽", "$12.50", "€3", "GBP7". Whole amounts carry no
// fraction digits, others two; "." is the decimal separator in every language.
std::string money(double amount, std::string_view currency);

// A date-time of the backend as "dd.MM.yyyy" in the local time zone; "—" for absent. Text that
// is not an internet date-time is returned as it stands.
std::string shortDate(const std::optional<std::string>& text);
// The same in the given ICU/IANA zone ("Europe/Moscow", "GMT+03:00"); an unknown id reads as UTC.
std::string shortDate(const std::optional<std::string>& text, std::string_view zoneId);

}  // namespace nimbra::data
