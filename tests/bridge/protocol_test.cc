/*
 * Pins down the text format of the journal lines and the key=value files. encode turns an Event, a
 * number and a time into one LF-ended line of tab-separated fields, cutting long texts by code
 * point before escaping them, and decode splits and unescapes such a line again. write_kv and
 * read_kv handle files with one pair a line, and read_lines reads the records at the end of a
 * longer file. The tests compare exact text where order matters and go through decode where only
 * the values do.
 */
#include "bridge/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "threads/event.h"

namespace ryx {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(Escape, TableOfValues) {
  struct Case {
    std::string_view value;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\tb\rc\nd\\e", "a\\tb\\rc\\nd\\\\e"},
      {"ends in \\", "ends in \\\\"},
      {"\\n is text", "\\\\n is text"},
      {"\x01 \u2028 \u0085", "\x01 \u2028 \u0085"},  // other controls and separators stay
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(esc(c.value), c.escaped) << c.value;
    EXPECT_EQ(unesc(esc(c.value)), c.value) << c.value;
  }
  EXPECT_EQ(esc(std::int64_t{-1001000000001}), "-1001000000001");
}

// Plain stretches are skipped in blocks of eight bytes: every character to
// escape is found at every place in a block, beside bytes that look alike
// to the block test (other controls, 0x5B, 0x5D, bytes above 0x7F).
TEST(Escape, AtEveryPlaceOfALongValue) {
  const std::pair<char, std::string_view> escapes[] = {{'\\', "\\\\"}, {'\t', "\\t"}, {'\r', "\\r"}, {'\n', "\\n"}};
  const std::string filler = "ab\x0D\x0E[]\x0C\x08\xC3\xA9\x7F\x01z";  // CR among them
  for (const auto& [c, escaped] : escapes) {
    // Each value is 18 characters long and the character moves through all 18 places, so it meets
    // each offset of the first two eight-byte blocks and the rest after them.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string value(at, 'x');
      value += c;
      value += std::string(17 - at, 'y');
      const std::string want = std::string(at, 'x') + std::string(escaped) + std::string(17 - at, 'y');
      EXPECT_EQ(esc(value), want) << at;
      EXPECT_EQ(esc(value + filler), want + "ab\\r\x0E[]\x0C\x08\xC3\xA9\x7F\x01z") << at;
      // Values shorter than a block, or ending in a part of one.
      for (const std::size_t keep : {at + 1, at + 2, at + 8}) {
        const std::string part = value.substr(0, keep);
        // The escape adds one character, so keep characters of the value become keep + 1 of the
        // result. For at = 17, keep = 25 goes past the end and substr gives the whole 18 and 19
        // characters.
        EXPECT_EQ(esc(part), want.substr(0, keep + 1)) << at << " " << keep;
      }
    }
  }
}

TEST(Escape, UnescapeOfUnknownAndTrailingBackslash) {
  struct Case {
    std::string_view text;
    std::string_view plain;
  };
  // A backslash before an unknown character is dropped, and one with nothing after it stays. Three
  // in a row are read from the left as an escaped pair and a lone one, which gives two.
  const Case cases[] = {
      {"\\x", "x"},
      {"a\\", "a\\"},
      {"\\\\\\", "\\\\"},
      {"\\t\\n\\r", "\t\n\r"},
      {"\\=", "="},
  };
  for (const auto& c : cases) EXPECT_EQ(unesc(c.text), c.plain) << c.text;
}

TEST(NumberForm, EightDecimalsTrimmed) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Rounding comes first, then trailing zeros and a bare point are dropped: 1.999999999 becomes
  // 2.00000000 and then 2. A negative value that rounds to zero loses its sign, and large values
  // are written without an exponent.
  const Case cases[] = {
      {2350.0, "2350"},     {0.1, "0.1"},          {1.0 / 3.0, "0.33333333"},
      {0.000000001, "0"},   {0.0, "0"},            {-0.0, "0"},
      {-0.000000001, "0"},  {-2.5, "-2.5"},        {1.23456789, "1.23456789"},
      {0.000000005, "0.00000001"},                 {2.675, "2.675"},
      {1e20, "100000000000000000000"},             {1.999999999, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(_num(c.value), c.text) << c.value;
}

Event market_buy() {
  Event e;
  e.kind = "OPEN";
  e.ch = -1001000000001;
  e.chn = "Gold VIP";
  e.mid = 42;
  e.ts = 1767225600;
  e.sig = "-1001000000001:42";
  e.sym = "XAUUSD";
  e.side = "BUY";
  return e;
}

// Lists the keys in the order written. The line must end in LF, as encode's do, because that LF
// closes the last field and ends the loop.
std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find_first_of("\t\n", start);
    keys.push_back(line.substr(start, line.find('=', start) - start));
    start = end + 1;
  }
  return keys;
}

