/*
 * Tests the reader service as a whole, from an incoming record to what the user and the terminal
 * see. A record passed to handle_record() goes to the channel's history, is read by the thread
 * engine, and the resulting events go to the journal in the bridge folder, to the feed and to the
 * log. Each test builds a Fixture, prepares files and settings, and then calls make(), since the
 * service is built from what is there at that time. A clock that moves when a test says so, and a
 * fake Telegram client, stand in for the outside world. Several tests put a folder where a file
 * belongs, which makes writing fail without touching permissions.
 */
#include "service/reader_app.h"
#include "service/engine_keeper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "bridge/journal.h"
#include "bridge/protocol.h"
#include "storage/store.h"
#include "support/fake_client.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/log.h"
#include "util/utf.h"

namespace ryx {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// A reader folder, an optional Common folder and a clock the test sets.
struct Fixture {
  // The order of the members matters: they are destroyed from the last to the first, so the app
  // goes while the store, event loop and clock still exist. The clock is built on io and must come
  // after it. The time has a fraction, .35, so that tests can see how seconds and tenths are cut.
  TempDir dir;
  fs::path common = dir / "common";
  std::unique_ptr<Store> store;
  asio::io_context io;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>(io, 1'767'225'600.35);
  std::shared_ptr<test::FakeClientFactory> clients = std::make_shared<test::FakeClientFactory>();
  std::unique_ptr<ReaderApp> app;

  // RYX_BRIDGE is removed so that the environment of the test run cannot influence which folder is
  // used. Without a Common folder the setting names a path that does not exist; one test creates
  // it later.
  explicit Fixture(bool with_common = true) {
    ::unsetenv("RYX_BRIDGE");
    store = std::make_unique<Store>(dir / "home");
    if (with_common) {
      fs::create_directories(common);
      store->settings.common_dir = common.string();
    } else {
      store->settings.common_dir = (dir / "missing").string();
    }
    // Sends the log to this test's own folder, where log_text() reads it back.
    log::configure_log(dir / "home", true);
  }
  ReaderAppOptions options() {
    // Separate from make() so that a test can change single options, such as demo or lock_bridge,
    // and build the app itself.
    ReaderAppOptions o;
    o.clock = clock;
    o.telegram = std::make_shared<ReaderOptions>();
    o.telegram->clients = clients;
    return o;
  }
  ReaderApp& make() {
    app = std::make_unique<ReaderApp>(*store, options());
    return *app;
  }
  // Runs the event loop until the condition holds (at most 5 seconds).
  bool run_until(const std::function<bool()>& done) {
    // The limit uses real time, because the manual clock may stand still while the loop waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that has run out of work stays stopped, and run_for() would return at once;
      // restart() lets it pick up work added since. The short slices of 5 ms let the condition be
      // checked often.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Asks for more rows than the feed keeps, so it gives the complete feed.
  [[nodiscard]] json feed() const { return app->feed_after(0, 1000).rows; }
  [[nodiscard]] std::string log_text() const { return read_text(dir / "home" / "reader.log"); }
  [[nodiscard]] fs::path bridge() const { return common / "RYX"; }
};

// A text record as the Telegram reader delivers it, ten minutes older than the fixture's clock.
// That distance shows whether a time was taken from the message or from the clock.
json message(std::int64_t ch, std::int64_t mid, const std::string& text, std::int64_t ts = 1'767'225'000) {
  json r = json::object();
  r["ch"] = ch;
  r["chn"] = "Gold Signals";
  r["mid"] = mid;
  r["ts"] = ts;
  r["ets"] = 0;
  r["reply"] = 0;
  r["text"] = text;
  r["media"] = false;
  return r;
}

TEST(ReaderAppToken, ShortTokensAreReplacedLongOnesTrimmed) {
  struct Case {
    std::string file;
    std::string expected;  // "" = a new token
  };
  // After trimming, a token needs at least 16 characters, counted as characters and not as bytes,
  // and each has to be printable ASCII. Spaces, quotes and signs inside are kept as written.
  const Case cases[] = {
      {.file = "", .expected = ""},
      {.file = "  abcdefghijklmno \n", .expected = ""},  // 15 characters
      {.file = "  abcdefghijklmnop \n", .expected = "abcdefghijklmnop"},
      {.file = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", .expected = ""},  // 8 characters, 16 bytes
      // Long enough, but a header cannot carry it.
      {.file = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", .expected = ""},
      {.file = "abcdefgh\tijklmnop", .expected = ""},
      {.file = "my \"pass\" <&> ; 100% sure", .expected = "my \"pass\" <&> ; 100% sure"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The file has to be there before make(), because the service reads its token while it is
    // built. The Store has already made the folder.
    if (!c.file.empty()) write_text(f.dir / "home" / "web_token", c.file);
    auto& app = f.make();
    if (c.expected.empty()) {
      EXPECT_EQ(app.token().size(), 24u);
      EXPECT_EQ(app.token().find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      // The new token is written to disk exactly as the service uses it, without a line break, and
      // the file can be read and written by its owner alone.
      EXPECT_EQ(read_text(f.dir / "home" / "web_token"), app.token());
      struct stat st{};
      ::stat((f.dir / "home" / "web_token").c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(app.token(), c.expected);
    }
  }
}

TEST(ReaderAppMessages, SignalGoesToHistoryJournalFeedLogAndState) {
  Fixture f;
  auto& app = f.make();
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  EXPECT_EQ(f.store->read_history(-1001).size(), 1u);
  ASSERT_EQ(f.feed().size(), 1u);
  // The text says GOLD, and the log line checked below shows XAUUSD: the event carries the symbol
  // after translation.
  const json row = f.feed().back();
  EXPECT_EQ(row["kind"], "OPEN");
  EXPECT_EQ(row["seq"], 1);
  EXPECT_EQ(row["n"], 1);
  // The receive time is the clock's 1767225600.35 cut to whole seconds, not the ts of the message.
  EXPECT_EQ(row["rts"], 1767225600);
  EXPECT_EQ(row["no_sl"], false);
  const auto keys = std::vector<std::string>{"seq", "n", "rts"};
  auto it = row.end();
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) EXPECT_EQ((--it).key(), *k);  // the three keys come last
  const auto lines = read_lines(f.bridge() / "signals.ryx");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("rts"), "1767225600");  // the journal and the feed share the service's clock
  EXPECT_FALSE(lines[0].contains("no_sl"));  // a feed flag only
  EXPECT_TRUE(fs::exists(f.dir / "home" / "journal.seq"));
  // The state on disk (snapshot and change log) holds the message and its thread.
  const auto saved = app.state().read().channels;
  ASSERT_TRUE(saved.contains(-1001));
  EXPECT_TRUE(saved.at(-1001).msgs.contains(5));
  EXPECT_EQ(saved.at(-1001).threads.size(), 1u);
  EXPECT_NE(f.log_text().find("INFO ryx: OPEN Gold Signals | BUY XAUUSD @ 2350 SL 2340 TP 2360 "),
            std::string::npos)
      << f.log_text();
}

TEST(ReaderAppMessages, MediaOnlyAndEmptyDeletionsPublishNothing) {
  Fixture f;
  auto& app = f.make();
  // A record without text is worth archiving but gives the engine nothing to read.
  json media = message(-1001, 6, "");
  media["media"] = true;
  app.handle_record("new", media);
  // Message 77 was never received, so its deletion concerns no known signal. It leaves no event,
  // and no row number is used up.
  json deletion = {{"ch", -1001}, {"chn", "Gold Signals"}, {"mids", {77}}, {"ts", 1767225601}};
  app.handle_record("delete", deletion);
  EXPECT_EQ(f.store->read_history(-1001).size(), 1u);  // the media record only
  EXPECT_TRUE(f.feed().empty());
  EXPECT_EQ(app.feed_after(0).n, 0);
  EXPECT_FALSE(fs::exists(f.store->engine_path()));
}

TEST(ReaderAppMessages, EditWithoutEditTimeUsesNow) {
  Fixture f;
  auto& app = f.make();
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  json edit = message(-1001, 5, "GOLD BUY 2350 SL 2330 TP 2360");
  // Without its own edit time the edit takes the clock's second, 1767225600, and not the ts of the
  // message, 1767225000.
  edit.erase("ets");
  app.handle_record("edit", edit);
  ASSERT_GE(f.feed().size(), 2u);
  EXPECT_EQ(f.feed().back()["ets"], 1767225600);
}

// Each case posts the same signal, edits it and looks at the last feed row. The row gets a
// "before" with the old reading when the edit changes what the trade means: other levels give
// MODIFY, another side gives REOPEN. Extra words, or an edit of a message that was never posted,
// leave "before" out.
TEST(ReaderAppFeed, AnEditThatChangesTheReadingCarriesTheOldOne) {
  struct Case {
    const char* name;
    std::int64_t mid;     // the message edited; 9 was never posted
    const char* text;     // the edited text
    const char* kind;     // kind of the last feed row
    const char* before;   // expected in that row, nullptr: no "before"
    bool no_sl = false;   // that row flags a trade left without a stop-loss
  };
  const Case cases[] = {
      {"levels", 5, "GOLD BUY 2350 SL 2330 TP 2360", "MODIFY", "SL 2340"},
      {"stop-loss removed", 5, "GOLD BUY 2350 TP 2360", "MODIFY", "SL 2340", true},
      {"side", 5, "GOLD SELL 2350 SL 2360 TP 2340", "REOPEN", "BUY"},
      {"same levels", 5, "GOLD BUY 2350 SL 2340 TP 2360 good luck", nullptr, nullptr},
      {"unknown message", 9, "GOLD BUY 2350 SL 2330 TP 2360", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto& app = f.make();
    app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
    json edit = message(-1001, c.mid, c.text);
    edit["ets"] = 1'767'225'100;
    app.handle_record("edit", edit);
    const json feed = f.feed();
    // Every case yields a second row, also those without a "before".
    ASSERT_GE(feed.size(), 2u);
    const json& row = feed.back();
    if (c.kind) {
      EXPECT_EQ(row["kind"], c.kind);
      EXPECT_EQ(row["no_sl"], c.no_sl);
    }
    if (!c.before) {
      // Goes through the whole feed, since no row may claim an earlier reading here, not just the
      // last.
      for (const auto& r : feed) EXPECT_FALSE(r.contains("before")) << r.dump();
      continue;
    }
    ASSERT_TRUE(row.contains("before")) << row.dump();
    const std::string before = row["before"];
    EXPECT_NE(before.find(c.before), std::string::npos) << before;
    EXPECT_EQ(before, feed.front()["summary"]);  // the reading the signal had when it came
    // The new summary must not contain the old one; otherwise "before" would show the reader
    // nothing that changed.
    EXPECT_EQ(row["summary"].get<std::string>().find(before), std::string::npos);
  }
}

TEST(ReaderAppMessages, RepeatedDeliveryOfTheSameMessageChangesNothing) {
  Fixture f;
  auto& app = f.make();
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  app.handle_record("new", message(-1001, 6, "GOLD close half"));
  const auto feed_before = f.feed().size();
  // The text of the change log is kept to show that a repeated delivery appends nothing, not even
  // an entry with equal content.
  const auto state_before = read_text(app.state().log().log_path());
  app.handle_record("new", message(-1001, 6, "GOLD close half"));  // replayed update
  EXPECT_EQ(f.feed().size(), feed_before);
  EXPECT_EQ(f.store->read_history(-1001).size(), 2u);
  // Feed, history, change log and journal are checked one by one, because each is written
  // separately and could repeat the message alone.
  EXPECT_EQ(read_text(app.state().log().log_path()), state_before);
  EXPECT_EQ(read_lines(f.bridge() / "signals.ryx").size(), feed_before);
  // The manual test channel reuses its ids on purpose and is read again.
  app.handle_record("new", message(0, 9, "hello"));
  app.handle_record("new", message(0, 9, "hello"));
  // Channel 0 reads the same id twice and publishes both, so the feed grows by two.
  EXPECT_EQ(f.feed().size(), feed_before + 2);
}

// A folder as the earlier version left it: engine_state.json written whole,
// no change log. It loads as the whole state and the reader goes on from it:
// a replayed message is not read again, a reply finds its signal, and the
// journal numbers go on without a gap.
TEST(ReaderAppState, AFolderOfTheEarlierVersionLoadsAndContinues) {
  Fixture f;
  {
    // A bare engine reads the signal and its state is written by hand, together with the last
    // journal number 41. Both files must exist before make().
    ThreadEngine earlier;
    earlier.on_message(Post{.ch = -1001, .chn = "Gold Signals", .mid = 5, .ts = 1'767'225'000,
                            .text = "GOLD BUY 2350 SL 2340 TP 2360"});
    write_text(f.dir / "home" / "engine_state.json", earlier.to_json());
    write_text(f.dir / "home" / "journal.seq", "41");
  }
  auto& app = f.make();
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));  // delivered again
  // The signal is known from the snapshot alone, so its second delivery gives no event.
  EXPECT_TRUE(f.feed().empty());
  json reply = message(-1001, 6, "close half");
  // The reply names no symbol. It can become a PARTIAL only by finding message 5 in the loaded
  // state, and its sig is built from that channel and message.
  reply["reply"] = 5;
  app.handle_record("new", reply);
  ASSERT_EQ(f.feed().size(), 1u);
  EXPECT_EQ(f.feed().back()["kind"], "PARTIAL");
  EXPECT_EQ(f.feed().back()["sig"], "-1001:5");
  EXPECT_EQ(f.feed().back()["seq"], 42);
  // A clean stop leaves the whole state in engine_state.json again.
  const auto logged = app.state().read().channels;  // snapshot and change log
  app.save_engine();
  ThreadEngine reread;
  reread.load_json(read_text(f.store->engine_path()));
  EXPECT_TRUE(reread.channels() == logged);
  // Message 5 comes from the old snapshot and message 6 from this run.
  EXPECT_EQ(reread.channels().at(-1001).msgs.size(), 2u);
}

TEST(ReaderAppMessages, WithoutCommonFolderFeedRowsHaveSeqZeroAndNoError) {
  Fixture f(/*with_common=*/false);
  auto& app = f.make();
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  ASSERT_EQ(f.feed().size(), 1u);
  // Number 0 marks an event that is in no journal. A missing folder is a normal state here, so the
  // log shows the event and no error.
  EXPECT_EQ(f.feed().back()["seq"], 0);
  EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos);
  EXPECT_NE(f.log_text().find("INFO ryx: OPEN"), std::string::npos);
}

TEST(ReaderAppMessages, UnwritableJournalLogsOnceAndStillFeeds) {
  Fixture f;
  auto& app = f.make();
  fs::create_directories(f.bridge() / "signals.ryx");  // a folder where the journal should be
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  ASSERT_EQ(f.feed().size(), 1u);
  EXPECT_EQ(f.feed().back()["seq"], 0);
  EXPECT_NE(f.log_text().find("ERROR ryx: cannot write the journal: "), std::string::npos);
  // The failed journal write does not stop the engine's state from being saved, so a repeat of the
  // message is still recognised later.
  EXPECT_TRUE(app.state().read().channels.at(-1001).msgs.contains(5));
  EXPECT_EQ(app.journal_tally().written, 0);
  // The failed event is counted, which lets the service tell the user that trades do not reach the
  // terminal.
  EXPECT_EQ(app.journal_tally().failed, 1);
  EXPECT_EQ(app.journal_tally().journal, f.bridge() / "signals.ryx");
  EXPECT_NE(app.bridge_error().find("do not reach the terminal"), std::string::npos) << app.bridge_error();
  // Once the journal can be written again, the error is gone.
  fs::remove(f.bridge() / "signals.ryx");
  app.handle_record("new", message(-1001, 6, "EURUSD SELL 1.1 SL 1.2 TP 1.0"));
  EXPECT_EQ(f.feed().back()["seq"], 1);  // the journal could not be opened: no number was counted
  EXPECT_EQ(app.bridge_error(), "");
  EXPECT_EQ(app.journal_tally().written, 1);
}

TEST(ReaderAppMessages, AHistoryThatCannotBeWrittenStopsNoSignal) {
  Fixture f;
  auto& app = f.make();
  // The history is written separately from the trade path: its failure is logged with the channel,
  // and the signal still gets number 1 and its journal line.
  fs::create_directories(f.store->history_path(-1001));  // a folder where the history file should be
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  ASSERT_EQ(f.feed().size(), 1u);
  EXPECT_EQ(f.feed().back()["seq"], 1);
  EXPECT_EQ(read_lines(f.bridge() / "signals.ryx").size(), 1u);
  EXPECT_NE(f.log_text().find("ERROR ryx: cannot write the history of channel -1001: "), std::string::npos)
      << f.log_text();
}

TEST(ReaderAppMessages, ASequenceFileThatCannotBeSavedIsReportedAsSuch) {
  Fixture f;
  auto& app = f.make();
  // The new number is first written to journal.tmp. A folder with content in its place makes that
  // fail, while the journal itself stays writable.
  fs::create_directories(f.dir / "home" / "journal.tmp" / "x");  // the state file cannot be replaced
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  app.handle_record("new", message(-1001, 6, "EURUSD SELL 1.1 SL 1.2 TP 1.0"));
  ASSERT_EQ(f.feed().size(), 2u);
  // The feed shows the numbers that the lines in the journal carry.
  const auto lines = read_lines(f.bridge() / "signals.ryx");
  ASSERT_EQ(lines.size(), 2u);
  // The numbering goes on in memory, so the second event gets 2 although the first number could
  // not be saved.
  EXPECT_EQ(f.feed()[0]["seq"], 1);
  EXPECT_EQ(f.feed()[1]["seq"], 2);
  EXPECT_EQ(lines[1].at("seq"), "2");
  const std::string log = f.log_text();
  EXPECT_NE(log.find("ERROR ryx: cannot save the sequence number in " + (f.dir / "home" / "journal.seq").string()),
            std::string::npos)
      << log;
  // The error names the file that failed. The events did reach the journal, so the log must not
  // blame it and bridge_error() stays empty.
  EXPECT_EQ(log.find("cannot write the journal"), std::string::npos) << log;
  EXPECT_EQ(app.bridge_error(), "");
  EXPECT_EQ(app.journal_tally().written, 2);
}

TEST(ReaderAppBridge, SaysWhyEventsMissTheTerminalUntilTheFolderIsThere) {
  Fixture f(/*with_common=*/false);
  auto& app = f.make();
  const std::string missing = (f.dir / "missing").string();
  EXPECT_NE(app.bridge_error().find("the Common folder " + missing + " (setting common_dir) does not exist"),
            std::string::npos)
      << app.bridge_error();
  EXPECT_NE(app.bridge_error().find("--common <folder>"), std::string::npos);
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  // A message and two heartbeats each give the service a reason to look for the folder, yet the
  // warning is written once.
  app.write_heartbeat();
  app.write_heartbeat();
  // One warning, however often the folder is looked for.
  std::size_t warnings = 0;
  const std::string log = f.log_text();
  for (const auto& line : split_lines(log))
    warnings += line.find("WARNING ryx: the Common folder") != std::string_view::npos;
  EXPECT_EQ(warnings, 1u) << f.log_text();

  fs::create_directories(missing);  // the terminal is installed
  // The heartbeat is what notices the new folder. It opens the journal there and clears the error
  // without a restart.
  app.write_heartbeat();
  EXPECT_EQ(app.journal_path(), fs::path(missing) / "RYX" / "signals.ryx");
  EXPECT_EQ(app.bridge_error(), "");
  EXPECT_NE(f.log_text().find("INFO ryx: trade events go to the journal " + missing + "/RYX/signals.ryx"),
            std::string::npos)
      << f.log_text();
}

TEST(ReaderAppMessages, AnUnwritableBridgeFolderIsLikeNone) {
  Fixture f;
  // With lock_bridge set, the service needs its lock file before it uses the bridge. Since a
  // folder blocks that file, the service runs on without a journal and numbers its events 0.
  fs::create_directories(f.bridge() / "signals.lock");  // the lock file cannot be made
  ReaderAppOptions options = f.options();
  options.lock_bridge = true;
  f.app = std::make_unique<ReaderApp>(*f.store, options);
  ReaderApp& app = *f.app;
  EXPECT_EQ(app.journal_path(), std::nullopt);
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  ASSERT_EQ(f.feed().size(), 1u);
  EXPECT_EQ(f.feed().back()["seq"], 0);
}

TEST(ReaderAppHeartbeat, NothingWithoutABridgeFolder) {
  Fixture f(false);
  auto& app = f.make();
  app.write_heartbeat();
  // The heartbeat must not create the configured folder, because a folder made by the reader would
  // look like an installed terminal.
  EXPECT_FALSE(fs::exists(f.dir / "missing"));
  EXPECT_TRUE(app.ea_status().empty());
  EXPECT_TRUE(app.ea_results().empty());
}

TEST(ReaderAppFeed, KeepsTheLast400RowsNumberedOnward) {
  Fixture f(false);
  auto& app = f.make();
  // One row more than the feed holds. Row 1 is dropped, and the numbers of the others stay as they
  // were: 2 to 401.
  for (int i = 0; i < 401; ++i) app.manual_signal("hello " + std::to_string(i));
  EXPECT_EQ(app.feed_after(0).n, 401);
  ASSERT_EQ(f.feed().size(), 400u);
  EXPECT_EQ(f.feed().front()["n"], 2);
  EXPECT_EQ(f.feed().back()["n"], 401);
}

TEST(ReaderAppFeed, PagesAfterARowNumber) {
  Fixture f(false);
  auto& app = f.make();
  // After 450 signals, rows 51 to 450 are still kept.
  for (int i = 0; i < 450; ++i) app.manual_signal("hello " + std::to_string(i));
  struct Case {
    std::int64_t after;
    std::size_t max;
    std::size_t rows;
    std::int64_t first;  // n of the first row answered
  };
  // A page holds the newest rows after the given number, up to max. From 0 with max 200 these are
  // 251 to 450, so the client skips the older ones and does not page through them. A number beyond
  // the end gives no rows. With the smallest 64-bit number, a plain 450 - after would overflow.
  const Case cases[] = {
      {.after = 0, .max = 200, .rows = 200, .first = 251},
      {.after = 440, .max = 200, .rows = 10, .first = 441},
      {.after = 450, .max = 200, .rows = 0, .first = 0},
      {.after = 900, .max = 200, .rows = 0, .first = 0},  // a client from before a restart
      {.after = 0, .max = 1000, .rows = 400, .first = 51},
      {.after = -5, .max = 3, .rows = 3, .first = 448},
      {.after = std::numeric_limits<std::int64_t>::min(), .max = 1, .rows = 1, .first = 450},
  };
  for (const auto& c : cases) {
    const FeedPage page = app.feed_after(c.after, c.max);
    // The newest number is reported even on an empty page, so a client with a number from an
    // earlier run can notice and start again.
    EXPECT_EQ(page.n, 450) << c.after;
    ASSERT_EQ(page.rows.size(), c.rows) << c.after;
    // An empty page has no first or last row to look at.
    if (c.rows == 0) continue;
    EXPECT_EQ(page.rows.front()["n"], c.first) << c.after;
    EXPECT_EQ(page.rows.back()["n"], 450) << c.after;
  }
}

TEST(ReaderAppTelegram, LoginByCodeAndDialogsThroughTheService) {
  Fixture f;
  f.store->settings.api_id = 12345;
  f.store->settings.api_hash = "0123456789abcdef";
  // The first channel does not say whether it is enabled, which counts as yes. The account below
  // also has a third chat that is not in the settings.
  f.store->settings.channels = json::parse(R"([{"id": -1001, "name": "Gold"}, {"id": -1002, "enabled": false}])");
  f.clients->account->dialogs = {{-1001, "Gold", "gold", "channel"}, {-1002, "Oil", "", "channel"},
                                 {-1003, "Chat", "", "group"}};
  auto& app = f.make();
  // The connection loop keeps running in the background; the login steps below need it.
  asio::co_spawn(f.io, app.connection_loop(), asio::detached);
  ASSERT_TRUE(f.run_until([&] { return app.telegram_status() == "need_login"; })) << app.telegram_status();
  // Starts one login step on the event loop, waits for its end and throws its error again here, so
  // that EXPECT_THROW can be used on a coroutine.
  auto run = [&](asio::awaitable<std::string> step) {
    std::string status;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(f.io, std::move(step), [&](std::exception_ptr e, std::string s) {
      error = e;
      status = std::move(s);
      done = true;
    });
    EXPECT_TRUE(f.run_until([&] { return done; }));
    if (error) std::rethrow_exception(error);
    return status;
  };
  EXPECT_EQ(run(app.login_phone(" +4915112345678 ")), "code_wait");
  // A wrong code is reported by an exception and leaves the login open: the right code works on
  // the next try.
  EXPECT_THROW(run(app.login_code("99999")), TelegramError);
  EXPECT_EQ(run(app.login_code("12345")), "online");
  const ReaderStatus status = app.status();
  EXPECT_EQ(status.status, "online");
  EXPECT_EQ(status.me, "Desk (@desk)");
  EXPECT_EQ(status.common, f.common.string());
  EXPECT_TRUE(status.own_api);

  json rows;
  bool done = false;
  asio::co_spawn(f.io, app.dialogs(), [&](std::exception_ptr e, json r) {
    EXPECT_FALSE(e);
    rows = std::move(r);
    done = true;
  });
  ASSERT_TRUE(f.run_until([&] { return done; }));
  // The list follows the account's order, not that of the settings, and takes the tick from the
  // settings. A chat that is missing there appears as not enabled. The comparison as text also
  // fixes the order of the keys.
  EXPECT_EQ(dump_line(rows),
            R"([{"id": -1001, "title": "Gold", "username": "gold", "kind": "channel", "enabled": true}, )"
            R"({"id": -1002, "title": "Oil", "username": "", "kind": "channel", "enabled": false}, )"
            R"({"id": -1003, "title": "Chat", "username": "", "kind": "group", "enabled": false}])");
}

TEST(ReaderAppStatus, DemoModeShowsNoCommonFolderOfItsOwn) {
  Fixture f;
  ReaderAppOptions options = f.options();
  options.demo = true;
  f.app = std::make_unique<ReaderApp>(*f.store, options);
  // Moved after the app was made, so the uptime counts from the building of the service: 42 s.
  f.clock->advance(42);
  const ReaderStatus status = f.app->status();
  EXPECT_TRUE(status.demo);
  EXPECT_EQ(status.common, "");
  EXPECT_EQ(status.uptime, 42);
  // The setting itself is still reported in demo mode, although the folder in use is not.
  EXPECT_EQ(status.common_dir, f.common.string());
}

TEST(ReaderAppManual, IdFromTenthsAndEventsWithoutFeedKeys) {
  Fixture f(false);
  auto& app = f.make();
  const json events = app.manual_signal("GOLD BUY 2350 SL 2340 TP 2360");
  ASSERT_EQ(events.size(), 1u);
  // The clock gives 17672256003 whole tenths of a second, and the id is the last six digits,
  // 256003.
  EXPECT_EQ(events[0]["mid"], 256003);
  EXPECT_EQ(events[0]["ch"], 0);
  EXPECT_EQ(events[0]["chn"], "Manual test");
  // The keys seq, n and rts belong to the feed and are added to its rows, not to the events
  // returned to the caller.
  EXPECT_FALSE(events[0].contains("seq") || events[0].contains("n") || events[0].contains("rts"));
  EXPECT_TRUE(f.feed().back().contains("seq"));
  EXPECT_FALSE(fs::exists(f.store->history_path(0)));
}

TEST(ReaderAppChannels, NamesAndChoice) {
  Fixture f;
  f.store->settings.api_id = 12345;
  f.store->settings.api_hash = "0123456789abcdef";
  // The account counts as logged in already, so the loop goes online by itself. The chats are
  // opened on the client, which is why the test waits for that first.
  f.clients->account->authorized = true;
  auto& app = f.make();
  asio::co_spawn(f.io, app.connection_loop(), asio::detached);
  ASSERT_TRUE(f.run_until([&] { return app.telegram_status() == "online"; })) << app.telegram_status();
  // The list mixes the forms a channel may have: an id as number or as text, a flag that is not a
  // boolean, and an entry with an id alone, which counts as enabled.
  app.set_channels(json::parse(R"([{"id": 0, "name": "zero"}, {"id": -1001, "name": "A|B", "enabled": 1},
                                   {"id": "-1002", "name": "off", "enabled": ""}, {"id": -1003}])"));
  // Channel 0 is the manual test channel and keeps that name even if the list gives it another. A
  // channel that is not in the list is shown by its id.
  EXPECT_EQ(app.channel_name(0), "Manual test");
  EXPECT_EQ(app.channel_name(-1001), "A|B");
  EXPECT_EQ(app.channel_name(-1003), "");
  EXPECT_EQ(app.channel_name(-1001000000009), "-1001000000009");
  const auto list = f.store->settings.channel_list();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_FALSE(list[2].enabled);
  EXPECT_EQ(list[2].id, -1002);
  // The channel that is switched off stays in the settings but is not opened at Telegram.
  EXPECT_EQ(f.clients->made.back()->open_chats, (std::set<std::int64_t>{0, -1001, -1003}));
  const auto saved = json::parse(read_text(f.store->settings_path()));
  EXPECT_EQ(saved["channels"].size(), 4u);
  // An entry without an id, an id that is a number only in part, and a value that is no list are
  // all refused. The check has to come before the change, since the four channels from above must
  // still be there.
  for (const char* bad : {R"([{"name": "no id"}])", R"([{"id": "12abc"}])", R"({"id": 1})", "null"}) {
    EXPECT_THROW(app.set_channels(json::parse(bad)), std::exception) << bad;
    EXPECT_EQ(f.store->settings.channel_list().size(), 4u);  // nothing changed
  }
}

TEST(ReaderAppHeartbeat, WritesTheKeysAndCutsNames) {
  Fixture f;
  auto& app = f.make();
  json channels = json::array();
  channels.push_back({{"id", -1}, {"name", "A|B"}, {"enabled", true}});
  channels.push_back({{"id", -2}, {"name", "off"}, {"enabled", false}});
  // Thirty names of 40 characters, each starting with a letter of two bytes, so that a cut by
  // bytes would give another length than a cut by characters.
  for (int i = 0; i < 30; ++i) channels.push_back({{"id", -10 - i}, {"name", "\xC3\xA9" + std::string(39, 'x')}});
  app.set_channels(channels);
  app.write_heartbeat();
  const Fields kv = read_kv(f.bridge() / "reader.ryx");
  EXPECT_EQ(kv.at("v"), "1");
  EXPECT_EQ(kv.at("app"), "RYX Reader");
  EXPECT_EQ(kv.at("version"), "1.0.0");
  EXPECT_EQ(kv.at("time"), "1767225600");
  EXPECT_EQ(kv.at("seq"), "0");
  // The A|B channel and the thirty others are counted; the one switched off is not.
  EXPECT_EQ(kv.at("channels"), "31");
  // Joined, the names would have 3 + 30 * 41 = 1233 characters, so the limit of 900 applies.
  EXPECT_EQ(utf8_to_u32(kv.at("names")).size(), 900u);  // characters, not bytes
  // The bar separates the names in the list, so a bar inside a name is replaced by a slash.
  EXPECT_EQ(kv.at("names").rfind("A/B|\xC3\xA9xxx", 0), 0u);
  EXPECT_EQ(kv.at("os"), "Linux");
  EXPECT_TRUE(kv.contains("status"));
  EXPECT_TRUE(kv.contains("account"));
}

TEST(ReaderAppHeartbeat, FollowsABridgeFolderThatChanges) {
  Fixture f;
  auto& app = f.make();
  app.handle_record("new", message(-1001, 5, "GOLD BUY 2350 SL 2340 TP 2360"));
  const fs::path other = f.dir / "common2";
  fs::create_directories(other);
  // Set directly in the settings, without telling the service. Messages go on to the old journal
  // until the next heartbeat looks at the folder again.
  f.store->settings.common_dir = other.string();
  app.handle_record("new", message(-1001, 6, "hello there"));  // still the old journal
  EXPECT_EQ(read_lines(f.bridge() / "signals.ryx").size(), 2u);
  app.write_heartbeat();
  EXPECT_EQ(app.journal_path(), other / "RYX" / "signals.ryx");
  app.handle_record("new", message(-1001, 7, "hello again"));
  const auto lines = read_lines(other / "RYX" / "signals.ryx");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("seq"), "3");  // numbering goes on from journal.seq
}

TEST(ReaderAppExpert, StatusInNameOrderAndResultsMergedByTime) {
  Fixture f;
  // The files written below get the real time of the system, and the ages are measured against the
  // service's clock, so the clock has to show real time too.
  f.clock->set(static_cast<double>(std::time(nullptr)));
  auto& app = f.make();
  const auto ea = f.bridge() / "ea";
  write_text(ea / "100.ryx", "login=100\nstatus=ok\n");
  write_text(ea / "20.ryx", "login=20\nage=5\n");
  write_text(ea / "30.ryx", "");
  write_text(ea / "1.res", "t=5\tseq=1\taccount=x\nt=9\tseq=2\n");
  write_text(ea / "2.res", "t=7\tseq=3\nt=8\tseq=4\n");
  const json status = app.ea_status();
  // Names are sorted as text, which puts 100 before 20, and the empty status file is left out.
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["file"], "100.ryx");
  EXPECT_EQ(status[1]["file"], "20.ryx");
  EXPECT_TRUE(status[1]["age"].is_number_integer());
  EXPECT_LT(status[1]["age"].get<std::int64_t>(), 9999);  // the file's own age key is replaced
  // The lines of both files are merged by t into 5, 7, 8, 9. The limit keeps the newest two, with
  // the older one first.
  const json results = app.ea_results(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["t"], "8");
  // The account comes from the name of the file the line was in: t=8 stands in 2.res and t=9 in
  // 1.res.
  EXPECT_EQ(results[0]["account"], "2");
  EXPECT_EQ(results[1]["t"], "9");
  EXPECT_EQ(results[1]["account"], "1");
}

// The state keeps its view of the folders for a short while: what changes on
// disk shows once that has passed, a changed setting at once, and the
// experts' ages keep counting in between.
TEST(ReaderAppState, FolderViewIsKeptBrieflyAndFollowsTheSetting) {
  Fixture f;
  f.clock->set(static_cast<double>(std::time(nullptr)));
  auto& app = f.make();
  const auto ea = f.bridge() / "ea";
  write_text(ea / "1.ryx", "login=1\n");
  ReaderStatus first = app.status();
  ASSERT_EQ(first.eas.size(), 1u);
  // Kept to compare with later, when the clock has moved on.
  const std::int64_t age = first.eas[0]["age"].get<std::int64_t>();
  EXPECT_EQ(first.common, f.common.string());

  write_text(ea / "2.ryx", "login=2\n");
  f.clock->set(f.clock->now() + 0.5);
  // The second file is on disk already but does not show yet, because half a second is within the
  // time the view is kept.
  EXPECT_EQ(app.status().eas.size(), 1u);  // within the bound the kept view answers

  f.clock->set(f.clock->now() + STATE_LOOKUP_SECONDS + 2);
  ReaderStatus later = app.status();
  ASSERT_EQ(later.eas.size(), 2u);
  EXPECT_EQ(later.eas[1]["file"], "2.ryx");
  // The clock has moved by more than two seconds while the file was not touched, so its age must
  // have grown by at least one whole second.
  EXPECT_GE(later.eas[0]["age"].get<std::int64_t>(), age + 1);

  // Without this rule, a clock set back would keep the old view until time had caught up again,
  // here for about a minute.
  f.clock->set(f.clock->now() - 60);  // a clock set back looks again
  fs::remove(ea / "1.ryx");
  EXPECT_EQ(app.status().eas.size(), 1u);

  const fs::path other = f.dir / "common2";
  fs::create_directories(other);
  // The clock does not move between the last look and this change, so the new folder shows because
  // the setting differs, not because the view grew old. It has no expert files yet.
  app.change_settings([&](Settings& s) { s.common_dir = other.string(); });
  ReaderStatus moved = app.status();
  EXPECT_EQ(moved.common, other.string());
  EXPECT_TRUE(moved.eas.empty());
}

}  // namespace
}  // namespace ryx
