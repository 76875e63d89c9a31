/*
 * Turns a JSON template into a Template and back, strips message text by its rules, and builds
 * regex text from phrase lists. Loading goes from_json to from_dict to one load_* helper per
 * field; each helper writes into a Template that already holds the defaults, so returning without
 * a write keeps the default. A wrong JSON type mostly ends in a TemplateError through wrong_type,
 * while unknown choices, roles and kinds are passed over quietly. strip_text and words_regex trim
 * and upper-case the stored words themselves and skip blank ones, so the plain lists may be stored
 * just as they were given.
 */
#include "recognise/template.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

#include "recognise/unicode.h"
#include "util/utf.h"

namespace ryx {
namespace {

// The first entry is the one load_choice falls back to, so the order matters here and in UNLINKED.
constexpr std::array<std::string_view, 4> UNITS{"auto", "price", "pips", "points"};
constexpr std::array<std::string_view, 2> UNLINKED{"last", "all"};

// What one space of a phrase matches: any run of white space (uni::is_space).
constexpr std::u32string_view SPACE_RUN =
    U"[\\x{09}-\\x{0D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    U"\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]*";

// Being noreturn lets entry_text end on a call to it without a return value.
[[noreturn]] void wrong_type(std::string_view field, std::string_view expected) {
  throw TemplateError("template field \"" + std::string(field) + "\" must be " + std::string(expected));
}

// A list entry, an alias key or value as text. Numbers and booleans are
// taken as their JSON text and null as the empty (blank) text.
std::string entry_text(const json& value, std::string_view field) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_number() || value.is_boolean()) return value.dump();
  wrong_type(field, "a list of texts");
}

// With drop_blank the result can be shorter than the array, even empty. Entries that stay are
// stored untrimmed.
std::vector<std::string> entry_list(const json& value, std::string_view field, bool drop_blank) {
  std::vector<std::string> out;
  for (const json& entry : value) {
    std::string text = entry_text(entry, field);
    if (drop_blank && uni::is_blank(text)) continue;
    out.push_back(std::move(text));
  }
  return out;
}

void load_text(const json& value, std::string_view field, std::string& out) {
  if (value.is_null()) return;
  if (!value.is_string()) wrong_type(field, "a text");
  out = value.get<std::string>();
}

// Blank entries stay in the list, so a template written out again shows the same entries;
// strip_text and words_regex skip them when they use a list.
void load_list(const json& value, std::string_view field, std::vector<std::string>& out) {
  if (value.is_null()) return;
  if (!value.is_array()) wrong_type(field, "a list");
  out = entry_list(value, field, /*drop_blank=*/false);
}

void load_bool(const json& value, std::string_view field, bool& out) {
  if (value.is_null()) return;
  if (!value.is_boolean()) wrong_type(field, "true or false");
  out = value.get<bool>();
}

// Never throws, unlike the other loaders: null, a missing field, a wrong type or an unknown word
// all give allowed.front(). The comparison is exact, so "Pips" becomes "auto" while "pips" is
// kept. allowed must not be empty.
void load_choice(const json& value, std::span<const std::string_view> allowed, std::string& out) {
  out = std::string(allowed.front());
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) out = text;
}

void load_integer(const json& value, std::string_view field, long long& out) {
  if (value.is_null()) return;
  if (value.is_number_integer()) {
    out = value.get<long long>();
    return;
  }
  if (value.is_number_unsigned()) {
    const auto n = value.get<unsigned long long>();
    out = n > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(n);
    return;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // A float passes only if it is finite and whole: 7.0 gives 7, 7.5 falls through to the error.
    // The bound of 9.0e18 lies below 2^63 (about 9.22e18), so the cast cannot overflow.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) {
      out = static_cast<long long>(d);
      return;
    }
  }
  wrong_type(field, "a whole number");
}

// Walks ROLES instead of the object, which fixes the order of the result and leaves unknown roles
// out. A missing, non-array or empty list adds nothing, but a list of blanks only still adds its
// role with no words, so labels_for then returns a pointer to an empty vector and not nullptr.
void load_labels(const json& value, WordLists& out) {
  if (value.is_null()) return;
  if (!value.is_object()) wrong_type("labels", "an object");
  for (std::string_view role : ROLES) {
    const auto it = value.find(std::string(role));
    if (it == value.end() || !it->is_array() || it->empty()) continue;
    out.emplace_back(std::string(role), entry_list(*it, "labels", /*drop_blank=*/true));
  }
}

void load_followups(const json& value, WordLists& out) {
  if (value.is_null()) return;
  if (!value.is_object()) wrong_type("followups", "an object");
  // Here the object is walked, so its order is kept. Unlike in load_labels, an empty array still
  // adds its kind.
  for (const auto& [kind, phrases] : value.items()) {
    if (std::find(FOLLOW_KINDS.begin(), FOLLOW_KINDS.end(), kind) == FOLLOW_KINDS.end()) continue;
    if (!phrases.is_array()) continue;
    out.emplace_back(kind, entry_list(phrases, "followups", /*drop_blank=*/true));
  }
}

