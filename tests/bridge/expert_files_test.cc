/*
 * Tests both directions of the bridge folder: the heartbeat the reader writes to reader.ryx, and
 * the status (.ryx) and result (.res) files it reads from the ea subfolder. Heartbeat entries are
 * first checked in memory, then through a written file. The expert side is played by files written
 * byte for byte into a fresh temporary folder, so each test controls encoding, line ends and
 * unfinished lines itself.
 */
#include "bridge/expert_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/utf16.h"
#include "util/utf.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::utf16le_with_mark;
using test::write_text;

// Keeps order and duplicates, so a comparison also catches a key that moved or was written twice.
std::vector<std::string> keys_of(const KeyValues& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  return keys;
}

// A missing key is recorded as a failure of its own, because the empty string returned for it
// would otherwise pass where an empty value is expected.
std::string value_of(const KeyValues& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (k == key) return v;
  ADD_FAILURE() << "no key " << key;
  return {};
}

TEST(Heartbeat, KeysInOrderWithTheReadersValues) {
  const Heartbeat beat{.time = 1'767'225'600,
                       .status = "online",
                       .account = "Ann (+44 7700)",
                       .seq = 41,
                       .channels = {"Gold|VIP", "FX"},
                       .os = "Linux"};
  const KeyValues entries = heartbeat_entries(beat);
  EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"v", "app", "version", "time", "status", "account", "seq",
                                                         "channels", "names", "os"}));
  EXPECT_EQ(value_of(entries, "v"), "1");
  EXPECT_EQ(value_of(entries, "app"), "RYX Reader");
  EXPECT_EQ(value_of(entries, "time"), "1767225600");
  EXPECT_EQ(value_of(entries, "seq"), "41");
  EXPECT_EQ(value_of(entries, "channels"), "2");
  // "|" separates the names, so one inside a name has to become "/": two channels must not read as
  // three.
  EXPECT_EQ(value_of(entries, "names"), "Gold/VIP|FX");

  // A heartbeat with nothing filled in must still carry these keys, with an empty list counted as
  // 0.
  const KeyValues none = heartbeat_entries(Heartbeat{});
  EXPECT_EQ(value_of(none, "channels"), "0");
  EXPECT_EQ(value_of(none, "names"), "");
  EXPECT_EQ(value_of(none, "seq"), "0");
}

TEST(Heartbeat, NamesAreCutAtCharactersNotBytes) {
  Heartbeat beat;
  // 40 names of 30 characters make 1200 before separators, enough to force the cut. The two-byte
  // first character makes byte and character counts differ, so a cut made by bytes gives the wrong
  // length.
  for (int i = 0; i < 40; ++i) beat.channels.push_back("\xC3\xA9" + std::string(29, 'x'));  // 30 characters, 31 bytes
  const std::string names = value_of(heartbeat_entries(beat), "names");
  EXPECT_EQ(utf8_to_u32(names).size(), HEARTBEAT_NAMES_MAX);
  EXPECT_TRUE(valid_utf8(names));
  EXPECT_EQ(value_of(heartbeat_entries(beat), "channels"), "40");  // the count is not cut
}

TEST(Heartbeat, WrittenFileReadsBackAndAFailureKeepsTheOldOne) {
  TempDir dir;
  const Heartbeat beat{.time = 5, .status = "offline", .account = "", .seq = 3, .channels = {"A"}, .os = "Linux"};
  write_heartbeat(dir.path(), beat);
  const Fields read = read_kv(dir / "reader.ryx");
  EXPECT_EQ(read.at("status"), "offline");
  EXPECT_EQ(read.at("names"), "A");
  EXPECT_EQ(read.at("account"), "");
  // The temporary file must be gone after a successful write; the folder created next also needs
  // that name free.
  EXPECT_FALSE(fs::exists(dir / "reader.ryx.tmp"));

  // A folder where the temporary file should go makes the write fail.
  fs::create_directories(dir / "reader.ryx.tmp");
  Heartbeat later = beat;
  later.time = 6;
  EXPECT_THROW(write_heartbeat(dir.path(), later), std::system_error);
  // Only the time differs between the two heartbeats, so reading 5 shows that the failed write
  // left the first file in place.
  EXPECT_EQ(read_kv(dir / "reader.ryx").at("time"), "5");
}

// A status file as an expert may leave it, and what the reader makes of it.
struct StatusCase {
  std::string name;
  std::string bytes;
  Fields fields;  // empty: the file is left out
};

