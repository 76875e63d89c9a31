/*
 * Tests the reader's self-check, which works in two steps: check_facts() gathers facts from the
 * settings and folders of a ReaderSetup, and check_rows() turns those facts into rows of name,
 * status, detail and fix. Tests that go through both steps prepare the settings and files first
 * and call make().check_facts() last. Others build CheckFacts by hand, or overwrite a field
 * between the two steps, to reach a state such as a given Telegram status without a connection.
 * Rows are addressed by index where their order matters and by name elsewhere. The last test
 * covers the two renderings of finished rows, text and JSON.
 */
#include "service/doctor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "service/reader_setup.h"
#include "support/expert_status.h"

namespace ryx {
namespace {

using test::expert_status_text;
using test::ScopedEnv;
using test::ReaderSetup;
using test::StatusChange;
using test::write_text;

// A Common folder as MetaTrader 5 under Wine makes it in the user's home.
fs::path wine_common(const fs::path& home) {
  // Builds the path and creates nothing; the caller makes the folders when the detection should
  // find them.
  return home / ".wine" / "drive_c" / "users" / "trader" / "AppData" / "Roaming" / "MetaQuotes" / "Terminal" /
         "Common" / "Files";
}

// Joins name and status into one string per row, so that a single vector comparison checks which
// rows exist, their order and their status.
std::vector<std::string> names(const std::vector<CheckRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name + " " + r.status);
  return out;
}

// Gives the first row with that name, or nullptr when there is none. The pointer leads into the
// vector passed in, so it may be kept only while that vector lives; with a temporary vector it can
// be compared with nullptr inside the same expression and no later.
const CheckRow* row_named(const std::vector<CheckRow>& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

// Facts for tests that need no folders: an API id is set, so no row about a missing key shifts the
// others, and row 1 is the Telegram row. Tests change single fields from here.
CheckFacts plain_facts() {
  CheckFacts f;
  f.os = "Linux";
  f.api_id = 12345;
  f.telegram = "need_login";
  f.now = 1'767'225'600;
  return f;
}

TEST(Doctor, FreshSetUpListsWhatIsMissingInOrder) {
  ReaderSetup s;
  // The path is not created, which makes the folder row fail and leaves no expert status files to
  // read.
  s.store->settings.common_dir = (s.dir / "no-terminal").string();
  auto facts = s.make().check_facts();
  // Set by hand so that the Telegram row does not depend on what a reader that was never started
  // reports.
  facts.telegram = "need_login";
  const auto rows = check_rows(facts);
  // One failed check does not end the list: four rows fail here and each still appears in its
  // place after the Reader row.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Reader ok", "Telegram login fail", "Channels fail",
                                                   "MT5 Common folder fail", "EA connection fail"}));
  EXPECT_EQ(rows[0].detail, "RYX Reader 1.0.0, Linux");
  EXPECT_EQ(rows[0].fix, "");
  EXPECT_EQ(rows[2].fix, "Open Channels and tick the signal channels to copy.");
  EXPECT_EQ(rows[3].detail, "not found");
  // The fix gets a " Found: " tail when the detection finds other folders;
  // MissingConfiguredFolderNamesWhatTheDetectionFinds covers that form.
  EXPECT_EQ(rows[3].fix.find(" Found: "), std::string::npos);  // nothing detected either
  EXPECT_EQ(rows[4].detail, "no EA has reported yet");
}

