#pragma once
// One trade event: what the engine hands to the journal, the live feed and the
// web page for every new, edited or deleted message.

#include "threads/compact.h"
#include "util/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ryx {

// Event kinds the engine makes itself; the action kinds come from ACTION_EVENTS.
inline constexpr std::string_view EV_OPEN = "OPEN";
inline constexpr std::string_view EV_MODIFY = "MODIFY";
inline constexpr std::string_view EV_REOPEN = "REOPEN";
inline constexpr std::string_view EV_DELETE = "DELETE";
inline constexpr std::string_view EV_INFO = "INFO";

// Follow-up action kind (lower case, as the recogniser names it) -> event
// kind. A plain array: the engine searches it for every action, and a walk
// through ten short texts in one place is cheaper than a tree look-up.
inline constexpr std::pair<std::string_view, std::string_view> ACTION_EVENTS[] = {
    {"be", "BE"},         {"close", "CLOSE"},   {"partial", "PARTIAL"},
    {"close_leg", "CLOSE_LEG"}, {"cancel", "CANCEL"}, {"tphit", "TPHIT"},
    {"slhit", "SLHIT"},   {"slmove", "SLMOVE"}, {"sl_tp", "SL_TP"},
    {"tpmove", "TPMOVE"},
};

// Event kinds after which a thread counts as closed. A "TPHIT" closes a thread
// only when it names the last target or all of them.
inline constexpr std::string_view CLOSING_KINDS[] = {"CLOSE", "SLHIT", "CANCEL"};

struct Event {
  std::string kind;
  std::int64_t ch = 0;
  std::string chn;
  std::int64_t mid = 0;
  std::int64_t reply = 0;
  // Post time; a "DELETE" carries the thread's start time instead.
  std::int64_t ts = 0;
  // Edit time for edits, time the deletion was seen for "DELETE", else 0.
  std::int64_t ets = 0;
  std::string sig;
  std::string sym;
  std::string side;
  std::string order;
  Levels entry;
  double sl = 0.0;
  std::string sl_unit = "price";
  Levels tps;
  std::string tp_unit = "price";
  double lot = 0.0;
  double risk = 0.0;
  double value = 0.0;
  int index = 0;
  std::string summary;
  // The message text as received, at most its first 1,500 code points.
  std::string text;
  std::string note;

  // The record form: exactly the 23 fields above, in field order.
  [[nodiscard]] json to_dict() const;

  bool operator==(const Event&) const = default;
};

}  // namespace ryx
