#include "recognise/normalize.h"

#include <algorithm>
#include <vector>

#include "recognise/unicode.h"
#include "util/sha1.h"
#include "util/utf.h"

namespace ryx {
namespace {

struct Meaningful {
  char32_t c;
  std::u32string_view replacement;
};

// Emoji that carry meaning become marker words; a few frequent bullets
// become plain spaces.
constexpr Meaningful _MEANINGFUL[] = {
    {0x2705, U" HITMARK "},  {0x2714, U" HITMARK "},  {0x2611, U" HITMARK "},
    {0x1F3AF, U" HITMARK "}, {0x1F4B0, U" "},         {0x274C, U" FAILMARK "},
    {0x2716, U" FAILMARK "}, {0x26D4, U" FAILMARK "}, {0x1F6D1, U" STOPMARK "},
    {0x1F4C8, U" "},         {0x1F4C9, U" "},         {0x1F7E2, U" "},
    {0x1F534, U" "},         {0x2B06, U" "},          {0x2B07, U" "},
};

constexpr char32_t _DASHES[] = {0x2010, 0x2011, 0x2012, 0x2013, 0x2014,
                                0x2015, 0x2212, 0xFE58, 0xFE63, 0xFF0D};
constexpr char32_t _COLONS[] = {0xFF1A, 0xFE55, 0x2236};
constexpr char32_t _SLASHES[] = {0x2044, 0x2215, 0xFF0F};
constexpr char32_t _AT = 0xFF20;

template <size_t N>
bool contains(const char32_t (&set)[N], char32_t c) {
  return std::find(std::begin(set), std::end(set), c) != std::end(set);
}

bool is_digit(char32_t c) { return uni::is_digit(c); }

// A character that keeps a number going on its left: a digit, a point or a comma.
bool continues_number(char32_t c) { return c == U'.' || c == U',' || is_digit(c); }

size_t digit_run_end(std::u32string_view t, size_t i) {
  while (i < t.size() && is_digit(t[i])) ++i;
  return i;
}

bool starts_number(std::u32string_view t, size_t i) {
  return is_digit(t[i]) && (i == 0 || !continues_number(t[i - 1]));
}

// Decimal comma mode: "2340,5" -> "2340.5"; no other rule applies.
void apply_decimal_comma(std::u32string& t) {
  size_t i = 0;
  while (i < t.size()) {
    if (!starts_number(t, i)) {
      ++i;
      continue;
    }
    const size_t comma = digit_run_end(t, i);
    if (comma + 1 < t.size() && t[comma] == U',' && is_digit(t[comma + 1])) {
      const size_t end = digit_run_end(t, comma + 1);
      if (end == t.size() || (t[end] != U',' && !is_digit(t[end]))) {
        t[comma] = U'.';
        i = end;
        continue;
      }
    }
    i = comma;
  }
}

struct Grouped {
  size_t start;
  size_t int_end;   // end of the digits and commas
  bool has_decimal;
  bool one_digit_one_group;
};

// Numbers such as 12,500 and 2,350.50: one to three digits, groups of a
// comma and three digits, an optional decimal part; not preceded by a
// digit, point or comma, not followed by a digit or comma.
std::vector<Grouped> find_grouped(std::u32string_view t) {
  std::vector<Grouped> found;
  size_t i = 0;
  while (i < t.size()) {
    if (!is_digit(t[i]) || !starts_number(t, i)) {
      ++i;
      continue;
    }
    const size_t lead_end = digit_run_end(t, i);
    const size_t lead = lead_end - i;
    size_t p = lead_end;
    size_t groups = 0;
    while (p + 3 < t.size() && t[p] == U',' && is_digit(t[p + 1]) && is_digit(t[p + 2]) &&
           is_digit(t[p + 3])) {
      p += 4;
      ++groups;
    }
    if (lead > 3 || groups == 0) {
      i = lead_end;
      continue;
    }
    size_t end = p;
    bool decimal = false;
    if (p + 1 < t.size() && t[p] == U'.' && is_digit(t[p + 1])) {
      const size_t dec_end = digit_run_end(t, p + 1);
      // A comma after the decimal part leaves that part out of the number.
      if (dec_end == t.size() || t[dec_end] != U',') {
        end = dec_end;
        decimal = true;
      }
    }
    const bool ok = decimal || end == t.size() || (t[end] != U',' && !is_digit(t[end]));
    if (!ok) {
      i = lead_end;
      continue;
    }
    found.push_back({i, p, decimal, lead == 1 && groups == 1});
    i = end;
  }
  return found;
}

// A plain number of value 1000 or more: a digit run of at least four digits
// after its leading zeros, not preceded by a digit, point or comma and not
// followed by a comma.
bool has_plain_thousand(std::u32string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    if (!is_digit(t[i]) || !starts_number(t, i)) {
      ++i;
      continue;
    }
    const size_t end = digit_run_end(t, i);
    size_t first = i;
    while (first < end && uni::digit_value(t[first]) == 0) ++first;
    if (end - first >= 4 && (end == t.size() || t[end] != U',')) return true;
    i = end;
  }
  return false;
}

bool is_group_space(char32_t c) { return c == U' ' || c == 0xA0 || c == 0x202F; }

// "SL 1 950.5" -> "SL 1950.5": one to three digits (not preceded by a digit,
// a point or a letter), one space, three digits, a point and digits. A digit
// after a letter belongs to a word such as TP1, so "TP1 191.20" stays.
//
// The spaces are the rarer characters, so the scan looks for them and then
// checks the digits around each: a match is a space at p with three digits,
// a point and a digit after it and a run of one to three digits right
// before it, which starts the number. Matches never overlap: the next one
// is looked for behind the end of the number just joined.
void join_space_groups(std::u32string& t) {
  std::u32string out;
  size_t copied = 0;  // t[copied, p) is still to be copied to out
  size_t resume = 0;  // where the next number may start
  // Every match has its point four characters after the space: the points
  // are found first, each giving the one space worth a look, in order.
  for (size_t point = t.find(U'.', 5); point != std::u32string::npos && point + 2 <= t.size();
       point = t.find(U'.', point + 1)) {
    const size_t p = point - 4;
    if (p < resume || !is_group_space(t[p]) || !is_digit(t[p - 1])) continue;
    if (!(is_digit(t[p + 1]) && is_digit(t[p + 2]) && is_digit(t[p + 3]) && t[p + 4] == U'.' &&
          is_digit(t[p + 5]))) {
      continue;
    }
    size_t i = p - 1;
    while (i > 0 && p - i <= 3 && is_digit(t[i - 1])) --i;
    if (i < resume || p - i > 3 || (i > 0 && (is_digit(t[i - 1]) || t[i - 1] == U'.' || uni::is_letter(t[i - 1])))) {
      continue;
    }
    out.append(t, copied, p - copied);
    copied = p + 1;
    resume = digit_run_end(t, p + 5);
  }
  if (copied == 0) return;
  out.append(t, copied);
  t = std::move(out);
}

// A whole number grouped by one space: one to three digits, one space and
// three digits ("65 000", "18 250"). Neither side may continue it: no digit,
// point or letter right before it and no digit right after it, and no
// further number one space away on either side, for three numbers in a row
// are a list (TP 150 200 300).
struct SpaceGrouped {
  size_t start, end;
  bool zero_group;  // the group starts with 0, as no value of a list does
};

// A space at `at` between a digit and three digits that end there, as in
// every number that join_space_thousands joins.
bool space_group_at(std::u32string_view t, size_t at) {
  return at > 0 && at + 3 < t.size() && is_group_space(t[at]) && is_digit(t[at - 1]) && is_digit(t[at + 1]) &&
         is_digit(t[at + 2]) && is_digit(t[at + 3]) && (at + 4 == t.size() || !is_digit(t[at + 4])) &&
         !(at + 5 < t.size() && t[at + 4] == U'.' && is_digit(t[at + 5]));
}

std::vector<SpaceGrouped> find_space_grouped(std::u32string_view t) {
  std::vector<SpaceGrouped> found;
  auto number_one_space_before = [&](size_t i) { return i >= 2 && is_group_space(t[i - 1]) && is_digit(t[i - 2]); };
  // The spaces are the rarer characters: each one that stands between a
  // digit and three digits is looked at, with the digits before it.
  for (size_t p = 1; p + 3 < t.size(); ++p) {
    if (!space_group_at(t, p)) continue;
    size_t i = p - 1;
    while (i > 0 && p - i < 3 && is_digit(t[i - 1])) --i;
    const size_t end = p + 4;
    const bool continued = i > 0 && (is_digit(t[i - 1]) || t[i - 1] == U'.' || uni::is_letter(t[i - 1]));
    const bool number_after = end + 1 < t.size() && is_group_space(t[end]) && is_digit(t[end + 1]);
    if (!continued && !number_one_space_before(i) && !number_after) {
      found.push_back({i, end, uni::digit_value(t[p + 1]) == 0});
    }
    p = end - 1;
  }
  return found;
}

// "BTC BUY 65 000 SL 63 500" -> "BTC BUY 65000 SL 63500". Spaces between
// digits are a list as often as thousands ("TP 150 200" in pips), so they
// are joined only when the text shows them to be thousands: a group that
// starts with 0, or two grouped numbers with more than white space between
// them (18 250 - 18 270, SL 18 200). Then every grouped number is joined.
void join_space_thousands(std::u32string& t) {
  const std::vector<SpaceGrouped> grouped = find_space_grouped(t);
  if (grouped.empty()) return;
  bool sure = std::any_of(grouped.begin(), grouped.end(), [](const SpaceGrouped& g) { return g.zero_group; });
  for (size_t k = 1; k < grouped.size() && !sure; ++k) {
    for (size_t c = grouped[k - 1].end; c < grouped[k].start && !sure; ++c) sure = !uni::is_space(t[c]);
  }
  if (!sure) return;
  std::u32string out;
  out.reserve(t.size());
  size_t copied = 0;
  for (const SpaceGrouped& g : grouped) {
    out.append(t, copied, g.start - copied);
    for (size_t k = g.start; k < g.end; ++k) {
      if (!is_group_space(t[k])) out += t[k];
    }
    copied = g.end;
  }
  out.append(t, copied);
  t = std::move(out);
}

void apply_thousands(std::u32string& t) {
  // Every grouped number holds a digit, a comma and three digits: most
  // texts hold none.
  bool group = false;
  for (size_t c = t.find(U','); c != std::u32string::npos && !group; c = t.find(U',', c + 1)) {
    group = c > 0 && c + 3 < t.size() && is_digit(t[c - 1]) && is_digit(t[c + 1]) && is_digit(t[c + 2]) &&
            is_digit(t[c + 3]);
  }
  if (!group) return;
  const std::vector<Grouped> grouped = find_grouped(t);
  if (grouped.empty()) return;
  const bool sure = grouped.size() >= 2 || has_plain_thousand(t) ||
                    std::any_of(grouped.begin(), grouped.end(), [](const Grouped& g) {
                      return g.has_decimal || g.one_digit_one_group;
                    });
  if (!sure) return;
  std::u32string out;
  out.reserve(t.size());
  size_t copied = 0;
  for (const Grouped& g : grouped) {
    out.append(t, copied, g.start - copied);
    for (size_t k = g.start; k < g.int_end; ++k) {
      if (t[k] != U',') out += t[k];
    }
    copied = g.int_end;
  }
  out.append(t, copied);
  t = std::move(out);
}

bool is_collapsible_space(char32_t c) { return c == U' ' || c == 0xA0 || c == 0x202F; }

}  // namespace

