/*
 * Builds template proposals from example posts and merges an accepted one back into a template.
 * suggest drops blank posts, parses the rest under the current template, and hands the readings to
 * helpers that append to one shared output list in a fixed order. Offsets throughout are positions
 * in the UTF-32 text, half-open, so spans, lines and number matches can be compared directly. The
 * line helpers return views into their argument, which must therefore stay alive while they are
 * used. apply_patch works on the template's JSON form and rebuilds the result through the loader.
 */
#include "recognise/wizard.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "recognise/normalize.h"
#include "recognise/parser.h"
#include "recognise/unicode.h"
#include "util/utf.h"

namespace ryx {
namespace {

// Words that, beside a stand-alone number, make a line carry trade levels.
constexpr std::array<std::u32string_view, 7> LEVEL_WORDS{U"SL", U"TP", U"STOP", U"TARGET", U"ENTRY", U"BUY", U"SELL"};
// The key of an ignore-line proposal is at most this many words of the line.
constexpr std::size_t KEY_WORDS = 5;
// Counted in code points of the whole key, inner spaces included: "JOIN" is long enough, "VIP" is
// not.
constexpr std::size_t KEY_MIN_LENGTH = 4;
// A mention is an at sign and at least this many word characters.
constexpr std::size_t MENTION_MIN = 4;

// One distinct line of the examples, upper-cased, with the number of
// examples it appears in (as written, so two spellings in one post count twice).
struct LineCount {
  // The normalised, trimmed, upper-cased form; it is the key in count_lines and must match the
  // form add_read_lines stores.
  std::u32string line;
  int examples = 0;
  // The line as the post wrote it (trimmed, upper-cased): the ignore rule
  // matches written lines, and normalising can change a line's characters.
  std::u32string written;
};

// A label word met before a number that was not read, with its role.
struct LabelCount {
  std::string word;
  std::string role;
  // Summed over all readings for this word and role; add_label_suggestions sorts by it.
  int numbers = 0;
};

// Empty lines are kept, because add_read_lines adds up line lengths to find offsets. An empty text
// gives one empty line, and "A\n" gives "A" and an empty line: the loop still runs when start
// equals the size.
std::vector<std::u32string_view> split_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(U'\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The words are views into the text, not copies; line_key depends on that to measure where a word
// ends.
std::vector<std::u32string_view> words_of(std::u32string_view text) {
  std::vector<std::u32string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && uni::is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !uni::is_space(text[i])) ++i;
    // Trailing spaces leave start at the end of the text, and this test keeps an empty word out.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The edges of the text count as word boundaries. STOP inside STOPS fails, because a word
// character follows it.
bool whole_word_at(std::u32string_view text, std::size_t at, std::size_t length) {
  const bool before = at > 0 && uni::is_word_char(text[at - 1]);
  const bool after = at + length < text.size() && uni::is_word_char(text[at + length]);
  return !before && !after;
}

// A hit inside a longer word does not end the search: in "STOPS STOP" the hit at 0 fails and the
// one at 6 succeeds.
bool has_whole_word(std::u32string_view text, std::u32string_view word) {
  for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
    if (whole_word_at(text, at, word.size())) return true;
  }
  return false;
}

// Counting stops at MENTION_MIN, so a long name costs no more than a short one: "@abc" fails and
// "@abcd" passes. The character before the at sign is not looked at.
bool has_mention(std::u32string_view text) {
  for (std::size_t at = text.find(U'@'); at != std::u32string_view::npos; at = text.find(U'@', at + 1)) {
    std::size_t n = 0;
    while (n < MENTION_MIN && at + 1 + n < text.size() && uni::is_word_char(text[at + 1 + n])) ++n;
    if (n == MENTION_MIN) return true;
  }
  return false;
}

// The upper-cased, trimmed lines of a reading's text on which a span lies
// (an empty span counts on the line it stands on).
void add_read_lines(const Parsed& p, std::unordered_set<std::u32string>& read) {
  // Kept in a named variable because the lines below are views into it.
  const std::u32string text = utf8_to_u32(p.text);
  int line_start = 0;
  for (std::u32string_view line : split_lines(text)) {
    const int line_end = line_start + static_cast<int>(line.size());
    // For "BUY\nSL 5" the lines are [0, 3) and [4, 8), so a span [4, 6) touches only the second. A
    // span across a line break marks every line it overlaps.
    const bool touched = std::any_of(p.spans.begin(), p.spans.end(), [&](const Span& s) {
      if (s.start == s.end) return s.start >= line_start && s.start < line_end;
      return s.start < line_end && s.end > line_start;
    });
    if (touched) read.insert(uni::to_upper(uni::trim(line)));
    // The extra one steps over the line break, which split_lines leaves out of both lines.
    line_start = line_end + 1;
  }
}

// Returns the lines in the order they are first met, which is also the order of the ignore
// proposals. Each example is walked twice: once normalised, to count, and once as written, to find
// the spelling behind each counted line.
std::vector<LineCount> count_lines(const std::vector<std::string>& examples) {
  std::vector<LineCount> counts;
  std::unordered_map<std::u32string, std::size_t> index;
  for (const std::string& example : examples) {
    const std::u32string written = utf8_to_u32(example);
    const std::u32string text = normalize(std::u32string_view(written));
    std::unordered_set<std::u32string> seen;
    for (std::u32string_view raw : split_lines(text)) {
      const std::u32string line(uni::trim(raw));
      // The set is made anew for each example, so an identical line pasted twice in one post adds
      // one, not two.
      if (line.empty() || !seen.insert(line).second) continue;
      std::u32string upper = uni::to_upper(line);
      // The map stores positions rather than pointers, because counts may reallocate as it grows.
      // counts.size() is the slot the push_back below fills, and the map has its own copy of the
      // key, so moving upper afterwards is fine.
      const auto [it, fresh] = index.try_emplace(upper, counts.size());
      if (fresh) counts.push_back({std::move(upper), 0, {}});
      ++counts[it->second].examples;
    }
    // Each written line normalised on its own names the counted line it became.
    for (std::u32string_view raw : split_lines(written)) {
      // A line normalised alone can differ from the same line normalised within its post; then
      // nothing is found and written may stay empty, which add_ignore_suggestions checks. The
      // first spelling found is kept.
      const auto it = index.find(uni::to_upper(uni::trim(normalize(uni::trim(raw)))));
      if (it != index.end() && counts[it->second].written.empty()) {
        counts[it->second].written = uni::to_upper(uni::trim(raw));
      }
    }
  }
  return counts;
}

// The start of a line through its fifth word, with the line's own spacing,
// so that the key is a plain part of the line.
std::u32string line_key(std::u32string_view line) {
  // An empty list must return early, or the index below would wrap around from zero.
  const std::vector<std::u32string_view> words = words_of(line);
  if (words.empty()) return {};
  // With seven words this is index 4, the fifth word; with three it is index 2, and the key is the
  // whole line up to its last word.
  const std::u32string_view last = words[std::min(words.size(), KEY_WORDS) - 1];
  return std::u32string(line.substr(0, static_cast<std::size_t>(last.data() + last.size() - line.data())));
}

// Proposes a line for one of two reasons: it repeats across examples, or it looks like a footer.
// Lines with levels, and lines any reading took something from, are dropped whichever reason
// applies.
void add_ignore_suggestions(const std::vector<std::string>& examples, const std::vector<Parsed>& readings,
                            const Template& tpl, std::vector<Suggestion>& out) {
  std::unordered_set<std::u32string> read;
  for (const Parsed& p : readings) add_read_lines(p, read);
  std::unordered_set<std::u32string> ignored;
  for (const std::string& entry : tpl.ignore_lines) ignored.insert(uni::to_upper(utf8_to_u32(entry)));

  for (const LineCount& c : count_lines(examples)) {
    const bool levels = has_levels(c.line);
    // The test on examples.size() is needed because two spellings in a single post already bring
    // the count to two. A line with a stand-alone number does not qualify by repeating, only by a
    // footer hint.
    const bool repeated = c.examples >= 2 && examples.size() >= 2 && NUM.find_all(c.line).empty();
    // One example is enough here, unlike for a repeated line.
    const bool footer = has_footer_hint(c.line) && !levels;
    if (!repeated && !footer) continue;
    // Whatever the reading took from this line would be lost with it.
    if (levels || read.contains(c.line)) continue;

    // A key the written lines do not hold would ignore nothing once taken.
    if (c.written.empty()) continue;
    const std::u32string key = line_key(c.written);
    // Only an equal entry blocks the key: an ignored "JOIN" does not stop "JOIN OUR VIP GROUP
    // TODAY" from being proposed.
    if (key.size() < KEY_MIN_LENGTH || ignored.contains(key)) continue;
    const std::string text = u32_to_utf8(key);
    out.push_back({.id = "ignore:" + text,
                   .title = "Ignore the line \u201C" + text + "\u201D",
                   .why = "repeats in several examples or looks like a footer/advert",
                   .patch = {{"ignore_lines", {text}}}});
  }
}

// The last run of two or more ASCII capitals in the text, or "".
std::string last_capital_run(std::u32string_view text) {
  // Scans backwards, so the run nearest the end wins. In "TP1: " the space, colon and digit are
  // stepped over and "TP" is returned; in "TP X" the lone X is too short and the scan goes on to
  // "TP".
  std::size_t i = text.size();
  while (i > 0) {
    const std::size_t end = i;
    while (i > 0 && text[i - 1] >= U'A' && text[i - 1] <= U'Z') --i;
    if (end - i >= 2) return u32_to_utf8(text.substr(i, end - i));
    // Steps only when no capital was consumed; after a single capital i has already moved.
    if (i == end) --i;
  }
  return "";
}

// Guesses what an unread number is. With an entry and a side, the profitable direction decides:
// for a SELL at 2350, 2340 is not above the entry and the side is not BUY, so the two tests agree
// and it is "tp". Otherwise it fills what the reading lacks: "tp" if a stop-loss is known or no
// target is, else "sl". An entry of 0 counts as none.
std::string role_of(const Parsed& p, double number) {
  const double entry = p.entry.empty() ? 0.0 : p.entry.front();
  if (entry != 0.0 && !p.side.empty()) return (number > entry) == (p.side == "BUY") ? "tp" : "sl";
  if (p.sl != 0.0) return "tp";
  return p.tps.empty() ? "tp" : "sl";
}

void count_labels(const Parsed& p, std::vector<LabelCount>& counts) {
  // Number positions in s are compared with the spans, so this upper-casing must not change the
  // text's length.
  const std::u32string s = uni::upper_in_place(utf8_to_u32(p.text));
  for (const NumberMatch& n : NUM.find_all(s)) {
    if (covered(p.spans, n.start, n.end)) continue;
    const std::size_t at = static_cast<std::size_t>(n.start);
    // At position 0 there is nothing before the number, and at - 1 would wrap around.
    const std::size_t line = at == 0 ? 0 : s.rfind(U'\n', at - 1);
    // The label must stand on the number's own line. In "GOLD\nTP 2360" the number is at 8 and the
    // break at 4, so from is 5 and the text searched is "TP ".
    const std::size_t from = line == std::u32string::npos || at == 0 ? 0 : line + 1;
    const std::string word = last_capital_run(std::u32string_view(s).substr(from, at - from));
    // Only the nearest word is tried: in "TP AT 2360" it is AT, so the number is skipped instead
    // of being credited to TP.
    if (word.empty() || std::find(NEVER_LABELS.begin(), NEVER_LABELS.end(), word) != NEVER_LABELS.end()) continue;
    const std::string role = role_of(p, n.value);
    // Word and role together identify an entry, so one word can be proposed once as TP and once as
    // SL.
    const auto it = std::find_if(counts.begin(), counts.end(),
                                 [&](const LabelCount& c) { return c.word == word && c.role == role; });
    if (it != counts.end()) {
      ++it->numbers;
    } else {
      counts.push_back({word, role, 1});
    }
  }
}

bool has_word(const std::vector<std::string>* words, const std::u32string& upper) {
  // Null means the template has no list for the role, so the word counts as new.
  if (words == nullptr) return false;
  return std::any_of(words->begin(), words->end(),
                     [&](const std::string& w) { return uni::to_upper(utf8_to_u32(w)) == upper; });
}

void add_label_suggestions(const std::vector<Parsed>& readings, const Template& tpl, std::vector<Suggestion>& out) {
  std::vector<LabelCount> counts;
  for (const Parsed& p : readings) count_labels(p, counts);
  // The stable sort keeps words with equal counts in the order they were met, so the output does
  // not vary between runs.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const LabelCount& a, const LabelCount& b) { return a.numbers > b.numbers; });
  for (const LabelCount& c : counts) {
    if (has_word(tpl.labels_for(c.role), utf8_to_u32(c.word))) continue;
    const std::string role_name = c.role == "tp" ? "TP" : "SL";
    out.push_back({.id = "label:" + c.role + ":" + c.word,
                   .title = "Read \u201C" + c.word + "\u201D as " + role_name,
                   .why = "a number after \u201C" + c.word + "\u201D was not read (" + std::to_string(c.numbers) +
                          " example(s))",
                   .patch = {{"labels", {{c.role, {c.word}}}}}});
  }
}

// With an entry of 2350 the limit is 235: a stop-loss of 50 looks like a distance, 2340 like a
// price. Entries of 50 or less are left out of the test.
bool looks_like_distance(const Parsed& p) {
  return p.kind == "SIGNAL" && !p.entry.empty() && p.sl != 0.0 && p.sl_unit == "price" && p.entry.front() > 50 &&
         p.sl < p.entry.front() / 10;
}

// A market order with nothing to check it against: no entry, stop-loss or
// target. Commentary ("sold gold at market yesterday") reads this way.
bool naked_market_signal(const Parsed& p) {
  return p.kind == "SIGNAL" && p.entry.empty() && p.sl == 0.0 && p.tps.empty();
}

// True when the text holds a number written with a decimal comma: digits, a
// comma and four or more digits, with no point in the number ("1,08500").
// Three digits after the comma read as a thousands group, so they do not count.
bool has_comma_fraction(std::u32string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Skips digits inside a word or after a point, so a number is judged only from its first
    // digit.
    if (!uni::is_digit(text[i]) || (i > 0 && (uni::is_word_char(text[i - 1]) || text[i - 1] == U'.'))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool point = false;
    bool comma_fraction = false;
    while (end < text.size()) {
      if (uni::is_digit(text[end])) {
        ++end;
      } else if ((text[end] == U',' || text[end] == U'.') && end + 1 < text.size() && uni::is_digit(text[end + 1])) {
        const bool comma = text[end] == U',';
        // One point anywhere in the number rules it out in the end, even when a comma group is
        // long enough.
        point = point || !comma;
        std::size_t digits = end + 1;
        while (digits < text.size() && uni::is_digit(text[digits])) ++digits;
        // For "1,08500" end is 1 and digits is 7, so 7 - 1 - 1 gives five digits and the group
        // counts; "2,350" gives three and does not.
        comma_fraction = comma_fraction || (comma && digits - end - 1 >= 4);
        end = digits;
      } else {
        break;
      }
    }
    // A word character right after the number rejects it. A closing comma, as in "1,08500, then",
    // does not, since no digit follows and the loop stopped before it.
    if (comma_fraction && !point && !(end < text.size() && uni::is_word_char(text[end]))) return true;
    i = end;
  }
  return false;
}

// The words of a patch list: texts only.
const json& text_list(const json& value, std::string_view field) {
  // Checks the whole list up front, because merge_words takes each entry as a string without
  // testing it. An empty list passes and adds nothing.
  const bool texts = value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
  if (!texts) throw PatchError("the patch's " + std::string(field) + " must be a list of texts");
  return value;
}

const json& map_of(const json& value, std::string_view field) {
  if (!value.is_object()) throw PatchError("the patch's " + std::string(field) + " must be an object");
  return value;
}

// Appends the words the list does not hold yet in any letter case, the
// words appended before included.
void merge_words(json& list, const json& words) {
  // A role or field that is not there yet arrives as null and becomes an empty list here.
  if (!list.is_array()) list = json::array();
  std::unordered_set<std::u32string> held;
  for (const json& w : list) {
    if (w.is_string()) held.insert(uni::to_upper(utf8_to_u32(w.get_ref<const std::string&>())));
  }
  for (const json& w : words) {
    // The insert both tests and records the word. Merging ["sl", "Stop", "STOP"] into ["SL"]
    // appends only "Stop", and spellings already in the list stay as they are.
    if (held.insert(uni::to_upper(utf8_to_u32(w.get_ref<const std::string&>()))).second) list.push_back(w);
  }
}

}  // namespace

json Suggestion::to_dict() const { return {{"id", id}, {"title", title}, {"why", why}, {"patch", patch}}; }

std::vector<NumberMatch> NumberPattern::find_all(std::u32string_view text) const {
  std::vector<NumberMatch> out;
  auto word_at = [&](std::size_t i) { return i < text.size() && uni::is_word_char(text[i]); };
  auto digits_end = [&](std::size_t i) {
    while (i < text.size() && uni::is_digit(text[i])) ++i;
    return i;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // A digit after a word character starts no number, so the 1 of "TP1" is not taken for a price.
    // After "1.2" in "1.2.3" the last 3 is skipped because a point stands before it.
    if (!uni::is_digit(text[i]) || (i > 0 && (uni::is_word_char(text[i - 1]) || text[i - 1] == U'.'))) {
      ++i;
      continue;
    }
    const std::size_t whole = digits_end(i);
    std::size_t end = whole;
    if (whole + 1 < text.size() && text[whole] == U'.' && uni::is_digit(text[whole + 1])) {
      const std::size_t fraction = digits_end(whole + 1);
      if (!word_at(fraction)) end = fraction;
    }
    // Shorter digit runs would end before a digit, a word character.
    if (end == whole && word_at(whole)) {
      // A run that meets a word character is dropped whole: "50pips" holds no number, and the scan
      // goes on at the p.
      i = whole;
      continue;
    }
    // std::from_chars reads ASCII digits only, so digits of other scripts are rewritten first. It
    // also ignores the locale, so the point is the decimal sign everywhere.
    std::string ascii;
    for (std::size_t k = i; k < end; ++k) {
      ascii += text[k] == U'.' ? '.' : static_cast<char>('0' + uni::digit_value(text[k]));
    }
    double value = 0.0;
    std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    out.push_back({static_cast<int>(i), static_cast<int>(end), value});
    i = end;
  }
  return out;
}

// Ranges that only touch do not overlap: a span [3, 7) leaves a number at [7, 9) uncovered. An
// empty span strictly inside the range does count.
bool covered(const std::vector<Span>& spans, int start, int end) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return !(end <= s.start || start >= s.end); });
}

