/*
 * Pins down how channel history becomes a replay file and a pair of archive files. Records built
 * here as JSON go through build_events, which turns texts into events, and write_replay, which
 * stores those events under a header line. write_archive writes the same records as CSV and as
 * JSON lines, and read_jsonl reads the latter back in time order. Tests that touch the disk work
 * in a TempDir of their own. Expected files are compared byte for byte, so a change of line ends,
 * key order or header wording fails here.
 */
#include "bridge/replay.h"

#include <gtest/gtest.h>

#include "bridge/protocol.h"
#include "recognise/template.h"
#include "support/temp_dir.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

constexpr std::int64_t T0 = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t CH = -1001000000001;

// Keys are set in the order the archive test expects in the JSON line, so moving an assignment
// changes that output. A reply or ets of 0 stands for "not a reply" and "not edited"; the CSV
// shows both as empty cells.
json record(std::int64_t mid, std::int64_t ts, const std::string& text, std::int64_t reply = 0, std::int64_t ets = 0) {
  json r = json::object();
  r["ch"] = CH;
  r["chn"] = "Gold Signals VIP";
  r["mid"] = mid;
  r["ts"] = ts;
  r["ets"] = ets;
  r["reply"] = reply;
  r["text"] = text;
  r["media"] = false;
  return r;
}

// The lines of a replay file after its header.
std::vector<Fields> event_lines(const std::string& text) {
  std::vector<Fields> out;
  const auto lines = split_lines(text);
  // Starts at 1 to pass over the header, which is not an event line.
  for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(decode(lines[i]));
  return out;
}

// A run of characters that are not kept becomes one "_", so " & " gives a single one, and a name
// with nothing left becomes "channel". The limit is 40 characters: 39 letters b, a space and a "c"
// make 41, and the cut drops the "c" but leaves the "_".
TEST(SafeName, KeepsAsciiWordsAndCutsTheRest) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {.name = "Gold Signals VIP", .expected = "Gold_Signals_VIP"},
      {.name = "Indices & Oil Calls", .expected = "Indices_Oil_Calls"},
      {.name = "  __fx-desk__  ", .expected = "fx-desk"},
      {.name = "\U0001F680\U0001F525", .expected = "channel"},
      {.name = "\u0417\u043E\u043B\u043E\u0442\u043E", .expected = "channel"},
      {.name = "", .expected = "channel"},
      {.name = std::string(60, 'a'), .expected = std::string(40, 'a')},
      // The cut comes after the ends are trimmed, so the name may end in "_".
      {.name = std::string(39, 'b') + " c", .expected = std::string(39, 'b') + "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.name), c.expected) << c.name;
}