std::u32string _strip_symbols(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // No ASCII character but "^" and "`" is cleaned: copy runs of the others whole.
    size_t run = i;
    while (run < text.size() && text[run] < 0x80 && text[run] != U'^' && text[run] != U'`') ++run;
    if (run > i) {
      out.append(text, i, run - i);
      i = run - 1;
      continue;
    }
    const char32_t c = text[i];
    const auto mark = std::find_if(std::begin(_MEANINGFUL), std::end(_MEANINGFUL),
                                   [c](const Meaningful& m) { return m.c == c; });
    if (mark != std::end(_MEANINGFUL)) {
      out += mark->replacement;
    } else if (contains(_DASHES, c)) {
      out += U'-';
    } else if (contains(_COLONS, c)) {
      out += U':';
    } else if (contains(_SLASHES, c)) {
      out += U'/';
    } else if (c == _AT) {
      out += U'@';
    } else {
      switch (uni::category(c)) {
        case uni::Category::So: case uni::Category::Sk: case uni::Category::Cs:
        case uni::Category::Co: case uni::Category::Cn:
          out += U' ';
          break;
        case uni::Category::Cf:
          if (c == 0x200D) out += U' ';
          break;
        default:
          out += (c == 0xFE0F || c == 0x20E3) ? U' ' : c;
      }
    }
  }
  return out;
}

