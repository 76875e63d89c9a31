#include "recognise/symbols.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <unordered_map>

#include "recognise/languages.h"
#include "recognise/regex.h"
#include "recognise/unicode.h"
#include "util/utf.h"

namespace ryx {
namespace {

using sv = std::string_view;

constexpr sv CURRENCY_CODES[] = {"AUD", "CAD", "CHF", "CNH", "CZK", "DKK", "EUR", "GBP",
                                 "HKD", "HUF", "ILS", "JPY", "MXN", "NOK", "NZD", "PLN",
                                 "RUB", "SEK", "SGD", "THB", "TRY", "USD", "ZAR"};

constexpr sv XAUUSD[] = {"GOLD", "XAU", "XAUUSD", "GOLDUSD", "XAUUSDT", "GLD"};
constexpr sv XAGUSD[] = {"SILVER", "XAG", "XAGUSD", "SILVERUSD"};
constexpr sv XAUEUR[] = {"XAUEUR", "GOLDEUR"};
constexpr sv XPTUSD[] = {"PLATINUM", "XPTUSD"};
constexpr sv US30[] = {"US30", "DOW",       "DOWJONES", "DJ30",     "DJI",   "DJIA",
                       "WS30", "WALLSTREET", "WALLST30", "US30CASH", "DOW30", "YM"};
constexpr sv NAS100[] = {"NAS100", "NASDAQ", "NASDAQ100", "NAS", "USTEC",      "US100",  "NDX",
                         "NDX100", "USTECH", "USTECH100", "NQ",  "NAS100CASH", "TECH100"};
constexpr sv US500[] = {"US500",  "SPX", "SPX500",    "SP500",    "S&P500",
                        "S&P",    "SNP500", "ES", "US500CASH", "SPX500USD"};
constexpr sv US2000[] = {"US2000", "RUSSELL", "RUSSELL2000", "RUT", "US2K"};
constexpr sv GER40[] = {"GER40", "GER30", "DAX",       "DAX40",     "DAX30",
                        "DE40",  "DE30",  "GERMANY40", "GER40CASH", "GDAXI"};
constexpr sv UK100[] = {"UK100", "FTSE", "FTSE100", "UK100CASH"};
constexpr sv FRA40[] = {"FRA40", "CAC", "CAC40", "FR40", "F40"};
constexpr sv JP225[] = {"JP225", "NIKKEI", "NIKKEI225", "JPN225", "NI225", "JAP225"};
constexpr sv HK50[] = {"HK50", "HSI", "HANGSENG", "HK50CASH"};
constexpr sv AUS200[] = {"AUS200", "ASX", "ASX200", "AU200"};
constexpr sv EU50[] = {"EU50", "STOXX50", "EUSTX50", "SX5E", "EUROSTOXX"};
constexpr sv USOIL[] = {"USOIL", "WTI", "OIL", "CRUDE", "CRUDEOIL", "XTIUSD", "CL", "USCRUDE", "WTIUSD"};
constexpr sv UKOIL[] = {"UKOIL", "BRENT", "XBRUSD", "BRENTOIL", "BRN"};
constexpr sv NATGAS[] = {"NATGAS", "NGAS", "XNGUSD", "NATURALGAS", "NG"};
constexpr sv BTCUSD[] = {"BTCUSD", "BTC", "BITCOIN", "BTCUSDT", "XBTUSD"};
constexpr sv ETHUSD[] = {"ETHUSD", "ETH", "ETHEREUM", "ETHUSDT"};
constexpr sv SOLUSD[] = {"SOLUSD", "SOL", "SOLANA", "SOLUSDT"};
constexpr sv XRPUSD[] = {"XRPUSD", "XRP", "RIPPLE", "XRPUSDT"};
constexpr sv LTCUSD[] = {"LTCUSD", "LTC", "LITECOIN", "LTCUSDT"};
constexpr sv BNBUSD[] = {"BNBUSD", "BNB", "BNBUSDT"};
constexpr sv ADAUSD[] = {"ADAUSD", "ADA", "CARDANO", "ADAUSDT"};
constexpr sv DOGUSD[] = {"DOGEUSD", "DOGE", "DOGECOIN", "DOGUSD", "DOGEUSDT"};
constexpr sv DXY[] = {"DXY", "USDX", "DOLLARINDEX"};

constexpr AliasRow ALIAS_ROWS[] = {
    {"XAUUSD", XAUUSD}, {"XAGUSD", XAGUSD}, {"XAUEUR", XAUEUR}, {"XPTUSD", XPTUSD},
    {"US30", US30},     {"NAS100", NAS100}, {"US500", US500},   {"US2000", US2000},
    {"GER40", GER40},   {"UK100", UK100},   {"FRA40", FRA40},   {"JP225", JP225},
    {"HK50", HK50},     {"AUS200", AUS200}, {"EU50", EU50},     {"USOIL", USOIL},
    {"UKOIL", UKOIL},   {"NATGAS", NATGAS}, {"BTCUSD", BTCUSD}, {"ETHUSD", ETHUSD},
    {"SOLUSD", SOLUSD}, {"XRPUSD", XRPUSD}, {"LTCUSD", LTCUSD}, {"BNBUSD", BNBUSD},
    {"ADAUSD", ADAUSD}, {"DOGUSD", DOGUSD}, {"DXY", DXY},
};

constexpr sv AMBIGUOUS_NAMES[] = {"ADA", "ASX", "BNB", "BRN", "CL",  "DOW", "ES",  "ETH",
                                  "F40", "GLD", "LTC", "NAS", "NG",  "NQ",  "OIL", "RUT",
                                  "SOL", "SPX", "XAG", "XAU", "XRP", "YM"};

constexpr Nickname NICKNAMES[] = {
    {"CABLE", "GBPUSD"},  {"FIBER", "EURUSD"},  {"FIBRE", "EURUSD"}, {"AUSSIE", "AUDUSD"},
    {"KIWI", "NZDUSD"},   {"LOONIE", "USDCAD"}, {"SWISSY", "USDCHF"}, {"GOPHER", "GBPJPY"},
    {"NINJA", "USDJPY"},  {"GUPPY", "GBPJPY"},  {"BEAST", "GBPJPY"},
};

constexpr sv SUFFIXES[] = {"M", "PRO", "ECN", "RAW", "STD", "MICRO", "MINI", "C", "I",  "Z",
                           "X", "A",   "B",   "Q",   "R",   "PLUS",  "CASH", "SPOT", "USDT"};

bool contains(std::span<const sv> set, sv word) { return std::find(set.begin(), set.end(), word) != set.end(); }

bool is_az(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_az09(char32_t c) { return is_az(c) || (c >= U'0' && c <= U'9'); }

bool all_az(sv s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "\s*[@:]?\s*\d" at the start of the characters that follow a token,
// within the first 14 of them.
bool number_follows(std::u32string_view u, size_t from) {
  const size_t limit = std::min(u.size(), from + 14);
  size_t i = from;
  while (i < limit && uni::is_space(u[i])) ++i;
  if (i < limit && (u[i] == U'@' || u[i] == U':')) ++i;
  while (i < limit && uni::is_space(u[i])) ++i;
  return i < limit && uni::is_digit(u[i]);
}

struct Token {
  size_t start;
  size_t end;
};

bool is_pair_mark(char32_t c) { return c == U'/' || c == U'\\' || c == U'-'; }

// A letter A-Z, then letters, digits, "&" and ".", ending on a letter or digit.
// Returns where the first "/", "\\" or "-" stands (none is in a token), or
// npos: a text without one holds no separated pair.
size_t tokens_of(std::u32string_view u, std::vector<Token>& out) {
  out.clear();
  size_t first_mark = std::u32string_view::npos;
  size_t i = 0;
  while (i < u.size()) {
    if (!is_az(u[i])) {
      if (first_mark == std::u32string_view::npos && is_pair_mark(u[i])) first_mark = i;
      ++i;
      continue;
    }
    size_t last = i;
    size_t j = i + 1;
    while (j < u.size() && (is_az09(u[j]) || u[j] == U'&' || u[j] == U'.')) {
      if (is_az09(u[j])) last = j;
      ++j;
    }
    out.push_back({i, last + 1});
    i = last + 1;
  }
  return first_mark;
}

bool word_boundary(std::u32string_view u, size_t at) {
  const bool before = at > 0 && uni::is_word_char(u[at - 1]);
  const bool after = at < u.size() && uni::is_word_char(u[at]);
  return before != after;
}

// "\b[A-Z]{3}\s?[/\\-]\s?[A-Z]{3,4}\b" at position i: the end of the
// match and the two letter groups joined, or nothing.
std::optional<std::pair<size_t, std::string>> pair_at(std::u32string_view u, size_t i) {
  if (i + 3 > u.size()) return std::nullopt;
  if (!is_az(u[i]) || !is_az(u[i + 1]) || !is_az(u[i + 2])) return std::nullopt;
  size_t p = i + 3;
  if (p < u.size() && uni::is_space(u[p])) ++p;
  if (p >= u.size() || (u[p] != U'/' && u[p] != U'\\' && u[p] != U'-')) return std::nullopt;
  if (!word_boundary(u, i)) return std::nullopt;
  ++p;
  if (p < u.size() && uni::is_space(u[p])) ++p;
  size_t q = p;
  while (q < u.size() && q - p < 4 && is_az(u[q])) ++q;
  // Four letters, else three: only a count followed by a boundary matches.
  for (size_t end = q; end >= p + 3; --end) {
    if (word_boundary(u, end)) {
      std::string joined;
      for (size_t k = i; k < i + 3; ++k) joined += static_cast<char>(u[k]);
      for (size_t k = p; k < end; ++k) joined += static_cast<char>(u[k]);
      return std::pair<size_t, std::string>(end, std::move(joined));
    }
  }
  return std::nullopt;
}

}  // namespace

constinit const std::span<const std::string_view> CURRENCIES{CURRENCY_CODES};
constinit const std::span<const AliasRow> ALIASES{ALIAS_ROWS};
constinit const std::span<const std::string_view> AMBIGUOUS{AMBIGUOUS_NAMES};
constinit const std::span<const Nickname> FX_NICKNAMES{NICKNAMES};
constinit const std::span<const std::string_view> BROKER_SUFFIXES{SUFFIXES};

const std::unordered_map<std::string, std::string_view>& alias_index() {
  static const std::unordered_map<std::string, std::string_view> index = [] {
    std::unordered_map<std::string, std::string_view> map;
    for (const AliasRow& row : ALIAS_ROWS) {
      for (sv alias : row.aliases) {
        std::string key;
        for (char c : alias) {
          if (c != '&') key += c;
        }
        map.emplace(std::move(key), row.canonical);
      }
    }
    for (const Nickname& n : NICKNAMES) map.emplace(std::string(n.nickname), n.pair);
    return map;
  }();
  return index;
}

std::string squash(std::u32string_view word) {
  std::string out;
  for (char32_t c : uni::to_upper(word)) {
    if (is_az09(c)) out += static_cast<char>(c);
  }
  return out;
}

std::string squash(std::string_view utf8) { return squash(std::u32string_view(utf8_to_u32(utf8))); }

bool is_fx_pair(std::string_view name) {
  if (name.size() != 6) return false;
  const sv base = name.substr(0, 3);
  const sv quote = name.substr(3);
  return base != quote && contains(CURRENCY_CODES, base) && contains(CURRENCY_CODES, quote);
}

namespace {

// Which pairs of leading characters a built-in name can start with: every
// key of the alias index, and every currency code (an FX pair, bare or with
// a broker suffix, starts with one). Without template aliases a word whose
// squashed text starts otherwise names no symbol, so most words of a long
// message are passed over without a lookup.
class KnownStarts {
 public:
  KnownStarts() {
    for (const auto& [key, symbol] : alias_index()) add(key);
    for (sv code : CURRENCY_CODES) add(code);
    for (const lang::InstrumentName& name : lang::INSTRUMENT_NAMES) {
      if (all_az(name.name)) add(name.name);
    }
  }
  // `word` is upper-case ASCII, as the tokens of find_symbol are.
  [[nodiscard]] bool may_start(std::u32string_view word) const {
    if (any_) return true;
    int codes[2];
    int n = 0;
    for (char32_t c : word) {
      if (!is_az09(c)) continue;
      codes[n++] = code_of(c);
      if (n == 2) return starts_.test(codes[0] * 36 + codes[1]);
    }
    return false;
  }

 private:
  static int code_of(char32_t c) { return c <= U'9' ? static_cast<int>(c - U'0') + 26 : static_cast<int>(c - U'A'); }
  void add(sv key) {
    // A key of fewer than two characters, or of other characters, would
    // escape the pairs: then every word is looked up.
    if (key.size() < 2 || !is_az09(static_cast<unsigned char>(key[0])) || !is_az09(static_cast<unsigned char>(key[1]))) {
      any_ = true;
      return;
    }
    starts_.set(code_of(static_cast<unsigned char>(key[0])) * 36 + code_of(static_cast<unsigned char>(key[1])));
  }
  std::bitset<36 * 36> starts_;
  bool any_ = false;
};

const KnownStarts& known_starts() {
  static const KnownStarts starts;
  return starts;
}

// Template aliases with their squashed alias texts, squashed once per search.
struct PreparedAlias {
  std::string key;
  const std::string* symbol;
};

std::vector<PreparedAlias> prepare(const AliasList& extra) {
  std::vector<PreparedAlias> out;
  out.reserve(extra.size());
  for (const auto& [alias, symbol] : extra) out.push_back({squash(alias), &symbol});
  return out;
}

struct Lookup {
  std::string symbol;
  bool ambiguous = false;  // found through a built-in ambiguous alias
};

// canonical without the strict rule: the symbol, and whether strict would
// reject it. With strict, the first candidate found in the index decides,
// so one lookup answers both questions.
std::optional<Lookup> lookup(std::u32string_view word, const std::vector<PreparedAlias>& extra) {
  std::string squashed;
  if (is_ascii(word)) {
    // ASCII upper-cases to ASCII letter by letter: the same test and
    // squashed text as below without building the upper-cased copy.
    if (std::all_of(word.begin(), word.end(), [](char32_t c) { return uni::is_space(c); })) return std::nullopt;
    for (char32_t c : word) {
      const char32_t upper = c >= U'a' && c <= U'z' ? c - 32 : c;
      if (is_az09(upper)) squashed += static_cast<char>(upper);
    }
  } else {
    if (uni::trim(uni::to_upper(word)).empty()) return std::nullopt;
    squashed = squash(word);
  }
  for (const PreparedAlias& alias : extra) {
    if (alias.key == squashed) return Lookup{uni::to_upper(*alias.symbol)};
  }
  if (squashed.empty() ||
      std::all_of(squashed.begin(), squashed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  sv candidates[2] = {squashed, {}};
  size_t count = 1;
  if (squashed.size() > 6 && all_az(sv(squashed).substr(0, 6)) && contains(SUFFIXES, sv(squashed).substr(6))) {
    candidates[count++] = sv(squashed).substr(0, 6);
  }
  const auto& index = alias_index();
  for (size_t k = 0; k < count; ++k) {
    const std::string candidate(candidates[k]);
    const auto it = index.find(candidate);
    if (it != index.end()) return Lookup{std::string(it->second), contains(AMBIGUOUS_NAMES, candidate)};
    if (is_fx_pair(candidate)) return Lookup{candidate};
  }
  return std::nullopt;
}

// The built-in names by their key in the alias index, with whether strict
// rejects them: the index keys stay in place for the whole run, so views of
// them serve as keys here.
struct BuiltinName {
  sv symbol;
  bool ambiguous;
};

const std::unordered_map<sv, BuiltinName>& builtin_names() {
  static const std::unordered_map<sv, BuiltinName> names = [] {
    std::unordered_map<sv, BuiltinName> map;
    for (const auto& [key, symbol] : alias_index()) map.emplace(sv(key), BuiltinName{symbol, contains(AMBIGUOUS_NAMES, key)});
    return map;
  }();
  return names;
}

// lookup without template aliases for a token of find_symbol (a capital,
// then capitals, digits, "&" and "."): the same answer, read from a squashed
// copy on the stack. A token whose squashed text does not fit the copy takes
// the general way.
std::optional<Lookup> lookup_token(std::u32string_view token) {
  char buffer[24];
  size_t n = 0;
  for (char32_t c : token) {
    if (!is_az09(c)) continue;
    if (n == sizeof buffer) return lookup(token, {});
    buffer[n++] = static_cast<char>(c);
  }
  const sv squashed(buffer, n);
  sv candidates[2] = {squashed, {}};
  size_t count = 1;
  if (n > 6 && all_az(squashed.substr(0, 6)) && contains(SUFFIXES, squashed.substr(6))) {
    candidates[count++] = squashed.substr(0, 6);
  }
  const auto& names = builtin_names();
  for (size_t k = 0; k < count; ++k) {
    const auto it = names.find(candidates[k]);
    if (it != names.end()) return Lookup{std::string(it->second.symbol), it->second.ambiguous};
    if (is_fx_pair(candidates[k])) return Lookup{std::string(candidates[k])};
  }
  return std::nullopt;
}

// The instrument names of other languages. Those written in A-Z alone are
// tokens of the token pass and are looked up by their text; the others are
// found by one pattern over the match units of the text.
struct OtherNames {
  std::unordered_map<std::u32string, std::vector<const lang::InstrumentName*>> by_text;  // folded name
  std::vector<std::u32string> az;  // the names in A-Z alone, a quick test for tokens
  std::bitset<26 * 26> az_starts;  // their first two letters
  bool az_short = false;           // one of them has fewer than two

  // False when `word` (upper-case) is certainly none of `az`.
  [[nodiscard]] bool may_be_az(std::u32string_view word) const {
    if (az_short) return true;
    return word.size() >= 2 && is_az(word[0]) && is_az(word[1]) && az_starts.test((word[0] - U'A') * 26 + (word[1] - U'A'));
  }
  std::unique_ptr<Regex> pattern;  // the others, longest first

  OtherNames() {
    std::vector<std::pair<std::u32string, size_t>> alternatives;  // pattern, length
    const std::u32string edge(word_or_mark_class());
    for (const lang::InstrumentName& name : lang::INSTRUMENT_NAMES) {
      auto& rows = by_text[lang::folded(utf8_to_u32(name.name))];
      if (rows.empty() && all_az(name.name)) {
        az.push_back(utf8_to_u32(name.name));
        if (name.name.size() < 2) {
          az_short = true;
        } else {
          az_starts.set((name.name[0] - 'A') * 26 + (name.name[1] - 'A'));
        }
      }
      if (rows.empty() && !all_az(name.name)) {
        alternatives.emplace_back(lang::whole_word_pattern(name.name, false, edge), utf8_to_u32(name.name).size());
      }
      rows.push_back(&name);
    }
    std::stable_sort(alternatives.begin(), alternatives.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::u32string joined;
    for (const auto& [alternative, length] : alternatives) joined += (joined.empty() ? U"" : U"|") + alternative;
    pattern = std::make_unique<Regex>(joined);
  }
};

const OtherNames& other_names() {
  static const OtherNames names;
  return names;
}

struct NameHit {
  size_t start;
  size_t end;
};

// The other-language names not in A-Z alone, in text order. Only a text
// with a character outside ASCII can hold one.
std::vector<NameHit> other_names_in(std::u32string_view upper) {
  std::vector<NameHit> out;
  if (is_ascii(upper)) return out;
  const std::u32string units = match_units(upper);
  const Regex& pattern = *other_names().pattern;
  Regex::Match m;
  size_t from = 0;
  while (from < units.size() && pattern.search(units, from, m)) {
    out.push_back({static_cast<size_t>(m.start), static_cast<size_t>(m.end)});
    from = m.end > m.start ? m.end : m.end + 1;
  }
  return out;
}

bool only_blanks_between(std::u32string_view u, size_t a, size_t b) {
  return a <= b && std::all_of(u.begin() + a, u.begin() + b, [](char32_t c) { return c != U'\n' && uni::is_space(c); });
}

// The symbol of an other-language name standing at [start, end), or nothing:
// a template alias with the same text first, then the table, where a name
// that is also a plain word needs a side word of its language beside it.
std::optional<std::string> other_name_symbol(std::u32string_view upper, size_t start, size_t end,
                                             const AliasList& extra, const SideWordAt* side) {
  const std::u32string text = lang::folded(upper.substr(start, end - start));
  const auto& names = other_names().by_text;
  const auto it = names.find(text);
  if (it == names.end()) return std::nullopt;
  for (const auto& [alias, symbol] : extra) {
    if (lang::folded(uni::upper_in_place(utf8_to_u32(alias))) == text) return uni::to_upper(symbol);
  }
  const bool beside = side && (only_blanks_between(upper, side->end, start) || only_blanks_between(upper, end, side->start));
  for (const lang::InstrumentName* name : it->second) {
    const bool own_language =
        side && std::find(side->languages.begin(), side->languages.end(), name->language) != side->languages.end();
    if (!name->beside_side || (beside && own_language)) return std::string(name->symbol);
  }
  return std::nullopt;
}

bool whole_word(std::u32string_view u, size_t start, size_t end) {
  auto continues = [](char32_t c) { return uni::is_word_char(c) || uni::is_mark(c); };
  return (start == 0 || !continues(u[start - 1])) && (end >= u.size() || !continues(u[end]));
}

}  // namespace

std::optional<std::string> canonical(std::u32string_view word, const AliasList& extra, bool strict) {
  std::optional<Lookup> found = lookup(word, prepare(extra));
  if (!found || (strict && found->ambiguous)) return std::nullopt;
  return std::move(found->symbol);
}

std::optional<std::string> canonical(std::string_view utf8, const AliasList& extra, bool strict) {
  return canonical(std::u32string_view(utf8_to_u32(utf8)), extra, strict);
}

std::optional<SymbolMatch> find_symbol(std::u32string_view text, const AliasList& extra,
                                       const std::vector<std::string>& context_words, const SideWordAt* side) {
  // The parser hands over text it has upper-cased already: copied only when
  // some character still changes.
  std::u32string upper_copy;
  std::u32string_view view = text;
  if (!std::all_of(text.begin(), text.end(), [](char32_t c) { return uni::upper_char(c) == c; })) {
    upper_copy = uni::upper_in_place(text);
    view = upper_copy;
  }
  const std::vector<PreparedAlias> aliases = prepare(extra);

  // Kept with the thread: a search allocates nothing for its tokens once
  // the list has grown to a message's size.
  thread_local std::vector<Token> token_list;
  const size_t first_mark = tokens_of(view, token_list);
  const std::vector<Token>& tokens = token_list;

  // A pair has its "/", "\\" or "-" three characters after its start, or
  // four with a space between: only the positions before such a mark are
  // tried, in order, as a scan of every position would try them.
  size_t next = 0;  // the first position still to try
  for (size_t mark = std::max<size_t>(3, first_mark); mark < view.size(); ++mark) {
    if (!is_pair_mark(view[mark])) continue;
    const bool spaced = mark >= 4 && uni::is_space(view[mark - 1]);
    for (const size_t i : {mark - 4, mark - 3}) {
      if ((i == mark - 4 && !spaced) || i < next) continue;
      next = i + 1;
      const auto pair = pair_at(view, i);
      if (!pair) continue;
      if (auto found = lookup(utf8_to_u32(pair->second), aliases)) {
        return SymbolMatch{std::move(found->symbol), i, pair->first};
      }
      next = pair->first;
    }
  }

  auto text_of = [&](const Token& t) { return view.substr(t.start, t.end - t.start); };
  auto is_context = [&](const Token& t) {
    const std::string word = u32_to_utf8(text_of(t));
    return std::find(context_words.begin(), context_words.end(), word) != context_words.end();
  };
  // A long message repeats its words: with template aliases, whose lookup
  // compares the word with each of them, each distinct word is looked up
  // once. The built-in names are found by one hash of the word.
  std::unordered_map<std::u32string_view, std::optional<Lookup>> looked_up;
  if (!aliases.empty()) looked_up.reserve(tokens.size());
  auto lookup_of = [&](std::u32string_view word) -> std::optional<Lookup> {
    if (aliases.empty()) return lookup_token(word);
    auto [slot, fresh] = looked_up.try_emplace(word);
    if (fresh) slot->second = lookup(word, aliases);
    return slot->second;
  };
  const KnownStarts& starts = known_starts();
  // Other-language names take their turn in text order among the tokens.
  const std::vector<NameHit> others = other_names_in(view);
  size_t next_other = 0;
  auto other_before = [&](size_t limit) -> std::optional<SymbolMatch> {
    for (; next_other < others.size() && others[next_other].start <= limit; ++next_other) {
      const NameHit& hit = others[next_other];
      if (auto symbol = other_name_symbol(view, hit.start, hit.end, extra, side)) {
        return SymbolMatch{std::move(*symbol), hit.start, hit.end};
      }
    }
    return std::nullopt;
  };
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& token = tokens[k];
    if (auto found = other_before(token.start)) return found;
    if (aliases.empty() && !starts.may_start(text_of(token))) continue;
    std::optional<Lookup> found = lookup_of(text_of(token));
    if (!found) {
      const OtherNames& names = other_names();
      const auto& az = names.az;
      if (names.may_be_az(text_of(token)) && std::find(az.begin(), az.end(), text_of(token)) != az.end() &&
          whole_word(view, token.start, token.end)) {
        if (auto symbol = other_name_symbol(view, token.start, token.end, {}, side)) {
          return SymbolMatch{std::move(*symbol), token.start, token.end};
        }
      }
      continue;
    }
    // An ambiguous name needs a context word among its neighbours or a
    // number right after it.
    bool accepted = !found->ambiguous || number_follows(view, token.end);
    const size_t from = k >= 2 ? k - 2 : 0;
    const size_t to = std::min(tokens.size(), k + 3);
    for (size_t n = from; n < to && !accepted; ++n) accepted = is_context(tokens[n]);
    if (accepted) return SymbolMatch{std::move(found->symbol), token.start, token.end};
  }
  return other_before(view.size());
}

}  // namespace ryx
