/*
 * Compiles patterns with PCRE2 and runs them over text whose non-ASCII word characters, digits and
 * marks have been shifted into ranges of their own. A pattern passes through expand_classes or
 * pattern_units before it reaches the Regex constructor, and its subject through match_units,
 * since both sides must use the same ranges. Searches and anchored matches meet in run, which
 * copies the group offsets out of PCRE2's buffer into the caller's Match, where group looks them
 * up by name. The match buffers and the pattern cache are kept per thread, so matching takes no
 * lock.
 */
#include "recognise/regex.h"

#include "recognise/unicode.h"

// Must stand before the include: it maps the unsuffixed PCRE2 names to their 32-bit variants,
// whose code unit is as wide as char32_t. The casts of pattern and subject pointers below depend
// on that.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace ryx {

namespace {

using detail::DIGIT_BASE;
using detail::MARK_BASE;
using detail::WORD_BASE;

// The bodies carry no brackets, so that they can also be spliced into a class a pattern has
// already opened. Each upper bound is the range's base plus 0x10FFFF, as in 0x200000 + 0x10FFFF =
// 0x30FFFF.
constexpr std::u32string_view WORD_BODY = U"0-9A-Za-z_\\x{200000}-\\x{30FFFF}\\x{400000}-\\x{50FFFF}";
constexpr std::u32string_view DIGIT_BODY = U"0-9\\x{400000}-\\x{50FFFF}";
// Spaces are named by their own code points, because to_unit leaves separators and controls where
// they are.
constexpr std::u32string_view SPACE_BODY =
    U"\\x{09}-\\x{0D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    U"\\x{202F}\\x{205F}\\x{3000}";
// The same without the line feed, which alone breaks the lines of a
// normalised text.
constexpr std::u32string_view LINE_SPACE_BODY =
    U"\\x{09}\\x{0B}-\\x{0D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    U"\\x{202F}\\x{205F}\\x{3000}";
// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on U"[" + string.
std::u32string bracket(std::u32string_view body) {
  std::u32string out;
  out.reserve(body.size() + 2);
  out += U'[';
  out += body;
  out += U']';
  return out;
}

// These strings are built during static initialisation, so a static initialiser in another source
// file must not read them through word_class() and its siblings.
const std::u32string WORD_CLASS = bracket(WORD_BODY);
const std::u32string WORD_OR_MARK_CLASS = bracket(std::u32string(WORD_BODY) + U"\\x{600000}-\\x{70FFFF}");
// The underscore is left out along with the digits. Numbers that are not decimal digits, such as a
// superscript two, sit in the word range and so still count as letters here.
const std::u32string LETTER_OR_MARK_CLASS = bracket(U"A-Za-z\\x{200000}-\\x{30FFFF}\\x{600000}-\\x{70FFFF}");

// Per-thread match state: PCRE2 match data and a JIT stack large enough for
// long texts.
struct MatchState {
  pcre2_match_data* data = pcre2_match_data_create(64, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
  MatchState() {
    // Bounds the backtracking of a single match. Beyond it PCRE2 returns an error, which run
    // reports as no match.
    pcre2_set_match_limit(context, 20'000'000);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchState() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;
};

// Created on a thread's first match and freed when the thread ends. The next match on the same
// thread overwrites the offsets held here.
MatchState& match_state() {
  thread_local MatchState state;
  return state;
}

char32_t to_unit(char32_t c) {
  // Values already above U+10FFFF pass unchanged, so converting twice does no harm: the Arabic
  // digit three, U+0663, becomes 0x400663 and then stays there.
  if (c < 128 || c > 0x10FFFF) return c;
  switch (uni::category(c)) {
    case uni::Category::Nd: return c + DIGIT_BASE;
    case uni::Category::Lu: case uni::Category::Ll: case uni::Category::Lt: case uni::Category::Lm:
    case uni::Category::Lo: case uni::Category::Nl: case uni::Category::No:
      return c + WORD_BASE;
    case uni::Category::Mn: case uni::Category::Mc: case uni::Category::Me: return c + MARK_BASE;
    default: return c;
  }
}

}  // namespace

std::u32string match_units(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) c = to_unit(c);
  return out;
}

bool units_are_text(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 128 || to_unit(c) == c; });
}

char32_t from_match_unit(char32_t unit) {
  // Each test has a lower bound only, so the ranges must be tried from the highest down.
  if (unit >= MARK_BASE) return unit - MARK_BASE;
  if (unit >= DIGIT_BASE) return unit - DIGIT_BASE;
  if (unit >= WORD_BASE) return unit - WORD_BASE;
  return unit;
}

int detail::unit_digit_value_slow(char32_t unit) {
  if (unit >= DIGIT_BASE && unit < MARK_BASE) return uni::digit_value(unit - DIGIT_BASE);
  return -1;
}