TEST(Doctor, WithoutAnApiKeyOutsideDemoMode) {
  ReaderSetup s;
  // Both halves of the key are cleared before make(), so the facts are gathered from a setup
  // without one.
  s.store->settings.api_id = 0;
  s.store->settings.api_hash = "";
  auto facts = s.make().check_facts();
  facts.telegram = "no_api_key";
  facts.last_error = "Telegram API key needed";
  // The missing key adds a row of its own ahead of the Telegram row, so the connection row moves
  // from index 1 to index 2.
  auto rows = check_rows(facts);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(names(rows)[1], "Telegram API key fail");
  EXPECT_EQ(rows[1].detail, "this build has no API key");
  EXPECT_EQ(rows[1].fix,
            "Follow Step 1 on the Login page: create your free personal key at https://my.telegram.org (about 3 "
            "minutes).");
  EXPECT_EQ(names(rows)[2], "Telegram connection warn");
  // A status without a text of its own is shown as "status: ", the raw status, a space and the
  // last error.
  EXPECT_EQ(rows[2].detail, "status: no_api_key Telegram API key needed");

  // Demo mode needs no key and shows the terminal's folder as a fixed text.
  ReaderSetup demo;
  demo.store->settings.api_id = 0;
  demo.store->settings.api_hash = "";
  demo.demo = true;
  // The facts go to check_rows() unchanged here, so it is the demo flag carried in them that drops
  // the key row.
  rows = check_rows(demo.make().check_facts());
  EXPECT_EQ(row_named(rows, "Telegram API key"), nullptr);
  ASSERT_NE(row_named(rows, "MT5 Common folder"), nullptr);
  // The folder that demo mode shows is this constant, not the path that the setup holds in
  // common_dir.
  EXPECT_EQ(row_named(rows, "MT5 Common folder")->detail, R"(...\MetaQuotes\Terminal\Common\Files)");
}

// Runs check_rows() on hand-made facts, one status per case, and compares the whole row. The three
// states inside an unfinished login (qr_wait, code_wait, need_password) share one answer. An
// offline reader shows its last error, or a general sentence when it has none, and other states
// fall back to a warning with the raw status.
TEST(Doctor, TelegramRowFollowsTheStatus) {
  struct Case {
    std::string status, me, error, where;
    CheckRow row;
  };
  const std::string login_fix =
      "Open the Login page and scan the QR code with Telegram on your phone (Settings > Devices > Link Desktop "
      "Device), or log in with your phone number.";
  const std::string network_fix =
      "Check the internet connection. If Telegram is blocked in your country, set a SOCKS5 or MTProxy proxy in "
      "Settings.";
  // The key location and the account name are put into the sentence as they are. Without a
  // location the brackets after "encrypted" vanish too, as the second case shows. The stopped case
  // keeps the space after the status although no error follows it.
  const Case cases[] = {
      {"online", "Desk (@fx_desk)", "", "key file (user-only)",
       {"Telegram login", "ok",
        "logged in as Desk (@fx_desk) - session stored encrypted (key file (user-only)); end it here or in "
        "Telegram > Settings > Devices",
        ""}},
      {"online", "Desk", "", "",
       {"Telegram login", "ok",
        "logged in as Desk - session stored encrypted; end it here or in Telegram > Settings > Devices", ""}},
      {"qr_wait", "", "", "", {"Telegram login", "fail", "not logged in", login_fix}},
      {"code_wait", "", "", "", {"Telegram login", "fail", "not logged in", login_fix}},
      {"need_password", "", "", "", {"Telegram login", "fail", "not logged in", login_fix}},
      {"offline", "", "cannot reach Telegram: timeout", "",
       {"Telegram connection", "fail", "cannot reach Telegram: timeout", network_fix}},
      {"offline", "", "", "", {"Telegram connection", "fail", "cannot reach Telegram", network_fix}},
      {"stopped", "", "", "", {"Telegram connection", "warn", "status: stopped ", "Wait a few seconds, then reload."}},
      {"error", "", "boom", "", {"Telegram connection", "warn", "status: error boom", "Wait a few seconds, then reload."}},
  };
  for (const Case& c : cases) {
    CheckFacts f = plain_facts();
    f.telegram = c.status;
    f.me = c.me;
    f.last_error = c.error;
    f.key_where = c.where;
    const auto rows = check_rows(f);
    ASSERT_GE(rows.size(), 2u);
    // Index 1 is the Telegram row because the Reader row comes first and plain_facts() causes
    // neither a key row nor a library row. The detail is printed on failure to show which part of
    // the sentence differs.
    EXPECT_EQ(rows[1], c.row) << c.status << " " << rows[1].detail;
  }
}