namespace {

// `space_groups` false: the caller has seen that no space_group_at holds.
void fix_numbers_in_place(std::u32string& t, bool decimal_comma, bool space_groups = true) {
  if (decimal_comma) {
    apply_decimal_comma(t);
    return;
  }
  apply_thousands(t);
  join_space_groups(t);
  if (space_groups) join_space_thousands(t);
}

}  // namespace

namespace {

// The value of a run of digits of any script; a long run only needs to be
// large, not exact.
double digits_value(std::u32string_view digits) {
  double v = 0;
  for (const char32_t c : digits) v = v * 10 + uni::digit_value(c);
  return v;
}

// Whether "A,B" can only be a number with a decimal comma, because B
// cannot follow A in a list of levels: a list never writes a value with a
// leading zero (1,0850; 2345,00) or starts from 0 (0,5); its values have as
// many digits as the ones before them or more, as targets in pips grow
// (30,60; 80,120), so fewer digits are a fraction (2330,50; 154,80); and a
// value of four or more digits over five times a one before it is the rest
// of a quote (1,2650). Exactly three digits after the comma stay as they
// are: the thousands rules decide those.
bool reads_as_decimal_comma(std::u32string_view a, std::u32string_view b) {
  if (b.size() == 3) return false;
  if (uni::digit_value(b.front()) == 0 || b.size() < a.size()) return true;
  const double first = digits_value(a);
  return first == 0 || (b.size() >= 4 && digits_value(b) >= 5 * first);
}

}  // namespace