// Two names that differ only in dropped letters would otherwise share one file name: both Cyrillic
// cases here shorten to "VIP". The id, written without its minus sign, keeps them apart. Dropped
// emoji are not letters, so "Rockets" and the lone rocket get no id.
TEST(ExportBaseName, NamesWithLettersSafeNameDropsCarryTheChannelId) {
  struct Case {
    std::string name;
    std::int64_t ch;
    std::string expected;
  };
  const Case cases[] = {
      {.name = "Gold Signals VIP", .ch = -1001000000001, .expected = "Gold_Signals_VIP_2026-01-01_2026-06-30"},
      {.name = "\U0001F680 Rockets \U0001F680", .ch = -1001000000002, .expected = "Rockets_2026-01-01_2026-06-30"},
      {.name = "\U0001F680", .ch = -1001000000003, .expected = "channel_2026-01-01_2026-06-30"},
      {.name = "\u0417\u043E\u043B\u043E\u0442\u043E VIP", .ch = -1001234567,
       .expected = "VIP_1001234567_2026-01-01_2026-06-30"},
      {.name = "\u041D\u0435\u0444\u0442\u044C VIP", .ch = -1007654321,
       .expected = "VIP_1007654321_2026-01-01_2026-06-30"},
      {.name = "\u0630\u0647\u0628", .ch = -1001000000004, .expected = "channel_1001000000004_2026-01-01_2026-06-30"},
      {.name = "\u9EC4\u91D1", .ch = 42, .expected = "channel_42_2026-01-01_2026-06-30"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_base_name(c.name, c.ch, "2026-01-01", "2026-06-30"), c.expected);
}

// Three of the ten records have no text to read: number 2 is media with an empty text, number 5
// has an empty text, and number 9 lacks the key altogether. They still count as messages, and
// record 9 sets the end of the range: T0 + 9 * 3600 = 1767258000.
TEST(WriteReplay, RecordsWithoutTextCountButMakeNoEvents) {
  TempDir dir;
  std::vector<json> records;
  for (int i = 0; i < 10; ++i) {
    const std::int64_t ts = T0 + 3600 * i;
    if (i == 2) {
      json media = record(i + 1, ts, "");
      media["media"] = true;
      records.push_back(media);
    } else if (i == 5) {
      records.push_back(record(i + 1, ts, ""));
    } else if (i == 9) {
      json bare = record(i + 1, ts, "");
      bare.erase("text");
      records.push_back(bare);
    } else {
      // Each text has its own entry price and comes at least an hour after the last one, well
      // beyond the 600 second window, so no signal is taken for a repeat and all seven are OPEN.
      records.push_back(record(i + 1, ts, "EURUSD BUY 1.08" + std::to_string(i) + " SL 1.07 TP 1.09"));
    }
  }
  const fs::path path = dir / "replay" / "sub" / "x.ryx";
  // The parent folders do not exist yet, so the writer has to create them. The last argument is
  // the creation time, passed in so that the header can be compared exactly. The tab in the
  // channel name stays as it is in the header.
  const json d = write_replay(path, records, nullptr, "Gold\tSignals", 72, 600, 1'800'000'000);
  const std::string text = read_text(path);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "# RYX replay v1\tchannel=Gold\tSignals\tfrom=1767225600\tto=1767258000\tmessages=10\tcreated=1800000000"
            "\tnote=history has final texts of edited messages; deleted messages are missing\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = event_lines(text);
  // Stops the test on a wrong count, because the checks below would then compare the wrong lines.
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Numbers run without gaps over the events, not over the messages: message 4 is the third with
    // text, so its line has seq 3.
    EXPECT_EQ(lines[i].at("seq"), std::to_string(i + 1));
    EXPECT_EQ(lines[i].at("kind"), "OPEN");
    EXPECT_EQ(lines[i].at("rts"), lines[i].at("ts"));
  }
  EXPECT_EQ(d, json::parse(R"({"file": ")" + path.string() +
                           R"(", "messages": 10, "events": 7, "counts": {"OPEN": 7}, "from": 1767225600,
                               "to": 1767258000})"));
}

// With no records there is no first or last time, so from and to are 0, and counts is an empty
// object rather than null. The archive still writes both files: the CSV has its byte order mark
// and column row, the JSON lines file has no bytes.
TEST(WriteReplay, NoRecordsGiveAHeaderOnly) {
  TempDir dir;
  const json d = write_replay(dir / "empty.ryx", {}, nullptr, "Gold", 72, 600, 5);
  EXPECT_EQ(read_text(dir / "empty.ryx"),
            "# RYX replay v1\tchannel=Gold\tfrom=0\tto=0\tmessages=0\tcreated=5\tnote=history has final texts of "
            "edited messages; deleted messages are missing\n");
  EXPECT_EQ(d["events"], 0);
  EXPECT_EQ(d["counts"], json::object());
  const ArchivePaths paths = write_archive(dir / "exports" / "empty", {});
  EXPECT_EQ(read_text(paths.csv), "\xEF\xBB\xBFtime_utc,message_id,reply_to,edited_utc,text\r\n");
  // Checked apart from the content, since an empty file must still be there.
  EXPECT_TRUE(fs::exists(paths.jsonl));
  EXPECT_EQ(read_text(paths.jsonl), "");
}

