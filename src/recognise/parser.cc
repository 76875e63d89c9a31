#include "recognise/parser.h"

#include "recognise/action_instruments.h"
#include "recognise/classify.h"
#include "recognise/fields.h"
#include "recognise/followups.h"
#include "recognise/normalize.h"
#include "recognise/presence.h"
#include "recognise/regex.h"
#include "recognise/template.h"
#include "recognise/template_cache.h"
#include "recognise/unicode.h"
#include "util/utf.h"

#include <algorithm>
#include <utility>

namespace ryx {

using namespace std::literals;

Parsed parse(std::string_view text, const Template& tpl) {
  // The follow-up and field steps both look up what is built from the
  // template: it is compared once for the two.
  const TemplatePin pin(tpl);
  Parsed p;
  WorkingText work;
  // Most templates cut and drop nothing, and most posts are normal already:
  // then the decoded text itself becomes the upper-cased working text.
  std::u32string text32 = WorkingText::text_buffer();
  const bool ascii = is_ascii(text);
  if (ascii) {
    // Widened in place: assign from a range of chars would build a
    // temporary string first.
    text32.resize(text.size());
    std::copy(text.begin(), text.end(), text32.begin());
  } else {
    text32 = utf8_to_u32(text);
  }
  const bool strips = !tpl.cut_after.empty() || !tpl.ignore_lines.empty();
  if (strips) text32 = tpl.strip_text(text32);
  const bool normalized = normalize_in_place(text32, tpl.decimal_comma);
  // A text that normalize leaves as it is holds ASCII alone: unless the
  // template cut it, the post's own bytes are its UTF-8.
  const bool changed = strips || normalized;
  p.text = changed ? u32_to_utf8(text32) : std::string(text);
  if (uni::is_blank(text32)) {
    p.reason = "empty or media only";
    return p;
  }
  // The reading keeps the post's own commas; only the fields are read with
  // the decimal commas the numbers cannot do without. An ASCII post without
  // a comma, most of them, is passed over at once (other posts may hold a
  // comma that the normal form made).
  if (!tpl.decimal_comma && (!ascii || text.find(',') != std::string_view::npos)) guess_decimal_commas(text32);
  const bool upper_ascii = uni::upper_each(text32);
  work.set_upper(std::move(text32), upper_ascii);

  const Presence presence(work.u);
  FollowScan scan = scan_followups(work.u, presence, tpl);
  if (scan.ignored) {
    p.reason = "matches an ignore phrase of the template";
    p.spans = std::move(scan.spans);
    return p;
  }
  // Where each action was written, for the instrument each is for.
  std::vector<ActionPlace> places;
  if (!scan.actions.empty()) {
    places.reserve(scan.spans.size() + scan.repeats.size());
    for (std::size_t i = 0; i < scan.spans.size(); ++i) places.push_back({i, scan.spans[i].start, scan.spans[i].end});
    places.insert(places.end(), scan.repeats.begin(), scan.repeats.end());
  }
  work.spans = std::move(scan.spans);

  read_fields(work, presence, p, tpl);

  p.spans = std::move(work.spans);
  classify(p, std::move(scan.actions), work.u, tpl);
  assign_action_instruments(p, work.upper, places, tpl);
  // Dropped targets are named where the levels are used; an INFO or FOLLOW
  // reading sends no levels, and its reason stays the one that decided it.
  if (!work.dropped.empty() && (p.kind == "SIGNAL"sv || p.kind == "UPDATE"sv)) {
    p.reason = p.reason.empty() ? std::move(work.dropped) : p.reason + "; " + work.dropped;
  }
  return p;
}

Parsed parse(std::string_view text) {
  static const Template empty;
  return parse(text, empty);
}

json explain(std::string_view text, const Template& tpl) { return reading_record(parse(text, tpl)); }

}  // namespace ryx
