#pragma once
// Instrument names: maps the many ways channels name an instrument (GOLD,
// XAU/USD, XAUUSDm, Cable, DAX, S&P) to one canonical symbol, and finds the
// first symbol named in a message. A channel's template aliases come before
// the built-in names. Broker-specific names are the terminal's business.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recognise/template.h"

namespace ryx {

// The 23 currency codes of currency pairs.
extern const std::span<const std::string_view> CURRENCIES;

struct AliasRow {
  std::string_view canonical;
  std::span<const std::string_view> aliases;  // the canonical name among them
};
// Canonical symbol -> its aliases, in table order.
extern const std::span<const AliasRow> ALIASES;
// Aliases that are also plain words or other tickers: accepted in running
// text only with a side word nearby or a number right after them.
extern const std::span<const std::string_view> AMBIGUOUS;

struct Nickname {
  std::string_view nickname;
  std::string_view pair;
};
extern const std::span<const Nickname> FX_NICKNAMES;
// Suffixes brokers add to a six-letter name (EURUSDm, EURUSD.pro).
extern const std::span<const std::string_view> BROKER_SUFFIXES;

// Every alias with "&" removed (S&P500 -> SP500) and every nickname, mapped
// to its canonical symbol. Built once on first use; never changes.
[[nodiscard]] const std::unordered_map<std::string, std::string_view>& alias_index();

// The word fully upper-cased, keeping only A-Z and 0-9.
[[nodiscard]] std::string squash(std::u32string_view word);
[[nodiscard]] std::string squash(std::string_view utf8);

// Six characters, both halves currency codes, and the halves differ.
[[nodiscard]] bool is_fx_pair(std::string_view name);

// The canonical symbol of a word, or nothing. Template aliases (extra)
// match first by their squashed form and are never ambiguous; with strict,
// a built-in ambiguous alias gives nothing.
[[nodiscard]] std::optional<std::string> canonical(std::u32string_view word, const AliasList& extra = {},
                                                   bool strict = false);
[[nodiscard]] std::optional<std::string> canonical(std::string_view utf8, const AliasList& extra = {},
                                                   bool strict = false);

struct SymbolMatch {
  std::string symbol;
  size_t start = 0;  // code point positions in the text searched, end exclusive
  size_t end = 0;

  bool operator==(const SymbolMatch&) const = default;
};

// The first symbol named in text: currency pairs written with a separator
// (EUR/USD, XAU - USD) first, then single tokens (GOLD, XAUUSDm, U.S.30) and
// the instrument names of other languages (ЗОЛОТО, ORO), in text order. An
// ambiguous name counts only when one of the two tokens before or after it
// is one of context_words (upper case) or a number follows within 14
// characters; an other-language name that is also a plain word (the French
// OR) counts only when it stands right beside a side word of its language
// (`side`). The positions refer to text itself, whatever upper-casing
// would do to its length.
struct SideWordAt {
  size_t start = 0;  // the side word's stretch in the text searched
  size_t end = 0;
  std::vector<std::string_view> languages;  // those it belongs to, none for English
};
[[nodiscard]] std::optional<SymbolMatch> find_symbol(std::u32string_view text, const AliasList& extra = {},
                                                     const std::vector<std::string>& context_words = {},
                                                     const SideWordAt* side = nullptr);

}  // namespace ryx
