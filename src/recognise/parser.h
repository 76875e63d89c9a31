#pragma once
// Reads one message text with its channel's template. Every text, valid
// UTF-8 or not, gives a reading; nothing here throws on message content.

#include "recognise/parsed.h"
#include "util/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ryx {

struct Template;

// `text` is UTF-8 as it arrives from outside (invalid sequences read as
// U+FFFD). The overload without a template reads with the empty template.
[[nodiscard]] Parsed parse(std::string_view text, const Template& tpl);
[[nodiscard]] Parsed parse(std::string_view text);

// parse() followed by reading_record(): the object with the keys kind,
// summary, reason, text, spans and parsed.
[[nodiscard]] json explain(std::string_view text, const Template& tpl);

// What the value reader read: the numbers (0 for an open target), the
// position just behind them (the start when nothing was read) and the unit
// of the last unit word ("price", "pips" or "points").
struct ValueRead {
  std::vector<double> values;
  std::size_t end = 0;
  std::string_view unit = "price";  // always one of the three names above
};

// Reads a list of level values from `start` in the (masked, upper-cased)
// match units of a message: 2360/2370/open, 2360, 2370, 2360 TO 2370.
// Percentages are never levels, far numbers need an explicit separator,
// and a reading never crosses a line break when one_line is set.
[[nodiscard]] ValueRead _read_values(std::u32string_view units, std::size_t start, std::size_t max_values = 10,
                                     bool open_markers = false, bool one_line = true);

}  // namespace ryx