void load_aliases(const json& value, AliasList& out) {
  if (value.is_null()) return;
  if (!value.is_object()) wrong_type("aliases", "an object");
  for (const auto& [key, symbol] : value.items()) {
    std::string text = entry_text(symbol, "aliases");
    // A null symbol has become empty text by now and drops the alias. The key is only tested for
    // blankness and is stored with its spaces and letter case.
    if (uni::is_blank(key) || uni::is_blank(text)) continue;
    out.emplace_back(key, uni::to_upper(text));
  }
}

// The pointer leads into the lists themselves, so it holds only while the template lives and its
// lists are not changed.
const std::vector<std::string>* find_words(const WordLists& lists, std::string_view key) {
  for (const auto& [name, words] : lists) {
    if (name == key) return &words;
  }
  return nullptr;
}

json word_lists_json(const WordLists& lists) {
  json out = json::object();
  for (const auto& [key, words] : lists) out[key] = words;
  return out;
}

// Python-style escaping decides the sort length: these characters (and the
// space) take a backslash, so each counts two.
bool escaped_by_backslash(char32_t c) {
  return std::u32string_view(U"()[]{}?*+-|^$\\.&~# \t\n\r\v\f").find(c) != std::u32string_view::npos;
}

// Used for ordering alone; append_escaped may write more or fewer characters. "T P" counts 1 + 2 +
// 1 = 4 and "TP1" counts 3, so "T P" is tried first.
size_t escaped_length(std::u32string_view phrase) {
  size_t n = 0;
  for (char32_t c : phrase) n += escaped_by_backslash(c) ? 2 : 1;
  return n;
}

void append_hex(char32_t c, std::u32string& out) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::u32string digits;
  // The loop body runs before the test, so U+0000 still gets one digit, "0". Digits come out
  // lowest first and are put at the front: 0x1F gives "F", then "1F".
  do {
    digits.insert(digits.begin(), static_cast<char32_t>(HEX[c & 0xF]));
    c >>= 4;
  } while (c != 0);
  out += U"\\x{";
  out += digits;
  out += U'}';
}

void append_escaped(std::u32string_view phrase, std::u32string& out) {
  for (char32_t c : phrase) {
    // The space has to be caught first: further down it would become \x{20} and match exactly one
    // space. Other white space inside a phrase does take that path, so a tab matches only a tab.
    if (c == U' ') {
      out += SPACE_RUN;
    } else if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
               c == U'_') {
      // Letters and digits must stay bare, because a backslash before them has a meaning of its
      // own in a regex, such as \d or \b.
      out += c;
    } else if (c > 0x20 && c < 0x7F) {
      out += U'\\';
      out += c;
    } else if (c < 0x80) {
      append_hex(c, out);
    } else {
      // White space, controls and invisible characters are written by their
      // number, so no compile option (extended mode) can skip them.
      switch (uni::category(c)) {
        case uni::Category::Zs: case uni::Category::Zl: case uni::Category::Zp:
        case uni::Category::Cc: case uni::Category::Cf: case uni::Category::Cs:
        case uni::Category::Co: case uni::Category::Cn:
          append_hex(c, out);
          break;
        default:
          out += c;
      }
    }
  }
}

}  // namespace

const std::vector<std::string>* Template::labels_for(std::string_view role) const {
  return find_words(labels, role);
}

const std::vector<std::string>* Template::followups_for(std::string_view kind) const {
  return find_words(followups, kind);
}

json Template::to_dict() const {
  json aliases_json = json::object();
  for (const auto& [alias, symbol] : aliases) aliases_json[alias] = symbol;
  json out = json::object();
  out["name"] = name;
  out["labels"] = word_lists_json(labels);
  out["aliases"] = std::move(aliases_json);
  out["buy_words"] = buy_words;
  out["sell_words"] = sell_words;
  out["followups"] = word_lists_json(followups);
  out["ignore_lines"] = ignore_lines;
  out["cut_after"] = cut_after;
  out["default_symbol"] = default_symbol;
  out["units"] = units;
  out["decimal_comma"] = decimal_comma;
  out["unlinked"] = unlinked;
  out["min_words_commentary"] = min_words_commentary;
  out["require_numbers"] = require_numbers;
  return out;
}

std::string Template::to_json() const { return dump_pretty(to_dict()); }

Template Template::from_dict(const json* object) {
  Template t;
  if (object == nullptr || object->is_null()) return t;
  if (!object->is_object()) throw TemplateError("a template must be a JSON object");
  const json& o = *object;
  auto field = [&](const char* key) -> const json& {
    // Static because the lambda returns a reference, which must outlive the call. A missing key
    // thus looks the same to the loaders as an explicit null.
    static const json null_value;
    const auto it = o.find(key);
    return it == o.end() ? null_value : *it;
  };
  load_text(field("name"), "name", t.name);
  load_labels(field("labels"), t.labels);
  load_aliases(field("aliases"), t.aliases);
  load_list(field("buy_words"), "buy_words", t.buy_words);
  load_list(field("sell_words"), "sell_words", t.sell_words);
  load_followups(field("followups"), t.followups);
  load_list(field("ignore_lines"), "ignore_lines", t.ignore_lines);
  load_list(field("cut_after"), "cut_after", t.cut_after);
  load_text(field("default_symbol"), "default_symbol", t.default_symbol);
  load_choice(field("units"), UNITS, t.units);
  load_bool(field("decimal_comma"), "decimal_comma", t.decimal_comma);
  load_choice(field("unlinked"), UNLINKED, t.unlinked);
  load_integer(field("min_words_commentary"), "min_words_commentary", t.min_words_commentary);
  load_bool(field("require_numbers"), "require_numbers", t.require_numbers);
  return t;
}