bool has_levels(std::u32string_view line) {
  const std::u32string upper = uni::to_upper(line);
  const bool word = std::any_of(LEVEL_WORDS.begin(), LEVEL_WORDS.end(),
                                [&](std::u32string_view w) { return has_whole_word(upper, w); });
  return word && !NUM.find_all(upper).empty();
}

bool has_footer_hint(std::u32string_view line) {
  const std::u32string upper = uni::to_upper(line);
  const bool hint = std::any_of(FOOTER_HINTS.begin(), FOOTER_HINTS.end(), [&](std::string_view h) {
    return upper.find(utf8_to_u32(h)) != std::u32string::npos;
  });
  return hint || has_mention(upper);
}

// Parses each kept example once, and the checks share those readings. The order of the blocks is
// the order of the proposals, and with no non-blank example the list is empty.
std::vector<Suggestion> suggest(const std::vector<std::string>& examples, const Template& tpl) {
  std::vector<std::string> kept;
  for (const std::string& e : examples) {
    if (!uni::is_blank(e)) kept.push_back(e);
  }
  std::vector<Suggestion> out;
  if (kept.empty()) return out;
  std::vector<Parsed> readings;
  readings.reserve(kept.size());
  for (const std::string& e : kept) readings.push_back(parse(e, tpl));

  add_ignore_suggestions(kept, readings, tpl, out);
  add_label_suggestions(readings, tpl, out);

  const auto without_symbol = std::count_if(readings.begin(), readings.end(),
                                            [](const Parsed& p) { return !p.side.empty() && p.symbol.empty(); });
  if (without_symbol > 0 && tpl.default_symbol.empty()) {
    // The readings do not tell which symbol is meant, so the patch carries "?" and the reason asks
    // the user to pick one.
    out.push_back({.id = "default_symbol",
                   .title = "Set the channel's default symbol",
                   .why = std::to_string(without_symbol) +
                          " example(s) have BUY/SELL but no symbol name; pick the symbol this channel trades",
                   .patch = {{"default_symbol", "?"}}});
  }
  // One such reading is enough, where the proposals beside it also look at the template's own
  // setting.
  if (std::any_of(readings.begin(), readings.end(), looks_like_distance)) {
    out.push_back({.id = "units:pips",
                   .title = "Read SL/TP numbers without unit as pips",
                   .why = "SL/TP values look like distances, not prices",
                   .patch = {{"units", "pips"}}});
  }
  const auto naked = std::count_if(readings.begin(), readings.end(), naked_market_signal);
  if (naked > 0 && !tpl.require_numbers) {
    out.push_back({.id = "require_numbers",
                   .title = "Read a post as a signal only when it has SL or TP numbers",
                   .why = std::to_string(naked) +
                          " example(s) read as market orders without entry, SL or TP; commentary reads this way",
                   .patch = {{"require_numbers", true}}});
  }
  // Looks at the posts as written rather than at the readings' text, so a comma is seen as the
  // channel typed it.
  const bool comma = std::any_of(kept.begin(), kept.end(),
                                 [](const std::string& e) { return has_comma_fraction(utf8_to_u32(e)); });
  if (comma && !tpl.decimal_comma) {
    out.push_back({.id = "decimal_comma",
                   .title = "Read a comma in numbers as the decimal point",
                   .why = "numbers such as 1,08500 have a comma and four or more digits after it",
                   .patch = {{"decimal_comma", true}}});
  }
  return out;
}

