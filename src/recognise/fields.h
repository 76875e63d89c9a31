#pragma once
// The fields of a signal read out of a message's text: side and order,
// symbol, SL, targets, risk and lot, entry. Each step reads only what the
// steps before it left unmasked, so a stretch of text is read as one field
// at most.

#include "recognise/parsed.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryx {

class Presence;
struct Template;

// A message's normalised text in the forms the steps read, all of the same
// length, and the spans read so far. Most texts are their own match units
// (units_are_text): then `u` is `upper` itself and one masked copy serves
// both the pattern steps and the symbol search.
struct WorkingText {
  std::u32string upper;    // the normalised text, upper-cased character by character
  std::u32string_view u;   // `upper` as match units
  std::u32string w;        // `u` with every stretch already read blanked out
  std::vector<Span> spans;
  std::string dropped;  // the targets the checks dropped and why, for the reason

  WorkingText() = default;
  ~WorkingText();
  WorkingText(const WorkingText&) = delete;
  WorkingText& operator=(const WorkingText&) = delete;

  // An empty string with room, for the text a reading passes to set_upper:
  // the buffer of an earlier reading's text, kept with the thread.
  [[nodiscard]] static std::u32string text_buffer();
  // Sets upper and derives the other forms from it; `ascii` tells that
  // the text is ASCII, which its own match units always are.
  void set_upper(std::u32string text, bool ascii = false);
  // The same blanks as `w` over `upper`, for the symbol search.
  [[nodiscard]] std::u32string_view plain() const { return plain_apart_ ? std::u32string_view(w_plain_) : w; }

  // The blanks and spans so far, for a reading that may be taken back.
  struct Marks {
    std::u32string w, w_plain;
    std::size_t spans = 0;
  };
  [[nodiscard]] Marks marks() const { return {w, plain_apart_ ? w_plain_ : std::u32string(), spans.size()}; }
  void restore(Marks m) {
    w = std::move(m.w);
    if (plain_apart_) w_plain_ = std::move(m.w_plain);
    spans.resize(m.spans);
  }

  // Blanks out [a, b) except line breaks, so the lines stay; with a role,
  // records the span, also when it is empty.
  void mask(std::size_t a, std::size_t b, std::string_view role = {}) {
    for (std::size_t i = a; i < b && i < w.size(); ++i) {
      if (w[i] != U'\n') {
        w[i] = U' ';
        if (plain_apart_) w_plain_[i] = U' ';
      }
    }
    if (!role.empty()) {
      // The spans of one reading are few: room for them at once.
      if (spans.capacity() == 0) spans.reserve(16);
      spans.push_back({static_cast<int>(a), static_cast<int>(b), std::string(role)});
    }
  }

 private:
  std::u32string units_;    // the match units when they differ from `upper`
  std::u32string w_plain_;  // the blanks over `upper`, when the units differ
  bool plain_apart_ = false;
};

// Words that let an ambiguous instrument name (OIL, NAS) count nearby.
extern const std::vector<std::string> CONTEXT_WORDS;

// The line of `text` that holds position `at`: its start and end.
[[nodiscard]] std::pair<std::size_t, std::size_t> line_around(std::u32string_view text, std::size_t at);

// Reads every field into `p` with the template's labels, side words, aliases
// and units, masking what it reads and adding its spans to work.spans.
// `presence` is the Presence of work.u (presence.h).
void read_fields(WorkingText& work, const Presence& presence, Parsed& p, const Template& tpl);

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