Template Template::from_json(std::string_view text) {
  if (uni::is_blank(utf8_to_u32(text))) return {};
  const std::optional<json> parsed = parse_json(text);
  if (!parsed) throw TemplateError("the template is not valid JSON");
  const json& value = *parsed;
  // These values have to be caught here, since from_dict throws for everything but null and an
  // object. Others such as true, 5 or [1] go on to it and are rejected.
  const bool empty_value = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                           (value.is_number() && value.get<double>() == 0.0) ||
                           (value.is_array() && value.empty()) ||
                           (value.is_string() && value.get_ref<const std::string&>().empty());
  if (empty_value) return {};
  return from_dict(&value);
}

std::u32string Template::strip_text(std::u32string_view text) const {
  std::u32string out(text);
  for (const std::string& marker : cut_after) {
    // The marker gets the same one-to-one mapping as the text. With the full mapping "ß" would
    // become "SS" in the marker but stay "ß" in the text, and the two would not meet.
    const std::u32string wanted = uni::upper_in_place(uni::trim(utf8_to_u32(marker)));
    if (wanted.empty()) continue;
    // upper_in_place keeps the length, so the position found in the upper-cased copy is also the
    // place to cut in out. Each marker searches what the earlier ones left.
    const size_t at = uni::upper_in_place(out).find(wanted);
    if (at != std::u32string::npos) out.resize(at);
  }
  if (ignore_lines.empty()) return out;

  std::vector<std::u32string> entries;
  for (const std::string& entry : ignore_lines) {
    // Only whether an entry occurs matters here, not where, so the full mapping can be used on
    // both sides: an entry "ß" also finds "SS".
    std::u32string wanted = uni::to_upper(uni::trim(utf8_to_u32(entry)));
    if (!wanted.empty()) entries.push_back(std::move(wanted));
  }
  std::u32string kept;
  bool first = true;
  size_t start = 0;
  while (true) {
    // For the last line find returns npos, which min turns into the end of the text.
    const size_t end = std::min(out.find(U'\n', start), out.size());
    const std::u32string_view line = std::u32string_view(out).substr(start, end - start);
    const std::u32string upper = uni::to_upper(line);
    const bool ignored = std::any_of(entries.begin(), entries.end(), [&](const std::u32string& e) {
      return upper.find(e) != std::u32string::npos;
    });
    if (!ignored) {
      // The flag is needed because kept is also empty after an empty first line: "\nA" must come
      // out as "\nA", which a test of kept.empty() would turn into "A".
      if (!first) kept += U'\n';
      kept += line;
      first = false;
    }
    // Tested after the line is handled, so text ending in a line feed yields one more, empty line
    // and keeps that line feed: "A\n" stays "A\n".
    if (end == out.size()) break;
    start = end + 1;
  }
  return kept;
}

std::string Template::strip_text(std::string_view utf8) const {
  // The converted text is a temporary that lives until the whole expression ends, long enough for
  // the view; the inner strip_text returns a string of its own.
  return u32_to_utf8(strip_text(std::u32string_view(utf8_to_u32(utf8))));
}

std::u32string words_regex(const std::vector<std::string>& phrases) {
  std::vector<std::u32string> unique;
  for (const std::string& phrase : phrases) {
    // Upper-casing comes before the duplicate test, so "buy " and "BUY" leave one alternative.
    // Letters in the pattern are therefore upper case, and a caller matching case-sensitively
    // needs upper-cased text.
    std::u32string upper = uni::to_upper(uni::trim(utf8_to_u32(phrase)));
    if (upper.empty()) continue;
    if (std::find(unique.begin(), unique.end(), upper) == unique.end()) unique.push_back(std::move(upper));
  }
  // A caller must check for this empty result before compiling, as an empty regex matches at every
  // position.
  if (unique.empty()) return {};
  // Alternatives are tried from left to right, so with "TP" before "TP1" the shorter one would win
  // on "TP1". The stable sort keeps phrases of equal length in the order given, which makes the
  // pattern repeatable.
  std::stable_sort(unique.begin(), unique.end(), [](const std::u32string& a, const std::u32string& b) {
    return escaped_length(a) > escaped_length(b);
  });
  std::u32string pattern = U"(?:";
  for (size_t i = 0; i < unique.size(); ++i) {
    if (i > 0) pattern += U'|';
    append_escaped(unique[i], pattern);
  }
  pattern += U')';
  return pattern;
}

}  // namespace ryx
