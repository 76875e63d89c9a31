#include "recognise/languages.h"

#include "print.h"
#include "readings.h"
#include "recognise/parser.h"
#include "recognise/symbols.h"
#include "recognise/template.h"
#include "recognise/unicode.h"
#include "util/utf.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ryx {
namespace {

using test::Case;
using test::expect_readings;

// Posts as channels of these languages write them: each is the signal or
// update its trader means, where the English words alone left a signal
// without a side (an update of the open trade) or without a symbol.
TEST(OtherLanguages, ChannelPosts) {
  const Case cases[] = {
      // Russian
      {"\U0001F7E2 XAUUSD ПОКУПКА 2350\nSL 2340\nTP 2365", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2365"},
      {"ЗОЛОТО ПРОДАЖА\nТочка входа: 2365-2368\nСтоп-лосс: 2375\nТейк-профит 1: 2355\nТейк-профит 2: 2345",
       "SIGNAL", "SELL XAUUSD @ 2365-2368 SL 2375 TP 2355/2345"},
      {"Нефть покупаем по рынку\nСтоп 76.20\nЦель 79.50", "SIGNAL", "BUY USOIL @ market SL 76.2 TP 79.5"},
      {"Золото\nСтоп 2345\nТейк 2372", "UPDATE", "update XAUUSD SL 2345 TP 2372"},
      // Ukrainian
      {"ЗОЛОТО КУПІВЛЯ 2341\nСТОП 2333\nЦІЛЬ 1: 2350\nЦІЛЬ 2: 2358", "SIGNAL", "BUY XAUUSD @ 2341 SL 2333 TP 2350/2358"},
      // Arabic, with Latin and with Arabic-Indic digits
      {"ذهب شراء 2350\nSL 2340\nTP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"شراء الذهب ٢٣٥٠\nوقف الخسارة ٢٣٤٠\nالهدف ١: ٢٣٦٠\nالهدف ٢: ٢٣٧٠", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370"},
      // Persian, with Persian digits
      {"طلا خرید ۲۳۵۰\nحد ضرر ۲۳۴۲\nحد سود ۲۳۶۲", "SIGNAL", "BUY XAUUSD @ 2350 SL 2342 TP 2362"},
      // Turkish: Giriş upper-cases to GIRIŞ, channels also write GİRİŞ
      {"XAUUSD ALIŞ\nGiriş: 2348\nZarar Durdur: 2340\nHedef 1: 2356\nHedef 2: 2364", "SIGNAL",
       "BUY XAUUSD @ 2348 SL 2340 TP 2356/2364"},
      {"ALTIN SATIŞ\nGİRİŞ 2372\nSTOP 2380\nKâr Al 2360", "SIGNAL", "SELL XAUUSD @ 2372 SL 2380 TP 2360"},
      // Spanish
      {"ORO COMPRA 2350\nSL 2342\nObjetivo 1: 2358\nObjetivo 2: 2366", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2342 TP 2358/2366"},
      {"EURUSD VENTA\nEntrada: 1.0860\nSL: 1.0890\nTP: 1.0820", "SIGNAL", "SELL EURUSD @ 1.086 SL 1.089 TP 1.082"},
      // Portuguese
      {"OURO COMPRA agora\nEntrada 2345\nStop 2337\nAlvo 1: 2353\nAlvo 2: 2361", "SIGNAL",
       "BUY XAUUSD @ 2345 SL 2337 TP 2353/2361"},
      // French
      {"ACHAT OR 2350\nSL 2340\nObjectif 1 : 2360\nObjectif 2 : 2370", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370"},
      {"VENTE PÉTROLE 78.40\nSL 79.10\nTP 77.20", "SIGNAL", "SELL USOIL @ 78.4 SL 79.1 TP 77.2"},
      // German
      {"GOLD KAUFEN\nEinstieg: 2351\nSL: 2343\nZiel 1: 2359\nZiel 2: 2367", "SIGNAL",
       "BUY XAUUSD @ 2351 SL 2343 TP 2359/2367"},
      // Italian
      {"ORO ACQUISTO 2349\nSL 2341\nObiettivo 1: 2357\nObiettivo 2: 2365", "SIGNAL",
       "BUY XAUUSD @ 2349 SL 2341 TP 2357/2365"},
      // Indonesian
      {"EMAS JUAL sekarang\nHarga masuk 2366\nSL 2374\nTP 2358", "SIGNAL", "SELL XAUUSD @ 2366 SL 2374 TP 2358"},
      // Vietnamese
      {"MUA VÀNG 2350\nCắt lỗ 2342\nChốt lời 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2342 TP 2360"},
      // Hindi
      {"सोना खरीदें 2350\nस्टॉप लॉस 2342\nटारगेट 1: 2358\nटारगेट 2: 2366", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2342 TP 2358/2366"},
      {"GOLD बेचें 2365\nस्टॉप 2373\nलक्ष्य 2355", "SIGNAL", "SELL XAUUSD @ 2365 SL 2373 TP 2355"},
      // A withdrawn signal
      {"This signal is deleted \u274C", "FOLLOW", "cancel pending"},
  };
  expect_readings(cases);
}

// A word of a script with combining marks is whole only when no letter or
// mark continues it: Devanagari words end in vowel signs (Mn, Mc), which are
// no word characters, so a plain word boundary would both miss बेचें before
// a space and find बेच inside बेचे.
// The patterns without the tables' words read a post that cannot hold one:
// punctuation outside ASCII must not bring the larger patterns in, and a
// character of a table word must.
TEST(OtherLanguages, TablesAreLeftOutOnlyWhereNoTableWordCanStand) {
  const std::pair<std::u32string_view, bool> rows[] = {
      {U"GOLD BUY 2350 \u2022 SL 2340 \u2192 TP 2360 \u2019", false},
      {U"GOLD BUY 2350 \u0421\u041B 2340", true},  // СЛ
      {U"\u00C9", true},                              // a letter of ENTRÉE
      {U"\u0130", true},                              // İ, which words also match as I
      {U"GOLD VENTA 2350", true},                      // a table word in A-Z
  };
  for (const auto& [text, may_hold] : rows) EXPECT_EQ(lang::may_hold_words(text), may_hold) << text.size();
  // A post with such punctuation reads as it does without it.
  EXPECT_EQ(parse("\u2022 GOLD BUY 2350 \u2192 SL 2340 \u2192 TP 2360").summary(), "BUY XAUUSD @ 2350 SL 2340 TP 2360");
}

TEST(OtherLanguages, WholeWords) {
  const Case cases[] = {
      {"GOLD बेचें 2365 SL 2373 TP 2355", "SIGNAL", "SELL XAUUSD @ 2365 SL 2373 TP 2355"},
      {"GOLD बेचे 2365 SL 2373 TP 2355", "UPDATE", "update XAUUSD SL 2373 TP 2355"},
      {"GOLD BUY\nएंट्री 2350\nSL 2340 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      // A label of two words may be written with a hyphen or as one.
      {"GOLD SELL 2372 SL 2380 KAR-AL 2360", "SIGNAL", "SELL XAUUSD @ 2372 SL 2380 TP 2360"},
      {"GOLD SELL 2372 ZARARDURDUR 2380 TP 2360", "SIGNAL", "SELL XAUUSD @ 2372 SL 2380 TP 2360"},
      // A label glued into a longer word is no label.
      {"GOLD BUY 2350 ВХОДАМИ 2345 СТОПЫ 2340 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL none TP 2360"},
  };
  expect_readings(cases);
}

// A name that is a plain word as well counts only right beside a side word
// of its own language, on its line.
TEST(OtherLanguages, NamesThatArePlainWordsNeedTheirSideWordBeside) {
  const Case cases[] = {
      {"OR ACHAT 2350 SL 2340 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"BUY OR SELL? Tell us in the comments", "INFO", "ignored: BUY/SELL without a known symbol"},
      {"VENTE\nOR 2350 SL 2360 TP 2340", "INFO",
       "ignored: no symbol found (add the symbol name to the template or set a default symbol)"},
      {"Move SL to 2345 or 2350", "FOLLOW", "SL to 2345"},
      {"ذهب", "INFO", "ignored: no symbol, side or levels"},
      {"سوف ذهب الى 2350 ثم شراء\nSL 2340", "INFO",
       "ignored: no symbol found (add the symbol name to the template or set a default symbol)"},
  };
  expect_readings(cases);
}

TEST(OtherLanguages, FirstNamedSymbolWinsWhateverItsScript) {
  EXPECT_EQ(parse("ЗОЛОТО ПОКУПКА 2350 SL 2340 TP 2360 (не EURUSD)").symbol, "XAUUSD");
  EXPECT_EQ(parse("EURUSD ПОКУПКА 1.0850 SL 1.0820 TP 1.0900 (не ЗОЛОТО)").symbol, "EURUSD");
  const auto found = find_symbol(U"ПОКУПКА ДОУ  ДЖОНС 38500");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (SymbolMatch{"US30", 8, 18}));
}

TEST(OtherLanguages, TemplateStillAddsAndOverrides) {
  Template tpl;
  tpl.aliases = {{"золото", "XAUUSD.R"}, {"oro", "GOLD.X"}};
  EXPECT_EQ(parse("ЗОЛОТО ПОКУПКА 2350 SL 2340 TP 2360", tpl).symbol, "XAUUSD.R");
  EXPECT_EQ(parse("ORO COMPRA 2350 SL 2340 TP 2360", tpl).symbol, "GOLD.X");
  // The buy list is consulted: a template buy word wins over a built-in sell word.
  Template buy;
  buy.buy_words = {"продажа"};
  EXPECT_EQ(parse("ЗОЛОТО ПРОДАЖА 2350 SL 2340 TP 2360", buy).side, "BUY");
  Template labels;
  labels.labels = {{"tp", {"ЦЕЛЕВОЙ"}}};
  EXPECT_EQ(parse("ЗОЛОТО ПОКУПКА 2350 СТОП 2340 ЦЕЛЕВОЙ 2360", labels).summary(),
            "BUY XAUUSD @ 2350 SL 2340 TP 2360");
}

// The tables are written as the recogniser sees a message; a word that is
// not, or one that another table or the English names already hold, would
// never match or would read as two things.
TEST(OtherLanguages, TablesAreUpperCaseAndDoNotCollide) {
  auto is_az = [](std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  std::map<std::u32string, std::string> kind_of;  // word -> side, label or name
  auto add = [&](std::string_view word, std::string_view kind) {
    const std::u32string w = utf8_to_u32(word);
    EXPECT_EQ(uni::upper_in_place(w), w) << word;
    EXPECT_TRUE(w.front() != U' ' && w.back() != U' ' && w.find(U"  ") == std::u32string::npos) << word;
    const auto [it, fresh] = kind_of.emplace(w, std::string(kind));
    EXPECT_TRUE(fresh || it->second == kind) << word << " is both " << it->second << " and " << kind;
    if (is_az(word)) {
      EXPECT_EQ(alias_index().count(std::string(word)), 0u) << word << " is an English instrument name";
      EXPECT_FALSE(is_fx_pair(word)) << word;
    }
  };
  for (const auto& s : lang::SIDE_WORDS) add(s.word, "side");
  for (const auto& l : lang::LABEL_WORDS) {
    add(l.word, "label");
    EXPECT_TRUE(l.role == "sl" || l.role == "tp" || l.role == "entry") << l.word;
  }
  for (const auto& n : lang::INSTRUMENT_NAMES) {
    add(n.name, "name");
    bool known = false;
    for (const AliasRow& row : ALIASES) known = known || row.canonical == n.symbol;
    EXPECT_TRUE(known) << n.name << " names " << n.symbol;
  }
  // A side word means one side in every language that has it.
  std::map<std::string_view, bool> side_of;
  for (const auto& s : lang::SIDE_WORDS) {
    const auto [it, fresh] = side_of.emplace(s.word, s.buy);
    EXPECT_EQ(it->second, s.buy) << s.word;
  }
}

}  // namespace
}  // namespace ryx