double unit_number_value(std::u32string_view units) {
  // Up to 15 digits with at most one point between digits: the digits read
  // as an integer are exact in a double and so is the power of ten of the
  // decimals, so one division rounds to the nearest double, as from_chars
  // does. Other forms take the general way.
  static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // Sixteen units are fifteen digits and a point. For "1.25" the loop leaves digits = 125 and
  // decimals = 2, and the result is 125 / 100.
  if (units.size() <= 16) {
    std::uint64_t digits = 0;
    int count = 0;
    int decimals = -1;  // digits after the point, -1 without a point
    bool plain = !units.empty();
    for (char32_t unit : units) {
      const int d = unit_digit_value(unit);
      if (d >= 0) {
        digits = digits * 10 + static_cast<std::uint64_t>(d);
        ++count;
        if (decimals >= 0) ++decimals;
      } else if (unit == U'.' && decimals < 0 && count > 0) {
        decimals = 0;
      } else {
        plain = false;
        break;
      }
    }
    // A final point, as in "5.", leaves decimals at 0 and goes the general way, as do a leading
    // point and sixteen digits without a point.
    if (plain && count <= 15 && decimals != 0) {
      const double value = static_cast<double>(digits);
      return decimals < 0 ? value : value / POWERS_OF_TEN[decimals];
    }
  }
  // Every unit that is not a digit stays a point in this copy. from_chars stops at a second point,
  // so "1.2.3" reads as 1.2, and an empty input leaves the value at 0.
  std::string ascii(units.size(), '.');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const int d = unit_digit_value(units[i]);
    if (d >= 0) ascii[i] = static_cast<char>('0' + d);
  }
  // from_chars, unlike strtod, ignores the process locale.
  double value = 0.0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched when it is out of range, so the digits must tell
    // overflow from underflow: a nonzero digit before the point, or with no point at all, means
    // too large.
    const bool large = ascii.find_first_of("123456789") < ascii.find('.');
    return large ? HUGE_VAL : 0.0;
  }
  return value;
}

std::u32string_view word_class() { return WORD_CLASS; }
std::u32string_view word_or_mark_class() { return WORD_OR_MARK_CLASS; }
std::u32string_view letter_or_mark_class() { return LETTER_OR_MARK_CLASS; }

std::u32string expand_classes(std::string_view pattern) {
  const std::u32string word = bracket(WORD_BODY);
  const std::u32string digit = bracket(DIGIT_BODY);
  std::u32string out;
  // Tracks whether the scan is inside [...]. There a class escape adds its bare body, so [\w.]
  // stays one class, and the escapes that stand for lookarounds or sequences are copied as
  // written.
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      switch (e) {
        case 'w': out += in_class ? std::u32string(WORD_BODY) : word; continue;
        case 'd': out += in_class ? std::u32string(DIGIT_BODY) : digit; continue;
        case 's': out += in_class ? std::u32string(SPACE_BODY) : bracket(SPACE_BODY); continue;
        case 'h': out += in_class ? std::u32string(LINE_SPACE_BODY) : bracket(LINE_SPACE_BODY); continue;
        case 'b':
          if (!in_class) {
            // One side must be a word character and the other not. The negative lookarounds also
            // hold at the start and end of the text, so a word there has its boundary.
            out += U"(?:(?<=" + word + U")(?!" + word + U")|(?<!" + word + U")(?=" + word + U"))";
            continue;
          }
          break;
        case '<':
          if (!in_class) {
            out += U"(?<!" + word + U")";
            continue;
          }
          break;
        case '>':
          if (!in_class) {
            out += U"(?!" + word + U")";
            continue;
          }
          break;
        case 'N':
          if (!in_class) {
            // The point is taken only together with a digit after it: "12." matches as "12", and
            // "1.5" matches whole.
            out += digit + U"+(?:\\." + digit + U"+)?";
            continue;
          }
          break;
        default: break;
      }
      // Any other escape is copied as a pair, so an escaped bracket never reaches the tests below
      // and cannot open or close a class.
      out += U'\\';
      out += static_cast<char32_t>(static_cast<unsigned char>(e));
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += U'[';
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += U'^', ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += U']', ++i;
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += static_cast<char32_t>(static_cast<unsigned char>(c));
  }
  return out;
}