TEST(Doctor, RateLimitWhileTelegramAsksToWait) {
  CheckFacts f = plain_facts();
  // The remaining time is cut, not rounded: 90.9 s left is shown as 90 s.
  f.flood_until = f.now + 90.9;
  auto rows = check_rows(f);
  ASSERT_NE(row_named(rows, "Telegram rate limit"), nullptr);
  // The row follows directly after the Telegram row at index 1.
  EXPECT_EQ(rows[2].name, "Telegram rate limit");
  EXPECT_EQ(rows[2].detail, "Telegram asked to wait 90 s");
  // The moment the wait ends counts as over, so with flood_until equal to now the row is gone.
  f.flood_until = f.now;
  EXPECT_EQ(row_named(check_rows(f), "Telegram rate limit"), nullptr);
}

TEST(Doctor, ChannelsShowTheFirstSixEnabledNames) {
  ReaderSetup s;
  json channels = json::array();
  // Nine channels of which the second is switched off. The count in the detail covers the 8
  // enabled ones, while the names stop after six: C2 is skipped, so they run from C1 to C7, and C8
  // and C9 are counted but not named.
  for (int i = 1; i <= 9; ++i)
    channels.push_back({{"id", -1001000000000 - i}, {"name", "C" + std::to_string(i)}, {"enabled", i != 2}});
  s.store->settings.channels = channels;
  const auto rows = check_rows(s.make().check_facts());
  ASSERT_NE(row_named(rows, "Channels"), nullptr);
  EXPECT_EQ(row_named(rows, "Channels")->status, "ok");
  EXPECT_EQ(row_named(rows, "Channels")->detail, "8 channel(s): C1, C3, C4, C5, C6, C7");
}

TEST(Doctor, CommonFolderIsProbedAndLeftClean) {
  ReaderSetup s;
  const auto rows = check_rows(s.make().check_facts());
  ASSERT_NE(row_named(rows, "MT5 Common folder"), nullptr);
  // Compares the complete row, so a leftover fix text on a passing check would fail the test as
  // well.
  EXPECT_EQ(*row_named(rows, "MT5 Common folder"), (CheckRow{"MT5 Common folder", "ok", s.common.string(), ""}));
  // The check prepares the bridge as a side effect: it leaves the ea and replay folders in place,
  // while its probe file .write_test is gone afterwards.
  EXPECT_TRUE(fs::is_directory(s.bridge() / "ea"));
  EXPECT_TRUE(fs::is_directory(s.bridge() / "replay"));
  EXPECT_FALSE(fs::exists(s.bridge() / ".write_test"));
}

TEST(Doctor, MissingConfiguredFolderNamesWhatTheDetectionFinds) {
  ReaderSetup s;
  // The test works because the detection of this setup searches below the folder "user"; a folder
  // made elsewhere would not be named in the fix.
  const fs::path found = wine_common(s.dir / "user");
  fs::create_directories(found);
  // The configured folder is missing while another one exists. The row must still fail, since a
  // detected folder is a hint for the user and does not replace the setting.
  s.store->settings.common_dir = (s.dir / "gone").string();
  const auto rows = check_rows(s.make().check_facts());
  const CheckRow* row = row_named(rows, "MT5 Common folder");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->status, "fail");
  EXPECT_EQ(row->detail, "not found");
  // The folders found are listed in square brackets, each in single quotes. The tail is compared
  // as a suffix and the general advice below as a prefix, which leaves the wording between them
  // free.
  const std::string tail = " Found: ['" + found.string() + "']";
  ASSERT_GE(row->fix.size(), tail.size());
  EXPECT_EQ(row->fix.substr(row->fix.size() - tail.size()), tail) << row->fix;
  EXPECT_EQ(row->fix.rfind("Start MetaTrader 5 once, or set the folder in Settings.", 0), 0u);
}

TEST(Doctor, ACommonFolderSettingThatIsNoTextFailsOnlyItsRow) {
  ReaderSetup s;
  // The setting holds a JSON value, so a number can be stored without any error until the check
  // wants to read it as a path.
  s.store->settings.common_dir = 5;  // as a hand-edited settings.json may hold it
  const auto rows = check_rows(s.make().check_facts());
  const CheckRow* row = row_named(rows, "MT5 Common folder");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->status, "fail");
  EXPECT_EQ(row->detail, "the setting common_dir must be a text (settings.json)");
  EXPECT_EQ(row->fix.rfind("Start MetaTrader 5 once, or set the folder in Settings.", 0), 0u) << row->fix;
  // The last row is still there, so the wrong setting ended one check and not the whole list.
  EXPECT_EQ(rows.back().name, "EA connection");
}