// The same pair of signals, 300 seconds apart, is a repeat with a window of 600 and two separate
// signals with a window of 60. A repeat is not dropped: it stays in the list as INFO, with the
// reason in its note.
TEST(BuildEvents, HistoryIsReadAsNewMessagesWithTheGivenSettings) {
  const std::string signal = "GOLD BUY 2350 SL 2340 TP 2360";
  struct Case {
    std::string what;
    std::vector<json> records;
    std::int64_t dup_window;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      // Edited after posting: once, with its final text, at its post time.
      {.what = "edited", .records = {record(7, T0, signal, 0, T0 + 900)}, .dup_window = 600, .kinds = {"OPEN"}},
      {.what = "repeat inside the window",
       .records = {record(1, T0, signal), record(2, T0 + 300, signal)}, .dup_window = 600, .kinds = {"OPEN", "INFO"}},
      {.what = "repeat beyond a shorter window",
       .records = {record(1, T0, signal), record(2, T0 + 300, signal)}, .dup_window = 60, .kinds = {"OPEN", "OPEN"}},
      {.what = "reply acts on its signal",
       .records = {record(1, T0, signal), record(2, T0 + 60, "close half", 1), record(3, T0 + 90, "hello")},
       .dup_window = 600, .kinds = {"OPEN", "PARTIAL", "INFO"}},
  };
  for (const auto& c : cases) {
    const HistoryEvents built = build_events(c.records, nullptr, 72, c.dup_window);
    std::vector<std::string> kinds;
    for (const Event& e : built.events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    EXPECT_EQ(built.events.front().ts, T0) << c.what;
    // The first case has an edit time of T0 + 900 in its record, yet its event must carry 0, as
    // for a message that was never edited.
    EXPECT_EQ(built.events.front().ets, 0) << c.what;
    if (c.what == "repeat inside the window") {
      EXPECT_NE(built.events[1].note.find("duplicate"), std::string::npos) << built.events[1].note;
    }
  }
}

// KRONE is unknown without a template, so its line is only INFO. The alias turns the same text
// into an OPEN for XAUUSD. INFO comes before OPEN in the counts because message 1 is the first
// INFO and message 2 the first OPEN.
TEST(BuildEvents, CountsFollowFirstOccurrenceAndTheTemplateIsUsed) {
  const std::vector<json> records = {record(1, T0, "hello all"), record(2, T0 + 10, "KRONE BUY 2350 SL 2340 TP 2360"),
                                     record(3, T0 + 20, "good luck")};
  const HistoryEvents plain = build_events(records, nullptr);
  EXPECT_EQ(plain.counts, (KindCounts{{"INFO", 3}}));
  auto tpl = std::make_shared<Template>();
  tpl->aliases = {{"KRONE", "XAUUSD"}};
  const HistoryEvents templated = build_events(records, tpl);
  EXPECT_EQ(templated.counts, (KindCounts{{"INFO", 2}, {"OPEN", 1}}));
  EXPECT_EQ(templated.events[1].sym, "XAUUSD");
}

// A comma, a quote, an LF or a lone CR puts a field in quotes, and inner quotes are doubled;
// U+2028 does not. Rows end in CR LF while an LF inside a text stays a bare LF. The times sit
// around midnight: T0 + 86399 is 23:59:59 and T0 + 86400 is the next day.
TEST(WriteArchive, CsvQuotesOnlyWhereNeededAndJsonLinesKeepTheRecords) {
  TempDir dir;
  const std::vector<json> records = {
      record(11, T0 + 3723, "plain"),
      record(12, T0 + 86399, "a, \"b\"\nc", 11, T0 + 90000),
      record(13, T0 + 86400, "Gold \u2028 \u0417\u043E\u043B\u043E\u0442\u043E"),
      record(14, T0 + 86401, "two\nlines"),
      record(15, T0 + 86402, "cr\ronly"),
  };
  const ArchivePaths paths = write_archive(dir / "a" / "b" / "Gold_2026-01-01_2026-01-02", records);
  // The ending is added to the whole base name, and the missing folders a and b are created on the
  // way.
  EXPECT_EQ(paths.csv, dir / "a" / "b" / "Gold_2026-01-01_2026-01-02.messages.csv");
  EXPECT_EQ(paths.jsonl, dir / "a" / "b" / "Gold_2026-01-01_2026-01-02.messages.jsonl");
  EXPECT_EQ(read_text(paths.csv),
            "\xEF\xBB\xBFtime_utc,message_id,reply_to,edited_utc,text\r\n"
            "2026-01-01 01:02:03,11,,,plain\r\n"
            "2026-01-01 23:59:59,12,11,2026-01-02 01:00:00,\"a, \"\"b\"\"\nc\"\r\n"
            "2026-01-02 00:00:00,13,,,Gold \u2028 \u0417\u043E\u043B\u043E\u0442\u043E\r\n"
            "2026-01-02 00:00:01,14,,,\"two\nlines\"\r\n"
            "2026-01-02 00:00:02,15,,,\"cr\ronly\"\r\n");
  const std::string jsonl = read_text(paths.jsonl);
  EXPECT_EQ(jsonl.substr(0, jsonl.find('\n')),
            R"({"ch": -1001000000001, "chn": "Gold Signals VIP", "mid": 11, "ts": 1767229323, "ets": 0, "reply": 0, )"
            R"("text": "plain", "media": false})");
  // The round trip holds only if line breaks within a text are escaped and U+2028 is not read as a
  // line end. The records are already in time order, so sorting leaves them as they are.
  EXPECT_EQ(read_jsonl(paths.jsonl), records);
  for (const auto& entry : fs::directory_iterator(dir / "a" / "b"))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(WriteArchive, AFailureAfterTheFirstFileLeavesBothOldFiles) {
  TempDir dir;
  const fs::path base = dir / "Gold_2026-01-01_2026-01-01";
  const ArchivePaths paths = write_archive(base, {record(1, T0, "old")});
  const std::string old_csv = read_text(paths.csv);
  const std::string old_jsonl = read_text(paths.jsonl);
  // The second file's temporary name is taken by a folder: its write fails
  // once the first file is complete.
  fs::create_directories(dir / "Gold_2026-01-01_2026-01-01.messages.jsonl.tmp" / "x");
  // For the old CSV to survive, it must not be replaced before the JSON lines file has been
  // written as well. The finished temporary CSV has to be removed again on the way out.
  EXPECT_ANY_THROW(write_archive(base, {record(1, T0, "new"), record(2, T0 + 1, "newer")}));
  EXPECT_EQ(read_text(paths.csv), old_csv);
  EXPECT_EQ(read_text(paths.jsonl), old_jsonl);
  EXPECT_FALSE(fs::exists(dir / "Gold_2026-01-01_2026-01-01.messages.csv.tmp"));
}

// Records of equal time go by id, and records equal in both keep their file order, so "first 4"
// stays before "second 4".
TEST(ReadJsonl, SortsByTimeThenIdAndReadsEveryLineEnd) {
  TempDir dir;
  // Covers CR LF, LF, a lone CR and a last line with no end. The line of blanks is skipped, and
  // the tab and the no-break space around a record are trimmed, while U+2028 inside a text stays
  // part of it.
  write_text(dir / "a.jsonl",
             "{\"mid\": 9, \"ts\": 200, \"text\": \"late\"}\r\n"
             "  \n"
             "{\"mid\": 5, \"ts\": 100, \"text\": \"b\"}\r"
             "\t{\"mid\": 3, \"ts\": 100, \"text\": \"a \u2028 still a\"}\u00A0\n"
             "{\"mid\": 4, \"ts\": 100, \"text\": \"first 4\"}\n"
             "{\"mid\": 4, \"ts\": 100, \"text\": \"second 4\"}");
  std::vector<std::string> texts;
  for (const json& r : read_jsonl(dir / "a.jsonl")) texts.push_back(r["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"a \u2028 still a", "first 4", "second 4", "b", "late"}));
}

TEST(ReadJsonl, ABrokenLineFailsTheWholeRead) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {.text = "{\"mid\": 1, \"ts\": 1}\n{\"mid\": 2, \"ts\": \n", .error = "line 2 of "},
      {.text = "{\"mid\": 1}\n", .error = "has no ts"},
      {.text = "{\"ts\": 1}\n", .error = "has no mid"},
      {.text = "[1, 2]\n", .error = "is not a JSON object"},
      {.text = "{\"mid\": 1, \"ts\": 1, \"text\": \"\xFF\"}\n", .error = "is not a JSON object"},
  };
  for (const auto& c : cases) {
    write_text(dir / "a.jsonl", c.text);
    try {
      (void)read_jsonl(dir / "a.jsonl");
      // Reached only when the read did not throw.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW((void)read_jsonl(dir / "missing.jsonl"), std::runtime_error);
}

}  // namespace
}  // namespace ryx
