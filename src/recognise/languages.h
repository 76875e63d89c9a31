#pragma once
// The words of the other languages signal channels write in: side words,
// level labels and instrument names, each kind one table with a group of
// rows per language. The recogniser adds them to its English words; a
// channel's template still adds to both and overrides them.
//
// Words are written as the recogniser sees them: upper-cased character by
// character (a character whose capital is two characters stays as it is), in
// their own script. A space in a word stands for a gap. The Turkish İ also
// matches a plain I, since "Giriş" upper-cases to GIRIŞ while channels write
// GİRİŞ.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ryx::lang {

// Languages go by their two-letter codes (ru, ar, hi...).
struct SideWord {
  std::string_view language;
  std::string_view word;
  bool buy;
};

struct LabelWord {
  std::string_view language;
  std::string_view role;  // sl, tp or entry
  std::string_view word;
};

struct InstrumentName {
  std::string_view language;
  std::string_view name;
  std::string_view symbol;  // a canonical symbol of the alias table
  // The name is also an ordinary word (the French OR, the Hindi for gold
  // that also means to sleep): it counts only right beside a side word.
  bool beside_side = false;
};

extern const std::span<const SideWord> SIDE_WORDS;
extern const std::span<const LabelWord> LABEL_WORDS;
extern const std::span<const InstrumentName> INSTRUMENT_NAMES;

// A table word as a pattern over match units, bounded as a whole word: no
// unit of the class `edge` before or after it. A space matches a gap (for a
// label the gap may hold one "-" and may be empty, as in STOP-LOSS), İ
// matches İ or I. A non-empty `after` replaces the test after the word.
[[nodiscard]] std::u32string whole_word_pattern(std::string_view word, bool label, std::u32string_view edge,
                                                std::u32string_view after = {});

// The text a table word matched, made comparable with the word: runs of
// white space become one space and İ becomes I.
[[nodiscard]] std::u32string folded(std::u32string_view text);

// False only when the (upper-cased) text certainly holds no word of these
// tables: none of the characters outside ASCII that the table words use
// stands in it, and no table word written in A-Z begins there.
// Most posts are English; their patterns are then left without the words.
[[nodiscard]] bool may_hold_words(std::u32string_view upper);

// The languages whose side words include the (folded) word, in table order.
[[nodiscard]] std::vector<std::string_view> languages_of_side_word(std::u32string_view word);

}  // namespace ryx::lang