TEST(Doctor, UnwritableCommonFolderFailsItsRowAndTheChecksGoOn) {
  // A way to make the bridge folder unusable, applied to a fresh setup before the checks run. The
  // text names the case in failure messages.
  struct Case {
    const char* what;
    std::function<void(const ReaderSetup&)> spoil;
  };
  // Permissions are not used to block the writes, because they would not stop a test run by root.
  // In the first case a file stands where the folder should be made; in the second a folder, with
  // another inside it, takes the place of the probe file and cannot be opened for writing.
  const Case cases[] = {
      {"the bridge folder cannot be made", [](const ReaderSetup& s) { write_text(s.bridge(), "a file"); }},
      {"the probe cannot be written",
       [](const ReaderSetup& s) { fs::create_directories(s.bridge() / ".write_test" / "inside"); }},
  };
  for (const Case& c : cases) {
    ReaderSetup s;
    c.spoil(s);
    const auto rows = check_rows(s.make().check_facts());
    const CheckRow* row = row_named(rows, "MT5 Common folder");
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_EQ(row->status, "fail") << c.what;
    // The detail must start with the folder and the words "is not writable: ". What follows is the
    // reason of the system, which differs between systems, so the next check merely asks that
    // there is some text.
    EXPECT_EQ(row->detail.rfind(s.common.string() + " is not writable: ", 0), 0u) << row->detail;
    EXPECT_GT(row->detail.size(), (s.common.string() + " is not writable: ").size()) << c.what;
    EXPECT_EQ(row->fix, "Check folder permissions.");
    EXPECT_EQ(rows.back().name, "EA connection") << c.what;
  }
}

TEST(Doctor, MissingTelegramLibrarySaysWhereItWasLookedFor) {
  ReaderSetup s;
  // The factory gets a library path in a folder that does not exist, so the library cannot be
  // loaded. It has to be replaced before make(), which builds the reader from this setup.
  s.clients = std::make_shared<TdlibClientFactory>(s.dir / "nowhere" / "libtdjson.so");
  const auto rows = check_rows(s.make().check_facts());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "Telegram library");
  EXPECT_EQ(rows[1].status, "fail");
  EXPECT_NE(rows[1].detail.find("not installed"), std::string::npos) << rows[1].detail;
  EXPECT_NE(rows[1].detail.find("libtdjson.so"), std::string::npos) << rows[1].detail;
  EXPECT_NE(rows[1].fix.find("packaged app"), std::string::npos);
  // The library row is added before the connection row and does not take its place.
  EXPECT_EQ(rows[2].name, "Telegram connection");

  // Facts without a library problem give no library row at all, not a passing one.
  CheckFacts loaded = plain_facts();
  EXPECT_EQ(row_named(check_rows(loaded), "Telegram library"), nullptr);
}

// The rows of one expert whose status file holds `changes` and last changed
// `age` seconds ago, with the reader's journal at `reader`.
struct ExpertCase {
  // The defaults describe a healthy expert: a report 5 s old and a reader at 41 against an expert
  // at 40. The field file matters when the status holds no login, because the rows are then named
  // after the file.
  const char* what;
  std::vector<StatusChange> changes;
  int age = 5;
  std::int64_t reader = 41;
  std::vector<CheckRow> rows;
  std::string file = "5012345.ryx";
};