Template apply_patch(const Template& tpl, const json& patch) {
  if (patch.is_null()) return tpl;
  const json& changes = map_of(patch, "patch itself");
  // All merging happens in this JSON copy, so a PatchError halfway leaves nothing half-applied.
  json t = tpl.to_dict();
  for (const auto& [key, value] : changes.items()) {
    if (key == "labels" || key == "followups") {
      // Indexing by name creates a role or kind the template lacks, and merge_words turns it into
      // a list.
      for (const auto& [name, words] : map_of(value, key).items()) merge_words(t[key][name], text_list(words, key));
    } else if (key == "ignore_lines" || key == "cut_after" || key == "buy_words" || key == "sell_words") {
      merge_words(t[key], text_list(value, key));
    } else if (key == "aliases") {
      for (const auto& [alias, symbol] : map_of(value, key).items()) {
        if (!symbol.is_string()) throw PatchError("the patch's aliases must map each name to a symbol text");
        // An alias that exists already is overwritten, unlike the word lists, which only grow; its
        // name is kept as written.
        t["aliases"][alias] = u32_to_utf8(uni::to_upper(utf8_to_u32(symbol.get_ref<const std::string&>())));
      }
    } else if (t.contains(key)) {
      // The value goes in unchecked here; from_dict below is what judges it.
      t[key] = value;
    }
  }
  return Template::from_dict(&t);
}

}  // namespace ryx
