#pragma once
// The last step of reading a message: with every field read, decide whether
// it is a SIGNAL, an UPDATE, a FOLLOW or INFO, and for INFO say why. Guards
// against the common false signals: commentary naming an instrument and a
// direction without levels, result posts, and follow-ups that repeat the
// symbol and side of their trade.

#include "recognise/parsed.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace ryx {

struct Template;

// Sets kind, reason and actions of `parsed` (and the order of a signal
// without entry), then sorts its spans. `units` is the upper-cased unmasked
// text as match units (regex.h).
void classify(Parsed& parsed, std::vector<Action> actions, std::u32string_view units, const Template& tpl);

// Runs of two or more ASCII capitals and numbers, left to right: TP1 counts
// twice, single letters not at all.
[[nodiscard]] std::size_t word_count(std::u32string_view units);
[[nodiscard]] bool has_commentary(std::u32string_view units);
[[nodiscard]] bool has_result_marker(std::u32string_view units);

}  // namespace ryx