std::u32string pattern_units(std::u32string_view pattern) {
  std::u32string out(pattern);
  for (char32_t& c : out) c = to_unit(c);
  return out;
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  uint32_t groups = 0;  // capturing groups
  std::vector<std::pair<std::string, int>> names;  // name -> group number, in table order
  // Freeing a null code is allowed, so this also holds when the constructor throws on a bad
  // pattern.
  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::u32string_view pattern) : impl_(std::make_unique<Impl>()) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Duplicate names let several alternatives fill the same named group. UTF mode stays off because
  // it would reject units above U+10FFFF.
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DUPNAMES,
                              &error, &offset, cc);
  pcre2_compile_context_free(cc);
  if (!impl_->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, 256);
    std::string message;
    for (PCRE2_UCHAR* p = buffer; *p; ++p) message += static_cast<char>(*p < 128 ? *p : '?');
    throw std::invalid_argument("bad pattern at " + std::to_string(offset) + ": " + message);
  }
  // A failed JIT compile is no error: run then uses the interpreting matcher.
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);

  uint32_t count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < count; ++i) {
    // In the 32-bit library an entry is one unit with the group number followed by the
    // zero-terminated name, and entry_size counts units, not bytes.
    PCRE2_SPTR entry = table + i * entry_size;
    std::string name;
    for (PCRE2_SPTR p = entry + 1; *p; ++p) name += static_cast<char>(*p);
    impl_->names.emplace_back(name, static_cast<int>(entry[0]));
  }
}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to destroy
// it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::run(std::u32string_view units, std::size_t from, unsigned options, Match& match) const {
  if (from > units.size()) return false;
  MatchState& state = match_state();
  const auto subject = reinterpret_cast<PCRE2_SPTR>(units.data());
  // The JIT entry skips the checks of pcre2_match, which a search passes
  // (offset within the subject, a subject present). An anchored match needs
  // pcre2_match: the compiled code cannot anchor at match time.
  const bool direct = impl_->jit && options == 0 && subject != nullptr;
  const int rc = direct ? pcre2_jit_match(impl_->code, subject, units.size(), from, options, state.data, state.context)
                        : pcre2_match(impl_->code, subject, units.size(), from, options, state.data, state.context);
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state.data);
  const uint32_t pairs = pcre2_get_ovector_count(state.data);
  const uint32_t groups = impl_->groups;
  match.start = static_cast<int>(ov[0]);
  match.end = static_cast<int>(ov[1]);
  match.count = 2 * (static_cast<std::size_t>(groups) + 1);
  int* out = match.inline_groups.data();
  // Up to 15 groups fit inline: with the whole match they make 32 numbers. Match::groups() chooses
  // the storage by the same comparison, so the two must change together.
  if (match.count > match.inline_groups.size()) {
    match.more.resize(match.count);
    out = match.more.data();
  }
  // A Match may be reused, and rc reaches only to the highest group that was set. For (a)|(b) on
  // "a" rc is 2, and group 2 keeps the -1 written here.
  std::fill(out, out + match.count, -1);
  for (uint32_t g = 0; g <= groups && g < pairs && g < static_cast<uint32_t>(rc); ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    out[2 * g] = static_cast<int>(ov[2 * g]);
    out[2 * g + 1] = static_cast<int>(ov[2 * g + 1]);
  }
  return true;
}

bool Regex::search(std::u32string_view units, std::size_t from, Match& match) const {
  return run(units, from, 0, match);
}

bool Regex::match_at(std::u32string_view units, std::size_t at, Match& match) const {
  return run(units, at, PCRE2_ANCHORED, match);
}

std::pair<int, int> Regex::group(const Match& match, std::string_view name) const {
  for (const auto& [n, number] : impl_->names) {
    // Names are a letter or a few: compared inline, as this runs for every match.
    bool same = n.size() == name.size();
    for (std::size_t i = 0; same && i < n.size(); ++i) same = n[i] == name[i];
    if (!same) continue;
    const std::size_t i = 2 * static_cast<std::size_t>(number);
    const int* groups = match.groups();
    // An unset group does not end the search, as a later group of the same name may hold the
    // match. An empty match counts as set.
    if (i + 1 < match.count && groups[i] >= 0) return {groups[i], groups[i + 1]};
  }
  return {-1, -1};
}

Regex::GroupName Regex::group_name(std::string_view name) const {
  GroupName out;
  for (const auto& [n, number] : impl_->names) {
    if (n != name) continue;
    // Throws rather than dropping a number, since a lookup through a shortened list could miss the
    // group that matched.
    if (out.count == out.numbers.size() || number > UINT16_MAX) {
      throw std::logic_error("too many groups named " + std::string(name));
    }
    out.numbers[out.count++] = static_cast<std::uint16_t>(number);
  }
  return out;
}

std::shared_ptr<const Regex> cached_regex(const std::u32string& pattern) {
  thread_local std::unordered_map<std::u32string, std::shared_ptr<const Regex>> cache;
  if (auto it = cache.find(pattern); it != cache.end()) return it->second;
  // The whole cache is dropped at 512 patterns to bound its memory. Callers still holding a
  // pattern keep it alive through their shared_ptr.
  if (cache.size() >= 512) cache.clear();
  // A bad pattern throws here, before anything is stored, so each later request for it compiles
  // and throws again.
  auto regex = std::make_shared<const Regex>(pattern);
  cache.emplace(pattern, regex);
  return regex;
}

}  // namespace ryx