void guess_decimal_commas(std::u32string& t) {
  for (size_t comma = t.find(U','); comma != std::u32string::npos; comma = t.find(U',', comma + 1)) {
    if (comma == 0 || comma + 1 >= t.size() || !is_digit(t[comma - 1]) || !is_digit(t[comma + 1])) continue;
    size_t start = comma - 1;
    while (start > 0 && is_digit(t[start - 1])) --start;
    if (start > 0 && (t[start - 1] == U'.' || t[start - 1] == U',' || uni::is_word_char(t[start - 1]))) continue;
    const size_t end = digit_run_end(t, comma + 1);
    if (end < t.size() && (t[end] == U',' || uni::is_word_char(t[end]) ||
                           (t[end] == U'.' && end + 1 < t.size() && is_digit(t[end + 1])))) {
      continue;
    }
    const std::u32string_view text(t);
    if (reads_as_decimal_comma(text.substr(start, comma - start), text.substr(comma + 1, end - comma - 1))) {
      t[comma] = U'.';
    }
  }
}

std::u32string fix_numbers(std::u32string_view text, bool decimal_comma) {
  std::u32string t(text);
  fix_numbers_in_place(t, decimal_comma);
  return t;
}

std::string fix_numbers(std::string_view utf8, bool decimal_comma) {
  return u32_to_utf8(fix_numbers(std::u32string_view(utf8_to_u32(utf8)), decimal_comma));
}

