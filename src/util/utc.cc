/*
 * Converts between Unix seconds and UTC calendar days with the chrono calendar types. Both
 * formatters start from the same floored day, so date and clock time agree before 1970 too.
 */
#include "util/utc.h"

#include <chrono>
#include <cstdio>

namespace ryx {
namespace {

using namespace std::chrono;

// Floors towards the past, so times before 1970 fall on the right day.
sys_days day_of(std::int64_t ts) { return floor<days>(sys_seconds(seconds(ts))); }

std::string date_text(const year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

}  // namespace

std::string utc_date(std::int64_t ts) { return date_text(year_month_day(day_of(ts))); }

std::string utc_date_time(std::int64_t ts) {
  const sys_days day = day_of(ts);
  // Not negative, as the day is floored: ts -1 falls on 1969-12-31 and leaves 86399, shown as
  // 23:59:59.
  const std::int64_t secs = ts - duration_cast<seconds>(day.time_since_epoch()).count();
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return date_text(year_month_day(day)) + buf;
}

std::optional<std::int64_t> utc_midnight(int y, int m, int d) {
  const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  // The ints are tested as well, since chrono may store 257 as month 1. ok() catches days like 30
  // February.
  if (m < 1 || m > 12 || d < 1 || d > 31 || !date.ok()) return std::nullopt;
  return duration_cast<seconds>(sys_days(date).time_since_epoch()).count();
}

}  // namespace ryx
