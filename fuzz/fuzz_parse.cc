// Reading arbitrary messages with arbitrary templates. The input is split
// into a template (labels, side words, aliases, follow-up and ignore
// phrases, cut markers, units, switches, all taken from the input) and the
// message text. Besides memory and undefined-behaviour errors, the checks
// below abort on readings that break what parse promises.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "recognise/parser.h"
#include "recognise/template.h"
#include "util/utf.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Draws the count first, then up to 24 bytes for each word. Words may be empty or repeated, and
// once the input has run out the provider gives a count of 0 and empty strings.
std::vector<std::string> words(FuzzedDataProvider& in, std::size_t most) {
  std::vector<std::string> out(in.ConsumeIntegralInRange<std::size_t>(0, most));
  for (std::string& w : out) w = in.ConsumeRandomLengthString(24);
  return out;
}

// Each draw uses up input, so the order of the statements decides what a given input means; moving
// or adding a draw changes the template that a saved input produces.
ryx::Template random_template(FuzzedDataProvider& in) {
  ryx::Template tpl;
  for (std::string_view role : ryx::ROLES) {
    // A role can thus be absent, present with an empty list, or present with up to three words.
    if (in.ConsumeBool()) tpl.labels.emplace_back(std::string(role), words(in, 3));
  }
  for (std::string_view kind : ryx::FOLLOW_KINDS) {
    if (in.ConsumeBool()) tpl.followups.emplace_back(std::string(kind), words(in, 3));
  }
  if (in.ConsumeBool()) tpl.followups.emplace_back("close", words(in, 2));  // a kind given twice
  for (std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, 2); i > 0; --i) {
    tpl.aliases.emplace_back(in.ConsumeRandomLengthString(12), in.ConsumeRandomLengthString(12));
  }
  tpl.buy_words = words(in, 2);
  tpl.sell_words = words(in, 2);
  if (in.ConsumeBool()) tpl.cut_after = words(in, 2);
  if (in.ConsumeBool()) tpl.ignore_lines = words(in, 2);
  if (in.ConsumeBool()) tpl.default_symbol = in.ConsumeRandomLengthString(12);
  static constexpr const char* UNITS[] = {"auto", "price", "pips", "points"};
  // The upper bound is the last index of UNITS and has to follow any change to that array.
  tpl.units = UNITS[in.ConsumeIntegralInRange(0, 3)];
  tpl.decimal_comma = in.ConsumeBool();
  tpl.min_words_commentary = in.ConsumeIntegralInRange(0, 12);
  tpl.require_numbers = in.ConsumeBool();
  return tpl;
}

// Checks the rules that hold for a reading of any kind first, then those that tie the kind to its
// reason and actions.
void check(const ryx::Parsed& p) {
  require(p.kind == "SIGNAL" || p.kind == "UPDATE" || p.kind == "FOLLOW" || p.kind == "INFO");
  require(ryx::valid_utf8(p.text));
  // Spans are measured in code points, not bytes: "é1" takes three bytes in UTF-8 but gives a
  // length of 2. An empty span, even one at the very end, passes.
  const int length = static_cast<int>(ryx::utf8_to_u32(p.text).size());
  for (const ryx::Span& s : p.spans) require(0 <= s.start && s.start <= s.end && s.end <= length);
  require(!p.summary().empty());
  require(p.entry.size() <= 2);
  require(p.side.empty() || p.side == "BUY" || p.side == "SELL");
  if (p.kind == "INFO") require(!p.reason.empty());
  if (p.kind == "INFO" || p.kind == "UPDATE") require(p.actions.empty());
  if (p.kind == "FOLLOW") require(!p.actions.empty());
  for (const ryx::Action& a : p.actions) {
    // Both bounds are excluded, and a NaN fails too, since its comparisons are false.
    if (a.kind == "partial") require(a.value > 0.0 && a.value < 100.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool with_template = in.ConsumeBool();
  const ryx::Template tpl = with_template ? random_template(in) : ryx::Template{};
  // Has to be the last draw, because it takes everything the template left over.
  const std::string text = in.ConsumeRemainingBytesAsString();
  const ryx::Parsed p = ryx::parse(text, tpl);
  check(p);
  (void)ryx::explain(text, tpl).dump();
  return 0;
}