TEST(Encode, KeysOfInfoAndMarketOpen) {
  Event info;
  info.kind = "INFO";
  info.ch = -100;
  info.mid = 7;
  info.ts = 10;
  info.note = "not a signal";
  const std::string info_line = encode(info, 5, 99);
  EXPECT_EQ(info_line, "v=1\tseq=5\tkind=INFO\tts=10\trts=99\tch=-100\tchn=\tmid=7\tnote=not a signal\n");

  const std::string open_line = encode(market_buy(), 6, 100);
  EXPECT_EQ(keys_of(open_line),
            (std::vector<std::string>{"v", "seq", "kind", "ts", "rts", "ch", "chn", "mid", "sig", "sym",
                                      "side", "ord"}));
  EXPECT_EQ(decode(open_line).at("ord"), "AUTO");
}

TEST(Encode, EveryLevelKeyInOrder) {
  Event e = market_buy();
  e.kind = "MODIFY";
  e.ets = 1767225700;
  e.reply = 40;
  e.order = "LIMIT";
  e.entry = {2350.5, 2348.0};
  e.sl = 60;
  e.sl_unit = "pips";
  // The 0 is written like the other values, giving tp=2360,2370,0. Entries get a key each instead,
  // e1 and e2.
  e.tps = {2360, 2370, 0};
  e.tp_unit = "price";
  e.lot = 0.05;
  e.risk = 1.5;
  e.value = 50;
  e.index = 2;
  e.summary = "BUY XAUUSD";
  e.note = "levels changed";
  e.text = "Gold buy\nnow";
  EXPECT_EQ(encode(e, 12, 1767225701),
            "v=1\tseq=12\tkind=MODIFY\tts=1767225600\trts=1767225701\tets=1767225700\tch=-1001000000001"
            "\tchn=Gold VIP\tmid=42\trep=40\tsig=-1001000000001:42\tsym=XAUUSD\tside=BUY\tord=LIMIT"
            "\te1=2350.5\te2=2348\tsl=60\tslu=pips\ttp=2360,2370,0\ttpu=price\tlot=0.05\trisk=1.5"
            "\tval=50\tidx=2\tsum=BUY XAUUSD\tnote=levels changed\ttxt=Gold buy\\nnow\n");
}

TEST(Encode, LevelsWithoutSymbolAreLeftOut) {
  Event e;
  e.kind = "CLOSE";
  e.sig = "-1:5";
  e.sl = 10;
  e.tps = {1};
  e.lot = 1;
  e.value = 25;
  const Fields f = decode(encode(e, 1, 1));
  // sl, tps and lot are set above but disappear because sym is empty; value and sig do not depend
  // on a symbol and stay.
  for (const char* key : {"sym", "side", "ord", "sl", "slu", "tp", "tpu", "lot"}) EXPECT_FALSE(f.contains(key)) << key;
  EXPECT_EQ(f.at("val"), "25");
  EXPECT_EQ(f.at("sig"), "-1:5");
}