TEST(Doctor, ExpertRows) {
  // The start of the healthy detail, up to the reader's number; the cases complete it, for example
  // with "42)". The 40 is the seq that each status file gets unless a case changes it.
  const std::string ok = "Test Broker Test-Demo, mode demo, read up to #40 (reader #";
  const CheckRow stale{"EA 5012345", "warn", "last report 31 s ago", "Is MT5 running with the EA on a chart?"};
  const std::string lag_fix = "Normal for a moment after a restart; if it stays, restart the EA.";
  // The cases fix the limits. A report is stale from 31 s on, and one stale row then replaces
  // every other row of that expert; at 30 s the main row stays but the lag row is left out. Lag is
  // reported when the reader leads by more than 2: 42 against 40 is fine, 43 against 40 is not. A
  // missing seq counts as 0, so a reader at 7 gives a lag row and one at 2 does not. A seq that is
  // no number, such as 4x, gives no lag row even at 90.
  const ExpertCase cases[] = {
      {.what = "healthy and current", .changes = {}, .age = 5, .reader = 42,
       .rows = {{"EA 5012345", "ok", ok + "42)", ""}}},
      {.what = "behind by three", .changes = {}, .age = 5, .reader = 43,
       .rows = {{"EA 5012345", "ok", ok + "43)", ""},
                {"EA 5012345 lag", "warn", "EA is behind the reader (40 < 43)", lag_fix}}},
      {.what = "30 s is not stale but gets no lag row", .changes = {}, .age = 30, .reader = 43,
       .rows = {{"EA 5012345", "ok", ok + "43)", ""}}},
      {.what = "31 s is stale, whatever the flags say", .changes = {{"algo", "0"}}, .age = 31, .reader = 43,
       .rows = {stale}},
      {.what = "no seq", .changes = {{"seq", std::nullopt}}, .age = 5, .reader = 7,
       .rows = {{"EA 5012345", "ok", "Test Broker Test-Demo, mode demo, read up to #? (reader #7)", ""},
                {"EA 5012345 lag", "warn", "EA is behind the reader (? < 7)", lag_fix}}},
      {.what = "no seq, reader at 2", .changes = {{"seq", std::nullopt}}, .age = 5, .reader = 2,
       .rows = {{"EA 5012345", "ok", "Test Broker Test-Demo, mode demo, read up to #? (reader #2)", ""}}},
      {.what = "no journal yet", .changes = {{"seq", std::nullopt}}, .age = 5, .reader = 0,
       .rows = {{"EA 5012345", "ok", "Test Broker Test-Demo, mode demo, read up to #? (reader #0)", ""}}},
      {.what = "seq not a number", .changes = {{"seq", "4x"}}, .age = 5, .reader = 90,
       .rows = {{"EA 5012345", "ok", "Test Broker Test-Demo, mode demo, read up to #4x (reader #90)", ""}}},
      {.what = "every flag off and every warning",
       .changes = {{"algo", "0"}, {"ea_trade", "0"}, {"acc_trade", "0"}, {"connected", "0"},
                   {"unmapped", "NAS100,GER40"}, {"minlot", "EURUSD: 0.01 is below the minimum 0.1"},
                   {"guard", "daily loss limit reached"}},
       .age = 5, .reader = 40,
       .rows = {{"EA 5012345", "ok", ok + "40)", ""},
                {"EA 5012345 Algo Trading", "fail", "Algo Trading is switched off in the terminal",
                 "Click 'Algo Trading' in the MT5 toolbar (it turns green)."},
                {"EA 5012345 live trading", "fail", "'Allow Algo Trading' is not ticked for this EA",
                 "Right-click the chart > Expert list > Properties > Common > Allow Algo Trading."},
                {"EA 5012345 account", "fail", "the account does not allow trading (investor password?)",
                 "Log in with the master (trading) password."},
                {"EA 5012345 server", "fail", "the terminal is not connected to the trade server",
                 "Check MT5's login."},
                {"EA 5012345 symbols", "warn", "symbols not found at this broker: NAS100,GER40",
                 "Add them to the EA input 'Symbol map', e.g. NAS100=USTEC."},
                {"EA 5012345 lot size", "warn", "EURUSD: 0.01 is below the minimum 0.1",
                 "Raise the risk per signal or allow the min-lot clamp."},
                {"EA 5012345 protection", "warn", "daily loss limit reached",
                 "A protection rule blocks new trades right now."}}},
      {.what = "flags count as off only when written 0",
       .changes = {{"algo", "false"}, {"ea_trade", "no"}, {"connected", "00"}}, .age = 5, .reader = 40,
       .rows = {{"EA 5012345", "ok", ok + "40)", ""}}},
      {.what = "absent details", .changes = {{"broker", std::nullopt}, {"mode", std::nullopt}}, .age = 5,
       .reader = 40, .rows = {{"EA 5012345", "ok", " Test-Demo, mode ?, read up to #40 (reader #40)", ""}}},
      {.what = "login names the rows", .changes = {{"login", "777"}}, .age = 31, .reader = 40,
       .rows = {{"EA 777", "warn", "last report 31 s ago", "Is MT5 running with the EA on a chart?"}}},
      {.what = "without login the file names them", .changes = {{"login", std::nullopt}}, .age = 31,
       .reader = 40, .rows = {{"EA 777.ryx", "warn", "last report 31 s ago", "Is MT5 running with the EA on a chart?"}},
       .file = "777.ryx"},
      {.what = "an empty login still names them", .changes = {{"login", ""}}, .age = 31, .reader = 40,
       .rows = {{"EA ", "warn", "last report 31 s ago", "Is MT5 running with the EA on a chart?"}}},
  };
  for (const ExpertCase& c : cases) {
    ReaderSetup s;
    // Writes the expert's file as c.age seconds old. Login 5012345 and seq 40 are the base values
    // that c.changes overrides or removes.
    s.expert(c.file, expert_status_text("5012345", "40", c.changes), c.age);
    CheckFacts facts = s.make().check_facts();
    // Overwritten after the facts are gathered, so each case can choose the reader's position
    // without writing a journal.
    facts.reader_seq = c.reader;
    std::vector<CheckRow> rows;
    // The space in the prefix keeps a row with an empty login, named "EA ". The "EA connection"
    // row would match as well, so the size check below also shows that it is absent once an expert
    // has reported.
    for (const CheckRow& row : check_rows(facts))
      if (row.name.starts_with("EA ")) rows.push_back(row);
    ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i], c.rows[i]) << c.what << ": " << rows[i].name << " / " << rows[i].detail;
  }
}

