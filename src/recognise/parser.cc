#include "recognise/parser.h"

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

#include <utility>

namespace ryx {

using namespace std::literals;

Parsed parse(std::string_view text, const Template& tpl) {
  // The follow-up and field steps both look up what is built from the
  // template: it is compared once for the two.
  const TemplatePin pin(tpl);
  Parsed p;
  WorkingText work;
  // Most templates cut and drop nothing: then the text is not copied for it.
  const std::u32string raw = utf8_to_u32(text);
  const bool strips = !tpl.cut_after.empty() || !tpl.ignore_lines.empty();
  const std::u32string stripped = strips ? tpl.strip_text(raw) : std::u32string();
  work.text = normalize(strips ? std::u32string_view(stripped) : std::u32string_view(raw), tpl.decimal_comma);
  p.text = u32_to_utf8(work.text);
  if (uni::is_blank(work.text)) {
    p.reason = "empty or media only";
    return p;
  }
  work.upper = uni::upper_in_place(work.text);
  work.u = match_units(work.upper);
  work.w = work.u;
  work.w_plain = work.upper;

  const Presence presence(work.u);
  FollowScan scan = scan_followups(work.u, presence, tpl);
  if (scan.ignored) {
    p.reason = "matches an ignore phrase of the template";
    p.spans = std::move(scan.spans);
    return p;
  }
  work.spans = std::move(scan.spans);
  // Room for the spans the fields add (a label and a value per level):
  // the vector then grows once, not once per doubling.
  work.spans.reserve(work.spans.size() + 16);

  read_fields(work, presence, p, tpl);

  p.spans = std::move(work.spans);
  classify(p, std::move(scan.actions), work.u, tpl);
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