namespace {

// True when normalize would give the text back as it is, decided in one
// pass for the common post: ASCII only (so NFKC and free of emoji), no
// markdown marks, tabs or other control characters but line breaks, no
// comma or space between digits that a number rule could take out, no run
// of spaces, no space at either end of a line and no blank line.
bool normal_already(std::u32string_view text) {
  if (text.front() == U'\n' || text.back() == U'\n' || text.front() == U' ' || text.back() == U' ') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) continue;
    if (c >= 0x7F) return false;
    if (c < 0x20) {
      if (c != U'\n' || text[i + 1] == U'\n' || text[i + 1] == U' ' || text[i - 1] == U' ') return false;
      continue;
    }
    switch (c) {
      case U'*': case U'_': case U'`': case U'#': case U'~': case U'^':
        return false;
      case U' ':
        if (text[i + 1] == U' ') return false;
        // A thousands group that a number rule may close: 1 950.5, 65 000.
        if (is_digit(text[i - 1]) && i + 3 < text.size() && is_digit(text[i + 1]) && is_digit(text[i + 2]) &&
            is_digit(text[i + 3]) && (i + 4 == text.size() || !is_digit(text[i + 4]))) {
          return false;
        }
        break;
      case U',':
        if (i + 1 < text.size() && is_digit(text[i + 1])) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// normalize for a text that normal_already turned down.
std::u32string normalize_rest(std::u32string_view text, bool decimal_comma) {
  // Most posts are in NFKC already: then the text is read as it is.
  const bool fold = !uni::is_nfkc(text);
  const std::u32string folded = fold ? uni::nfkc(text) : std::u32string();
  std::u32string t = _strip_symbols(fold ? std::u32string_view(folded) : text);

  // Line ends, tabs and markdown marks in one pass, in place: nothing here
  // lengthens the text, so a character is written only where one was read.
  size_t n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (c == U'\r') {
      t[n++] = U'\n';
      if (i + 1 < t.size() && t[i + 1] == U'\n') ++i;
    } else if (c == U'\t' || c == U'*' || c == U'_' || c == U'`' || c == U'#') {
      t[n++] = U' ';
    } else if (c == U'~' && i + 1 < t.size() && t[i + 1] == U'~') {
      t[n++] = U' ';
      ++i;
    } else {
      t[n++] = c;
    }
  }
  t.resize(n);
  fix_numbers_in_place(t, decimal_comma, false);

  // Lines: spaces collapsed, ends trimmed, blank lines thinned out. The
  // result is written over t itself, never ahead of what is still to be read.
  size_t out = 0;
  bool pending_blank = false;
  // Whether a number grouped by a space may stand in the text, seen on the
  // way: its numbers are joined once the lines are done.
  bool space_groups = false;
  size_t start = 0;
  while (start <= t.size()) {
    const size_t end = std::min(t.find(U'\n', start), t.size());
    // Collapse the line's space runs in place, then trim it.
    size_t len = 0;
    for (size_t i = start; i < end; ++i) {
      const bool space = is_collapsible_space(t[i]);
      if (space && len > 0 && t[start + len - 1] == U' ') continue;
      if (space && len > 0 && !space_groups) space_groups = space_group_at(t, i);
      t[start + len++] = space ? U' ' : t[i];
    }
    const std::u32string_view line = uni::trim(std::u32string_view(t).substr(start, len));
    if (line.empty()) {
      pending_blank = out > 0;
    } else {
      if (out > 0) {
        t[out++] = U'\n';
        if (pending_blank) t[out++] = U'\n';
      }
      // The line moves left (or stays): out never passes the line's start.
      const size_t from = static_cast<size_t>(line.data() - t.data());
      if (from != out) std::copy(line.begin(), line.end(), t.begin() + static_cast<std::ptrdiff_t>(out));
      out += line.size();
      pending_blank = false;
    }
    start = end + 1;
  }
  t.resize(out);
  if (space_groups && !decimal_comma) join_space_thousands(t);
  return t;
}

}  // namespace

std::u32string normalize(std::u32string_view text, bool decimal_comma) {
  if (text.empty()) return {};
  if (normal_already(text)) return std::u32string(text);
  return normalize_rest(text, decimal_comma);
}

bool normalize_in_place(std::u32string& text, bool decimal_comma) {
  if (text.empty() || normal_already(text)) return false;
  text = normalize_rest(text, decimal_comma);
  return true;
}

std::string normalize(std::string_view utf8, bool decimal_comma) {
  return u32_to_utf8(normalize(std::u32string_view(utf8_to_u32(utf8)), decimal_comma));
}

namespace {

bool kept_in_hash(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.'; }

// The hash of ASCII text, without normalising it. Normalising ASCII only
// turns marks, tabs and line ends into spaces and removes spaces and commas,
// none of which the hash keeps, and upper-casing ASCII stays ASCII: the kept
// characters are those of the text itself, upper-cased.
constexpr std::size_t HASH_DIGITS = 16;

// The first HASH_DIGITS hex digits of the SHA-1 of `kept`.
std::string hash_text(std::string_view kept) {
  std::string hash(HASH_DIGITS, '0');
  sha1_hex_prefix(kept, hash.data(), HASH_DIGITS);
  return hash;
}

template <typename Char>
std::string ascii_content_hash(std::basic_string_view<Char> text) {
  // A signal's text is short: the kept characters go to the stack, and
  // only a long text needs room of its own.
  char local[512];
  std::string room;
  char* kept = local;
  if (text.size() > sizeof local) {
    room.resize(text.size());
    kept = room.data();
  }
  std::size_t n = 0;
  for (const Char ch : text) {
    char32_t c = static_cast<char32_t>(ch);
    if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
    if (kept_in_hash(c)) kept[n++] = static_cast<char>(c);
  }
  return hash_text(std::string_view(kept, n));
}

}  // namespace

std::string content_hash(std::u32string_view text) {
  if (is_ascii(text)) return ascii_content_hash(text);
  const std::u32string upper = uni::to_upper(normalize(text, false));
  std::string kept;
  kept.reserve(upper.size());
  for (char32_t c : upper) {
    if (kept_in_hash(c)) kept += static_cast<char>(c);
  }
  return hash_text(kept);
}

std::string content_hash(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_content_hash(utf8);
  return content_hash(std::u32string_view(utf8_to_u32(utf8)));
}

}  // namespace ryx