TEST(Doctor, ExpertsInFileOrderAndUnreadableOnesLeftOut) {
  ReaderSetup s;
  // Written in the reverse of the expected order. Files are sorted as text, so 100.ryx comes
  // before 20.ryx, and the empty status file yields no row.
  s.expert("20.ryx", expert_status_text("20", "1"), 1);
  s.expert("100.ryx", expert_status_text("100", "1"), 1);
  s.expert("empty.ryx", "", 1);
  std::vector<std::string> eas;
  for (const CheckRow& row : check_rows(s.make().check_facts()))
    if (row.name.starts_with("EA")) eas.push_back(row.name);
  EXPECT_EQ(eas, (std::vector<std::string>{"EA 100", "EA 20"}));
}

TEST(DoctorText, TagsAndFixLines) {
  const std::vector<CheckRow> rows = {
      {"Channels", "ok", "2 channel(s): Gold Signals VIP, Forex Daily Setups", "never shown"},
      {"EA 1 lag", "warn", "EA is behind the reader (1 < 9)", "Restart the EA."},
      {"Channels", "fail", "no channel selected", "Open Channels and tick the signal channels to copy."},
      {"Reader", "fail", "no fix", ""},
  };
  // Tags are padded to four characters to keep the names aligned. A passing row hides its fix even
  // if it has one, and a failing row without a fix gets no arrow line.
  EXPECT_EQ(doctor_text(rows),
            "[OK  ] Channels: 2 channel(s): Gold Signals VIP, Forex Daily Setups\n"
            "[WARN] EA 1 lag: EA is behind the reader (1 < 9)\n"
            "        -> Restart the EA.\n"
            "[FAIL] Channels: no channel selected\n"
            "        -> Open Channels and tick the signal channels to copy.\n"
            "[FAIL] Reader: no fix\n");
  const std::string one_row =
      R"j([{"name":"EA 1 lag","status":"warn","detail":"EA is behind the reader (1 < 9)","fix":"Restart the EA."}])j";
  // The JSON keeps the keys in the order name, status, detail, fix, where a sorted object would
  // begin with detail.
  EXPECT_EQ(check_rows_json({rows[1]}).dump(), one_row);
}

}  // namespace
}  // namespace ryx
