#pragma once
// Follow-up phrases: TP1 hit, move SL to entry, close half, stopped out,
// cancelled. The scan turns each phrase into an Action, in pattern order
// (then text order within a pattern), with one follow span per action.

#include "recognise/parsed.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace ryx {

class Presence;
struct Template;

// Ordinal words and their TP numbers; FINAL and LAST mean all targets (99).
inline constexpr std::pair<std::string_view, int> ORDINALS[] = {
    {"FIRST", 1}, {"1ST", 1}, {"SECOND", 2}, {"2ND", 2}, {"THIRD", 3},  {"3RD", 3},
    {"FOURTH", 4}, {"4TH", 4}, {"FIFTH", 5}, {"5TH", 5}, {"FINAL", 99}, {"LAST", 99},
};
// The TP number of an ordinal word, 0 when it is none.
[[nodiscard]] int ordinal_number(std::u32string_view word);

// Another stretch where an action already found was written again.
struct ActionPlace {
  std::size_t action = 0;  // its position in FollowScan::actions
  int start = 0;
  int end = 0;
};

struct FollowScan {
  std::vector<Action> actions;
  std::vector<Span> spans;  // role follow, in the order the actions were found
  std::vector<ActionPlace> repeats;
  bool ignored = false;     // the text holds one of the template's ignore phrases
};

// `units` is the upper-cased normalised text as match units (regex.h).
[[nodiscard]] FollowScan scan_followups(std::u32string_view units, const Template& tpl);
// The same with the Presence of `units` (presence.h) built by the caller.
[[nodiscard]] FollowScan scan_followups(std::u32string_view units, const Presence& presence, const Template& tpl);

}  // namespace ryx
