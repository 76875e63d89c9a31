#pragma once
// One trade event: what the engine hands to the journal, the live feed and the
// web page for every new, edited or deleted message.

#include "util/json.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryx {

// Event kinds the engine makes itself; the action kinds come from ACTION_EVENT.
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

// An event's price levels (entry prices or targets). Events are made for
// nearly every message and the lists are short: up to INLINE values live in
// the event itself, so copying a thread's levels into one needs no heap
// memory. Reads and compares like the list of its values.
class Levels {
 public:
  static constexpr std::size_t INLINE = 6;
  using value_type = double;
  using iterator = const double*;
  using const_iterator = const double*;

  Levels() = default;
  Levels(std::initializer_list<double> values) { assign(values.begin(), values.size()); }
  Levels(const std::vector<double>& values) { assign(values.data(), values.size()); }  // NOLINT: as the list
  Levels& operator=(const std::vector<double>& values) {
    assign(values.data(), values.size());
    return *this;
  }
  Levels& operator=(std::initializer_list<double> values) {
    assign(values.begin(), values.size());
    return *this;
  }

  void assign(const double* values, std::size_t n) {
    if (n <= INLINE) {
      if (n) std::copy(values, values + n, local_.begin());
      more_.clear();
    } else {
      more_.assign(values, values + n);
    }
    size_ = n;
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const double* data() const { return size_ <= INLINE ? local_.data() : more_.data(); }
  [[nodiscard]] const double* begin() const { return data(); }
  [[nodiscard]] const double* end() const { return data() + size_; }
  [[nodiscard]] double operator[](std::size_t i) const { return data()[i]; }
  [[nodiscard]] std::vector<double> values() const { return {begin(), end()}; }
  operator std::vector<double>() const { return values(); }  // NOLINT: as the list

  friend bool operator==(const Levels& a, const Levels& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const Levels& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<double, INLINE> local_{};
  std::vector<double> more_;  // the values when there are more than INLINE
  std::size_t size_ = 0;
};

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