// Whole numbers are written as std::to_string writes them, at every length
// and at both ends of the 64-bit range.
TEST(Encode, WholeNumbersAtEveryLength) {
  std::vector<std::int64_t> values = {0, INT64_MIN, INT64_MAX, INT64_MIN + 1};
  // The bound keeps 10 * p inside 64 bits. For p = 100 the loop adds 100, 99 and 999, values next
  // to a change of length. INT64_MIN is listed apart because it has no positive counterpart.
  for (std::int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    for (const std::int64_t v : {p, p - 1, 10 * p - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (const std::int64_t v : values) {
    Event e;
    e.kind = "INFO";
    e.ch = v;
    e.mid = v;
    const Fields f = decode(encode(e, v, v));
    for (const char* key : {"seq", "rts", "ch", "mid"}) EXPECT_EQ(f.at(key), std::to_string(v)) << key << " " << v;
  }
}

TEST(Encode, CutsCountCodePointsBeforeEscaping) {
  Event e;
  e.kind = "INFO";
  e.summary = std::string(300, 's');
  // The cut at 240 keeps the first tab. Were the text escaped first, the 240th character would be
  // the backslash of the escaped tab, and decode would return a lone backslash.
  e.note = std::string(239, 'n') + "\t\t";
  // 5,000 four-byte characters: a byte cut would split one.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\U0001F4B0";
  e.text = text;
  const Fields f = decode(encode(e, 1, 1));
  EXPECT_EQ(f.at("sum"), std::string(240, 's'));
  EXPECT_EQ(f.at("note"), std::string(239, 'n') + "\t");
  EXPECT_EQ(f.at("txt").size(), 1200u * 4);
  EXPECT_EQ(f.at("txt"), text.substr(0, 4800));
}

// Short texts are written as they are only when they are valid UTF-8; a
// stray byte still becomes U+FFFD, in every text field.
TEST(Encode, ShortTextsWithInvalidBytesAreRepaired) {
  Event e;
  e.kind = "INFO";
  e.summary = "a\xFF";
  // 0xC3 announces a second byte that ( cannot be, so it alone is replaced. The unfinished
  // sequence 0xE2 0x82 in the text gives two U+FFFD, one for each byte.
  e.note = "\xC3(";
  e.text = "ok \xE2\x82 end";
  const Fields f = decode(encode(e, 1, 1));
  EXPECT_EQ(f.at("sum"), "a\uFFFD");
  EXPECT_EQ(f.at("note"), "\uFFFD(");
  EXPECT_EQ(f.at("txt"), "ok \uFFFD\uFFFD end");
}

TEST(Decode, FieldRules) {
  struct Case {
    std::string_view line;
    Fields fields;
  };
  // A field is split at its first =, a field without one is skipped, and the last of equal keys
  // wins.
  const Case cases[] = {
      {"k=v=w\n", {{"k", "v=w"}}},
      {"a=1\tnoequals\tb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\ta=2", {{"a", "2"}}},
      {"a=x\r\n\n", {{"a", "x\r"}}},  // only LFs are dropped
      {" a =\\t", {{" a ", "\t"}}},   // keys are not trimmed
      {"=v\t\t", {{"", "v"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.line), c.fields) << c.line;
}

TEST(Decode, RoundTripOfAwkwardValues) {
  Event e;
  e.kind = "INFO";
  // The closing backslash stands right before the tab that ends the field, and the one in text
  // right before the LF, so neither may be taken together with the separator after it.
  e.chn = "tab\there\\";
  e.text = "line1\r\nline2\rline3\\";
  const Fields f = decode(encode(e, 3, 3));
  EXPECT_EQ(f.at("chn"), e.chn);
  EXPECT_EQ(f.at("txt"), e.text);
}

TEST(KeyValueFile, WritesAtomicallyAndReadsBack) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "reader.ryx";
  write_kv(path, {{"v", "1"}, {"names", "A|B\tC"}, {"empty", ""}});
  EXPECT_EQ(read_text(path), "v=1\nnames=A|B\\tC\nempty=\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "reader.ryx.tmp"));
  const Fields f = read_kv(path);
  EXPECT_EQ(f, (Fields{{"v", "1"}, {"names", "A|B\tC"}, {"empty", ""}}));
}

TEST(KeyValueFile, FailureLeavesOldContent) {
  TempDir dir;
  const auto path = dir / "reader.ryx";
  write_kv(path, {{"v", "1"}});
  // A folder in the way of the temporary file makes the write fail.
  std::filesystem::create_directory(dir / "reader.ryx.tmp");
  std::filesystem::create_directory(dir / "reader.ryx.tmp" / "x");
  EXPECT_THROW(write_kv(path, {{"v", "2"}}), std::system_error);
  EXPECT_EQ(read_kv(path).at("v"), "1");
}

// Surrogate pairs need no special care: text already holds them as two units, and each unit is
// written in the chosen byte order.
std::string utf16(std::u16string_view text, bool little, bool bom) {
  std::string out;
  auto put = [&](char16_t u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  if (bom) put(0xFEFF);
  for (const char16_t u : text) put(u);
  return out;
}

TEST(KeyValueFile, EncodingsReadTheSame) {
  const std::u16string content = u"login = 5012345\r\nbroker=Trüb Ltd \U0001F4C8\nguard=\u00A0ok\u00A0\rno line\nseq=18";
  // Lines end at CR LF, LF or a lone CR, a line without = is dropped, and blanks around keys and
  // values are trimmed, U+00A0 included. decode, by contrast, does not trim.
  const Fields expected{{"login", "5012345"}, {"broker", "Trüb Ltd \U0001F4C8"}, {"guard", "ok"}, {"seq", "18"}};
  const std::string utf8 =
      "login = 5012345\r\nbroker=Trüb Ltd \U0001F4C8\nguard=\u00A0ok\u00A0\rno line\nseq=18";
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  const Case cases[] = {
      {"utf-8", utf8},
      {"utf-8 with mark", "\xEF\xBB\xBF" + utf8},
      {"utf-16le with mark", utf16(content, true, true)},
      {"utf-16be with mark", utf16(content, false, true)},
      {"utf-16le without mark", utf16(content, true, false)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_text(dir / "ea.ryx", c.bytes);
    EXPECT_EQ(read_kv(dir / "ea.ryx"), expected) << c.name;
  }
}

TEST(KeyValueFile, UndecodableBytesAreReplaced) {
  TempDir dir;
  // Invalid UTF-8 of odd length (so not UTF-16 either).
  write_text(dir / "x.ryx", "a=\xFF\xFEz\nb=2");
  // 0xFF 0xFE would be a UTF-16 mark at the start of the file; after a= they are just two bad
  // bytes, each replaced by its own U+FFFD.
  EXPECT_EQ(read_kv(dir / "x.ryx"), (Fields{{"a", "\uFFFD\uFFFDz"}, {"b", "2"}}));
  EXPECT_TRUE(read_kv(dir / "missing.ryx").empty());
}

TEST(LineFile, LastRecordsOfTheTail) {
  TempDir dir;
  const auto path = dir / "1.res";
  std::string content;
  int n = 0;
  while (content.size() < 1'000'000) content += "t=" + std::to_string(++n) + "\tpad=" + std::string(90, 'x') + "\n";
  write_text(path, content);
  const auto all = read_lines(path, 100'000);
  ASSERT_FALSE(all.empty());
  // Only lines from the last 262,144 bytes: the first may be a cut one.
  const std::size_t tail_start = content.size() - 262'144;
  const int first_whole = std::stoi(all[1].at("t"));
  EXPECT_GT(content.find("t=" + std::to_string(first_whole) + "\t"), tail_start);
  // Each line is longer than 90 bytes, so the tail cannot hold more than 262,144 / 90 = 2912 of
  // them.
  EXPECT_LE(all.size(), 262'144u / 90);
  EXPECT_EQ(all.back().at("t"), std::to_string(n));

  const auto last = read_lines(path, 3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].at("t"), std::to_string(n - 2));
  EXPECT_EQ(last[2].at("t"), std::to_string(n));
}

TEST(LineFile, SplitsOnlyAtLineEndsAndSkipsLinesWithoutEquals) {
  TempDir dir;
  write_text(dir / "r.res", "\xEF\xBB\xBFt=1\r\nnoise\rt=2\xE2\x80\xA8x=3\n\nt=4");
  const auto records = read_lines(dir / "r.res");
  // A lone CR ends a line but U+2028 does not, so noise is a line of its own and is skipped, while
  // the second record keeps x=3 inside its value.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].contains("\xEF\xBB\xBFt"));  // the mark is kept
  EXPECT_EQ(records[1].at("t"), "2\xE2\x80\xA8x=3");
  EXPECT_EQ(records[2].at("t"), "4");
  EXPECT_TRUE(read_lines(dir / "none.res").empty());
}

}  // namespace
}  // namespace ryx
