#pragma once
// Calendar dates and times in UTC for Unix seconds, the forms file names and
// archives carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ryx {

// "2026-01-05": year with four digits, month and day with two.
[[nodiscard]] std::string utc_date(std::int64_t ts);
// "2026-01-05 14:03:09".
[[nodiscard]] std::string utc_date_time(std::int64_t ts);
// Midnight UTC of the given day; none when the month or day does not exist.
[[nodiscard]] std::optional<std::int64_t> utc_midnight(int year, int month, int day);

}  // namespace ryx