TEST(ExpertStatus, SampleFilesInNameOrder) {
  // 40.ryx has text but no "=", so it yields no entries, like the empty 30.ryx. 60.ryx combines
  // several rules: the UTF-8 mark is dropped, a lone carriage return ends a line, blanks around
  // key and value are trimmed, and a written-out \t becomes a tab.
  const std::vector<StatusCase> cases = {
      {"100.ryx", "login=100\nbroker=Demo Ltd\nseq=12\n", {{"login", "100"}, {"broker", "Demo Ltd"}, {"seq", "12"}}},
      {"20.ryx", utf16le_with_mark("login=20\r\nalgo=0\r\n"), {{"login", "20"}, {"algo", "0"}}},
      {"30.ryx", "", {}},
      {"40.ryx", "no entries here\nnone at all\n", {}},
      // Cut short while the expert rewrote it in place: the last line counts.
      {"50.ryx", "login=50\nseq=7", {{"login", "50"}, {"seq", "7"}}},
      {"60.ryx", "\xEF\xBB\xBF login = 60 \r guard=max loss\\treached\n",
       {{"login", "60"}, {"guard", "max loss\treached"}}},
      // An odd length rules out UTF-16, so the bad byte is replaced.
      {"70.ryx", "login=70\nbroken \xFF bytes=12\n", {{"login", "70"}, {"broken \xEF\xBF\xBD bytes", "12"}}},
  };
  TempDir dir;
  const fs::path ea = dir / "ea";
  for (const auto& c : cases) write_text(ea / c.name, c.bytes);
  write_text(ea / "80.res", "t=1\tseq=1\n");   // a result file, not a status
  write_text(ea / "notes.txt", "login=1\n");
  fs::create_directories(ea / "folder.ryx");  // not a file: no entries

  const std::vector<ExpertStatus> status = read_expert_status(dir.path());
  std::vector<std::string> names;
  for (const auto& s : status) names.push_back(s.file);
  // Names sort as text, not as numbers, so 100.ryx comes before 20.ryx.
  EXPECT_EQ(names, (std::vector<std::string>{"100.ryx", "20.ryx", "50.ryx", "60.ryx", "70.ryx"}));
  for (const auto& c : cases) {
    // The list of names above has already shown that these files are left out.
    if (c.fields.empty()) continue;
    const auto it = std::find_if(status.begin(), status.end(), [&](const ExpertStatus& s) { return s.file == c.name; });
    ASSERT_NE(it, status.end()) << c.name;
    EXPECT_EQ(it->fields, c.fields) << c.name;
  }
}

TEST(ExpertStatus, AgeCountsWholeSecondsSinceTheLastChange) {
  TempDir dir;
  const fs::path file = dir / "ea" / "7.ryx";
  write_text(file, "login=7\nage=1\n");
  const auto changed = std::chrono::file_clock::now() - std::chrono::minutes(10);
  fs::last_write_time(file, changed);
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is used as seconds.
  const double changed_at =
      std::chrono::duration<double>(std::chrono::file_clock::to_sys(changed).time_since_epoch()).count();

  const auto status = read_expert_status(dir.path());
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(ExpertStatus::age_at(status[0].changed, changed_at + 42.9), 42);  // truncated, not rounded
  EXPECT_EQ(status[0].fields.at("age"), "1");   // the file's own key stays among its fields
  // A bridge folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(read_expert_status(dir / "missing").empty());
}

TEST(ExpertResults, MergedByTimeAcrossAccounts) {
  TempDir dir;
  const fs::path ea = dir / "ea";
  write_text(ea / "1001.res", "t=5\tseq=1\taccount=forged\nt=9\tseq=2\n");
  write_text(ea / "1002.res", "t=7\tseq=3\nno fields\nt=8\tseq=4");  // last line still being written
  write_text(ea / "1003.ryx", "t=6\n");                           // a status file, not results

  // The limit applies after merging: of the times 5, 9, 7 and 8 the newest two remain, oldest
  // first, one from each account. The row with t=8 counts although its line has no end yet.
  const auto last_two = read_expert_results(dir.path(), 2);
  ASSERT_EQ(last_two.size(), 2u);
  EXPECT_EQ(last_two[0].at("t"), "8");
  EXPECT_EQ(last_two[0].at("account"), "1002");
  EXPECT_EQ(last_two[1].at("t"), "9");
  EXPECT_EQ(last_two[1].at("account"), "1001");

  const auto all = read_expert_results(dir.path(), 100);
  // Two rows from each .res file; the line without fields and the .ryx file add none.
  ASSERT_EQ(all.size(), 4u);
  // The account comes from the file name, 1001, so "forged" in the row has no effect.
  EXPECT_EQ(all[0].at("account"), "1001");  // the file's own account key is replaced
  EXPECT_TRUE(read_expert_results(dir / "missing", 10).empty());
}

TEST(ExpertResults, TimesThatAreNoWholeNumberSortAsZeroInReadOrder) {
  TempDir dir;
  write_text(dir / "ea" / "5.res", "t=3\tn=a\nseq=1\tn=b\nt=\tn=c\nt=2.5\tn=d\nt=x\tn=e\nt=1\tn=f\n");
  std::vector<std::string> order;
  for (const auto& row : read_expert_results(dir.path(), 10)) order.push_back(row.at("n"));
  // Rows b to e have a missing, empty, fractional or non-numeric time; all count as 0 and keep
  // their file order, ahead of f (1) and a (3). Reading 2.5 as 2 would put d between f and a.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d", "e", "f", "a"}));
}

}  // namespace
}  // namespace ryx
