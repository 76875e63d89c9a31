#include "threads/state_log.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "threads/records.h"
#include "util/files.h"

namespace ryx {
namespace {

using test::open_thread;
using test::signal_record;

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// A change that records message `mid` of channel -1001 with its own thread.
StateChange signal_change(std::int64_t mid) {
  StateChange c;
  c.ch = -1001;
  const std::string key = thread_key(-1001, mid);
  c.msgs.emplace_back(mid, signal_record(key, mid));
  c.threads.push_back(open_thread(key, mid, mid));
  c.order_push = {key};
  return c;
}

StateInput input(std::int64_t mid) {
  StateInput in;
  in.op = "new";
  in.record = {{"ch", -1001}, {"mid", mid}, {"text", "XAUUSD BUY"}};
  in.seq = mid * 10;
  in.hist = mid * 100;
  in.ids = {"n:-1001:" + std::to_string(mid)};
  return in;
}

// What the changes of messages 1..n make of an empty state.
ChannelStates expected(std::int64_t n) {
  ChannelStates s;
  for (std::int64_t mid = 1; mid <= n; ++mid) apply_change(s, signal_change(mid));
  return s;
}

void handle(StateLog& log, std::int64_t mid) {
  const auto b = log.begin(input(mid));
  const StateChange change = signal_change(mid);
  log.commit(b, &change);
}

TEST(StateLog, ChangesSurviveARestartAndACutLastLineIsIgnored) {
  TempDir dir;
  {
    StateLog log(dir / "engine_state.json");
    log.start(log.load());
    for (int mid = 1; mid <= 3; ++mid) handle(log, mid);
    append_file(log.log_path(), R"({"b": 4, "in": {"op": "new", "rec": {"ch": -10)");  // the kill came mid-line
  }
  StateLog log(dir / "engine_state.json");
  LoadedState loaded = log.load();
  EXPECT_TRUE(loaded.channels == expected(3));
  EXPECT_EQ(loaded.batch, 3);
  EXPECT_FALSE(loaded.pending.has_value());
  EXPECT_EQ(loaded.ids.back(), "n:-1001:3");
  // Writing goes on after the last complete line.
  log.start(loaded);
  handle(log, 4);
  EXPECT_TRUE(StateLog(dir / "engine_state.json").load().channels == expected(4));
}

TEST(StateLog, AnInputWithoutItsChangeIsPendingWithWhatItNeeds) {
  TempDir dir;
  {
    StateLog log(dir / "engine_state.json");
    log.start(log.load());
    handle(log, 1);
    StateInput edit = input(2);
    edit.op = "edit";
    edit.ets = 777;
    log.begin(edit);  // killed before its change
  }
  const LoadedState loaded = StateLog(dir / "engine_state.json").load();
  ASSERT_TRUE(loaded.pending.has_value());
  EXPECT_EQ(loaded.pending->batch, 2);
  EXPECT_EQ(loaded.pending->op, "edit");
  EXPECT_EQ(loaded.pending->ets, 777);
  EXPECT_EQ(loaded.pending->seq, 20);
  EXPECT_EQ(loaded.pending->hist, 200);
  EXPECT_EQ(loaded.pending->record["mid"], 2);
  EXPECT_TRUE(loaded.channels == expected(1));
}

TEST(StateLog, CompactionFoldsTheLogIntoTheSnapshot) {
  TempDir dir;
  {
    StateLog log(dir / "engine_state.json", /*compact_bytes=*/2000);
    log.start(log.load());
    // Messages are handled while a compaction runs; every tenth waits for
    // it, so that a later one starts however slowly the first ran.
    for (int mid = 1; mid <= 40; ++mid) {
      handle(log, mid);
      if (mid % 10 == 0) log.wait_compaction();
    }
    EXPECT_GE(log.compactions(), 1);
    EXPECT_FALSE(fs::exists(log.old_log_path()));
  }
  // The snapshot alone holds a prefix; with the log it is the whole state.
  const auto snapshot = state_from_json(read_text(dir / "engine_state.json"));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_GT(snapshot->at(-1001).msgs.size(), 10u);
  EXPECT_TRUE(StateLog(dir / "engine_state.json").load().channels == expected(40));
}

TEST(StateLog, ASnapshotOfAnEarlierVersionIsTheWholeState) {
  TempDir dir;
  const std::string earlier = state_to_json(expected(2));
  test::write_text(dir / "engine_state.json", earlier);
  // A change log beside it that does not continue it (from another folder).
  test::write_text(dir / "engine_changes.log", R"({"b": 1, "change": {"ch": -5}})" "\n");
  StateLog log(dir / "engine_state.json");
  LoadedState loaded = log.load();
  EXPECT_TRUE(loaded.channels == expected(2));
  EXPECT_FALSE(loaded.notes.empty());
  log.start(loaded);
  handle(log, 3);
  EXPECT_TRUE(StateLog(dir / "engine_state.json").load().channels == expected(3));
  // A clean stop leaves the snapshot complete and no log.
  log.save_snapshot(state_to_json(expected(3)), {});
  EXPECT_FALSE(fs::exists(log.log_path()));
  EXPECT_TRUE(state_from_json(read_text(dir / "engine_state.json")) == expected(3));
  EXPECT_TRUE(StateLog(dir / "engine_state.json").load().channels == expected(3));
}

TEST(StateLog, NumbersOutOfRangeInTheLogOrTheManifestAreNotedNotFatal) {
  TempDir dir;
  {
    StateLog log(dir / "engine_state.json");
    log.start(log.load());
    handle(log, 1);
  }
  append_file(dir / "engine_changes.log",
              R"({"b": 2, "in": {"op": "new", "rec": {}, "seq": 1e300}})" "\n"
              R"({"b": 3, "change": {"ch": 1e300}})" "\n");
  LoadedState loaded = StateLog(dir / "engine_state.json").load();
  EXPECT_TRUE(loaded.channels == expected(1));
  EXPECT_EQ(loaded.notes.size(), 2u);
  EXPECT_FALSE(loaded.pending.has_value());

  // A manifest whose entry has other types names no snapshot: the one on disk is the whole state.
  test::write_text(dir / "engine_state.json", state_to_json(expected(2)));
  test::write_text(dir / "engine_changes.json",
                   R"({"snapshots": [{"size": "12", "hash": 5, "batch": 1e300}, {"size": 1e300}], "ids": []})");
  loaded = StateLog(dir / "engine_state.json").load();
  EXPECT_TRUE(loaded.channels == expected(2));
}

}  // namespace
}  // namespace ryx
