/*
 * Checks how words and free text are turned into trading symbols. The lower steps come first: the
 * alias table, the squashing of a word to plain letters and digits, and the test for currency
 * pairs. Then canonical names a single word, and find_symbol searches a text and also reports
 * where the name stands. Ambiguous names such as OIL run through both: canonical takes them when
 * not strict, find_symbol when a number or a context word is near.
 */
#include "recognise/symbols.h"

#include <gtest/gtest.h>

#include "util/utf.h"

namespace ryx {
namespace {

// Passed to find_symbol by check(); one of these close to an ambiguous name lets that name count.
const std::vector<std::string> CONTEXT = {"BUY", "NOW", "LONG", "SELL", "STOP", "LIMIT", "SHORT"};

TEST(AliasIndex, HoldsEveryAliasAndNicknameOnce) {
  const auto& index = alias_index();
  // The exact size is pinned, so adding or removing an alias means changing this number too.
  EXPECT_EQ(index.size(), 157u);
  struct Case {
    std::string_view key;
    std::string_view symbol;
  };
  const Case cases[] = {
      {"SP", "US500"},        {"SP500", "US500"},   {"GOLD", "XAUUSD"},  {"DOGEUSD", "DOGUSD"},
      {"DOGUSD", "DOGUSD"},   {"CABLE", "GBPUSD"},  {"BEAST", "GBPJPY"},  {"DOLLARINDEX", "DXY"},
      {"GER40CASH", "GER40"}, {"XAUEUR", "XAUEUR"}, {"BRN", "UKOIL"},
  };
  for (const Case& c : cases) {
    const auto it = index.find(std::string(c.key));
    // Stops the test on a missing key, since the next line would otherwise dereference end().
    ASSERT_NE(it, index.end()) << c.key;
    EXPECT_EQ(it->second, c.symbol) << c.key;
  }
  // Keys are in squashed form, so S&P is stored as SP. Plain currency pairs are not stored;
  // is_fx_pair recognises them.
  EXPECT_EQ(index.count("S&P"), 0u);
  EXPECT_EQ(index.count("EURUSD"), 0u);
}

TEST(Squash, KeepsOnlyAsciiLettersAndDigits) {
  struct Case {
    std::string_view word;
    std::string_view expected;
  };
  // Upper-casing comes before the filter: ß turns into SS and the fi ligature into FI, which
  // survive, while É and the full-width letters are not ASCII and drop out.
  const Case cases[] = {
      {"S&P 500", "SP500"},    {"u.s.30", "US30"},     {"stra\u00dfe", "STRASSE"},
      {"\uFB01x", "FIX"},      {"XAU/usd-m", "XAUUSDM"}, {"\uFF27\uFF2F", ""},
      {"\u00e9t\u00e9", "T"},  {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(squash(c.word), c.expected) << c.word;
  }
}

TEST(IsFxPair, BothHalvesCurrenciesAndDifferent) {
  EXPECT_TRUE(is_fx_pair("EURUSD"));
  EXPECT_TRUE(is_fx_pair("USDZAR"));
  EXPECT_TRUE(is_fx_pair("CNHJPY"));
  // The input must be exactly six capitals: a broker suffix or lower case fails here, and so does
  // XAU, which does not count as a currency.
  for (std::string_view no : {"USDUSD", "XAUUSD", "EURUS", "EURUSDM", "eurusd", "EURXXX", ""}) {
    EXPECT_FALSE(is_fx_pair(no)) << no;
  }
}

TEST(Canonical, BuiltInNames) {
  struct Case {
    std::string_view word;
    bool strict;
    std::optional<std::string> expected;
  };
  // Case, outer blanks and punctuation do not matter, and a known broker suffix such as pro,
  // micro, m or x is dropped. A final T is accepted after XAUUSD and BTCUSD but not after EURUSD.
  const Case cases[] = {
      {"gold", true, "XAUUSD"},
      {" XauUsd ", true, "XAUUSD"},
      {"S&P", true, "US500"},
      {"sp", true, "US500"},
      {"Cable", true, "GBPUSD"},
      {"EURUSD", true, "EURUSD"},
      {"eurusd.pro", true, "EURUSD"},
      {"GBPJPYmicro", true, "GBPJPY"},
      {"XAUUSDx", true, "XAUUSD"},
      {"XAGUSDm", true, "XAGUSD"},
      {"XAUUSDT", true, "XAUUSD"},
      {"BTCUSDT", true, "BTCUSD"},
      {"DOGEUSD", true, "DOGUSD"},
      {"GER40.cash", true, "GER40"},
      {"EURUSDT", true, std::nullopt},   // T is no broker suffix
      {"EURUSDMM", true, std::nullopt},  // MM is none either
      {"USDUSD", true, std::nullopt},
      {"EUR", true, std::nullopt},
      {"2350", true, std::nullopt},
      {"2,350.5", true, std::nullopt},
      {"", true, std::nullopt},
      {" \t", true, std::nullopt},
      {"&.", false, std::nullopt},
      // ambiguous names only when not strict
      {"OIL", true, std::nullopt},
      {"OIL", false, "USOIL"},
      {"nas", false, "NAS100"},
      {"F40", true, std::nullopt},
      {"F40", false, "FRA40"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical(c.word, {}, c.strict), c.expected) << c.word << (c.strict ? " strict" : "");
  }
}

TEST(Canonical, TemplateAliasesComeFirstAndAreNeverAmbiguous) {
  // Alias words are compared squashed, so "E-U" answers to "eu". The symbol is upper-cased but
  // keeps its dot, as in XAUUSD.R.
  const AliasList extra = {{"gold", "xauusd.r"}, {"Oil", "USOIL"}, {"E-U", "EURUSD"}};
  EXPECT_EQ(canonical("GOLD", extra, true), "XAUUSD.R");
  // Strict mode rejects the built-in OIL; the template's own entry lifts that.
  EXPECT_EQ(canonical("oil", extra, true), "USOIL");
  EXPECT_EQ(canonical("eu", extra, true), "EURUSD");
  EXPECT_EQ(canonical("XAU", extra, true), std::nullopt);
}

// An expected nullopt means that no symbol is found; extra holds template aliases and is empty in
// most cases.
struct FindCase {
  std::u32string_view text;
  std::optional<SymbolMatch> expected;
  AliasList extra = {};
};

void check(const FindCase& c) {
  EXPECT_EQ(find_symbol(c.text, c.extra, CONTEXT), c.expected) << u32_to_utf8(c.text);
}

// Positions count code points, with end one past the last: EUR/USD at the start is 0 to 7.
SymbolMatch at(std::string symbol, size_t start, size_t end) { return {std::move(symbol), start, end}; }

TEST(FindSymbol, Examples) {
  // The match covers a suffix that belongs to the name, so EURUSD.a ends at 8, but S&P 500 ends
  // after S&P. An ambiguous name needs a digit within the 14 characters that follow it, or a
  // context word.
  const FindCase cases[] = {
      {U"EUR/USD", at("EURUSD", 0, 7)},
      {U"XAU / USD", at("XAUUSD", 0, 9)},
      {U"BTC/USDT", at("BTCUSD", 0, 8)},
      {U"EURUSDm, EURUSD.a", at("EURUSD", 0, 7)},
      {U"EURUSD.a", at("EURUSD", 0, 8)},
      {U"XAUUSDPRO", at("XAUUSD", 0, 9)},
      {U"GER40.cash", at("GER40", 0, 10)},
      {U"U.S.30", at("US30", 0, 6)},
      {U"S&P 500", at("US500", 0, 3)},
      {U"GOLD", at("XAUUSD", 0, 4)},
      {U"CABLE", at("GBPUSD", 0, 5)},
      {U"DOGEUSD", at("DOGUSD", 0, 7)},
      {U"OIL 75.5", at("USOIL", 0, 3)},
      {U"OIL              75", std::nullopt},
      {U"OIL             75", at("USOIL", 0, 3)},  // the digit is the 14th character
      {U"OIL", std::nullopt},
      {U"ES 5000", at("US500", 0, 2)},
      {U"NAS\n15000", at("NAS100", 0, 3)},
      {U"USDUSD", std::nullopt},
      {U"EURUSDT", std::nullopt},
      {U"1EUR/USD", std::nullopt},
      {U"GOLD", at("XAUUSD.R", 0, 4), {{"gold", "XAUUSD.R"}}},
  };
  for (const FindCase& c : cases) check(c);
}

TEST(FindSymbol, PairPass) {
  // The separator may be a slash, hyphen or backslash with at most one white-space character on
  // each side. One extra letter may follow the pair, two may not. In ABC/EUR/USD the first pair
  // uses up EUR, which leaves USD without a partner.
  const FindCase cases[] = {
      {U"eur/usd", at("EURUSD", 0, 7)},
      {U"EUR-USD", at("EURUSD", 0, 7)},
      {U"EUR\\USD", at("EURUSD", 0, 7)},
      {U"EUR\u00a0/\nUSD", at("EURUSD", 0, 9)},
      {U"EUR  /USD", std::nullopt},  // two spaces: no pair, and EUR, USD are no symbols
      {U"EUR/USDX", at("EURUSD", 0, 8)},
      {U"EUR/USDXY", std::nullopt},
      {U"\u00e9EUR/USD", std::nullopt},  // a letter of another script is a word character
      {U"_EUR/USD", std::nullopt},
      {U"\u0663EUR/USD", std::nullopt},
      {U"(EUR/USD)", at("EURUSD", 1, 8)},
      // a pair that gives a symbol wins over any token, even an earlier one
      {U"GOLD then EUR/USD", at("EURUSD", 10, 17)},
      {U"ABC/DEF GBP/JPY", at("GBPJPY", 8, 15)},
      // the letters of a pair that names nothing are not read again
      {U"ABC/DEF-GBP/JPY", at("GBPJPY", 8, 15)},
      {U"ABC/EUR/USD", std::nullopt},
      {U"EUR/USD", at("EURUSD.PRO", 0, 7), {{"EURUSD", "EURUSD.PRO"}}},
  };
  for (const FindCase& c : cases) check(c);
}

TEST(FindSymbol, TokensAndContext) {
  // A digit may touch a single name, as in 2350GOLD, though it blocks a pair. Between an ambiguous
  // name and its number one @ or colon is allowed, two are not. A context word counts up to two
  // tokens away on either side: "OIL A BUY" passes, "BUY A B OIL" does not.
  const FindCase cases[] = {
      {U"2350GOLD", at("XAUUSD", 4, 8)},
      {U"GOLD.", at("XAUUSD", 0, 4)},
      {U"OIL @ 75", at("USOIL", 0, 3)},
      {U"OIL:75", at("USOIL", 0, 3)},
      {U"OIL @@ 75", std::nullopt},
      {U"OIL \u0667\u0665", at("USOIL", 0, 3)},
      {U"BUY THE OIL", at("USOIL", 8, 11)},
      {U"OIL A BUY", at("USOIL", 0, 3)},
      {U"BUY A B OIL", std::nullopt},       // BUY is three tokens away
      {U"OIL X Y SELL", std::nullopt},
      {U"BUYOIL", std::nullopt},
      // a rejected ambiguous name does not end the search
      {U"OIL and GOLD", at("XAUUSD", 8, 12)},
      {U"OIL", at("USOIL", 0, 3), {{"oil", "USOIL"}}},
      // positions in the text given, whatever upper-casing does to its length
      {U"Stra\u00dfe gold", at("XAUUSD", 7, 11)},
      {U"\uFB01 gold", at("XAUUSD", 2, 6)},
      {U"\U0001F680\U0001F680 gold", at("XAUUSD", 3, 7)},
      {U"stra\u00dfe EUR/USD", at("EURUSD", 7, 14)},
  };
  for (const FindCase& c : cases) check(c);
}

TEST(FindSymbol, NeedsNoContextWordsForUnambiguousNames) {
  // Without aliases or context words the number alone supports OIL; on the next line SELL does not
  // help, because no context list was passed.
  EXPECT_EQ(find_symbol(U"OIL 75"), at("USOIL", 0, 3));
  EXPECT_EQ(find_symbol(U"SELL OIL"), std::nullopt);
  EXPECT_EQ(find_symbol(U"nothing here"), std::nullopt);
  EXPECT_EQ(find_symbol(U""), std::nullopt);
}

}  // namespace
}  // namespace ryx
