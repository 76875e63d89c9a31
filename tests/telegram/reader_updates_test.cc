// Dialogs, live updates, catch-up and history of TelegramReader over the
// libtdjson test double.

#include "tdlib_fixture.h"

namespace ryx::test {
namespace {

// GOLD is the chat that the message tests watch. OTHER stands for a chat whose messages must be
// left out until a test watches it.
constexpr std::int64_t GOLD = -1001000000001;
constexpr std::int64_t OTHER = -1001000000009;

using Updates = ReaderFixture;

// Puts a message into the update form in which the library announces it.
json new_message(const json& message) { return {{"@type", "updateNewMessage"}, {"message", message}}; }

// Maps the library's chat kinds to the reader's four: supergroups and basic groups both become
// "group", and a private chat with a person becomes "chat". A missing user name becomes an empty
// string. Archived chats are listed, while a channel the account is banned from is not, which
// leaves six of the seven.
TEST_F(Updates, DialogKinds) {
  json s = base_scenario();
  s["chats"] = json::array({
      {{"id", GOLD}, {"title", "Gold"}, {"kind", "channel"}, {"username", "gold"}},
      {{"id", -1001000000002}, {"title", "Traders"}, {"kind", "supergroup"}},
      {{"id", -4001}, {"title", "Old group"}, {"kind", "basic_group"}},
      {{"id", 777}, {"title", "Signal Bot"}, {"kind", "bot"}, {"username", "sigbot"}},
      {{"id", 778}, {"title", "Anna"}, {"kind", "user"}},
      {{"id", -1001000000003}, {"title", "Removed"}, {"kind", "banned_channel"}},
      {{"id", -1001000000004}, {"title", "Archived"}, {"kind", "channel"}, {"archived", true}},
  });
  scenario(s);
  login_and_watch({});
  const auto all = run(reader->dialogs());
  ASSERT_EQ(all.size(), 6u);
  struct Row { std::int64_t id; const char* title; const char* username; const char* kind; };
  const Row expected[] = {{GOLD, "Gold", "gold", "channel"},
                          {-1001000000002, "Traders", "", "group"},
                          {-4001, "Old group", "", "group"},
                          {777, "Signal Bot", "sigbot", "bot"},
                          {778, "Anna", "", "chat"},
                          {-1001000000004, "Archived", "", "channel"}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, expected[i].id);
    EXPECT_EQ(all[i].title, expected[i].title);
    EXPECT_EQ(all[i].username, expected[i].username);
    EXPECT_EQ(all[i].kind, expected[i].kind);
  }
  // Left-out dialogs count towards the limit.
  EXPECT_EQ(run(reader->dialogs(2)).size(), 2u);
  // The sixth chat in order is the banned one. It uses up a place without being returned, so a
  // limit of 6 gives 5.
  EXPECT_EQ(run(reader->dialogs(6)).size(), 5u);
}

// Follows a stream of updates from the library to the records given to the handler. Eight of the
// nine updates before the first wait are not all meant to show: only three new messages, one edit
// and one permanent deletion in the watched chat make a record, five in total.
TEST_F(Updates, LiveMessagesOfWatchedChannelsBecomeRecords) {
  json s = base_scenario();
  // The edited message as the library holds it after the edit.
  s["history"] = {{std::to_string(GOLD),
                   {{"messages", json::array({tdlib_message(GOLD, 12, 1750000100, text_content("XAUUSD buy 2300 SL 2290"),
                                                            nullptr, 1750000160)})}}}};
  scenario(s);
  login_and_watch({{GOLD, "Gold"}});

  push(new_message(tdlib_message(OTHER, 5, 1750000000, text_content("not watched"))));
  push(new_message(tdlib_message(GOLD, 10, 1750000001, text_content("XAUUSD buy 2300"))));
  // A photo without a caption gives empty text with the media flag set. The captioned photo after
  // it has its text and the flag unset, so the flag marks posts whose content cannot be read as
  // text.
  push(new_message(tdlib_message(GOLD, 11, 1750000002, photo_content(""))));
  // The library's message ids are the post numbers shifted left by 20 bits. Records carry the
  // plain number, so the reply to 10 << 20 is stored as 10.
  push(new_message(tdlib_message(GOLD, 12, 1750000003, photo_content("chart"),
                                 {{"@type", "messageReplyToMessage"}, {"chat_id", GOLD}, {"message_id", 10 << 20}})));
  // A content update makes no record of its own. The edit notice that follows does, and its text
  // is the one held in the history set up above, not the "x" sent here.
  push({{"@type", "updateMessageContent"}, {"chat_id", GOLD}, {"message_id", 12 << 20}, {"new_content", text_content("x")}});
  push({{"@type", "updateMessageEdited"}, {"chat_id", GOLD}, {"message_id", 12 << 20}, {"edit_date", 1750000160}});
  // Two posts deleted in one update stay together in one record, with both numbers in its list.
  push({{"@type", "updateDeleteMessages"}, {"chat_id", GOLD}, {"message_ids", {10 << 20, 11 << 20}},
        {"is_permanent", true}, {"from_cache", false}});
  // This only says that the library dropped the message from its cache. Recording it would report
  // a deletion that never took place in the channel.
  push({{"@type", "updateDeleteMessages"}, {"chat_id", GOLD}, {"message_ids", {12 << 20}},
        {"is_permanent", false}, {"from_cache", true}});
  push({{"@type", "updateDeleteMessages"}, {"chat_id", OTHER}, {"message_ids", {5 << 20}},
        {"is_permanent", true}, {"from_cache", false}});
  ASSERT_TRUE(run_until([&] { return records.size() >= 5; }));
  // Waiting for five records alone would miss a sixth that arrives late, so the test pauses before
  // it checks the exact count.
  settle(100);
  ASSERT_EQ(records.size(), 5u);

  EXPECT_EQ(records[0].first, "new");
  // Compares the whole line, which also pins the names and the order of the fields.
  EXPECT_EQ(dump_line(records[0].second),
            R"({"ch": -1001000000001, "chn": "Gold", "mid": 10, "ts": 1750000001, "ets": 0, "reply": 0, )"
            R"("text": "XAUUSD buy 2300", "media": false})");
  EXPECT_EQ(records[1].second["text"], "");
  EXPECT_EQ(records[1].second["media"], true);
  EXPECT_EQ(records[2].second["text"], "chart");
  EXPECT_EQ(records[2].second["media"], false);
  EXPECT_EQ(records[2].second["reply"], 10);
  EXPECT_EQ(records[3].first, "edit");
  EXPECT_EQ(records[3].second["mid"], 12);
  EXPECT_EQ(records[3].second["ets"], 1750000160);
  EXPECT_EQ(records[3].second["text"], "XAUUSD buy 2300 SL 2290");
  EXPECT_EQ(records[4].first, "delete");
  // The deletion update carries no time, so the record takes the clock's current time in whole
  // seconds.
  EXPECT_EQ(dump_line(records[4].second), R"({"ch": -1001000000001, "chn": "Gold", "mids": [10, 11], "ts": )" +
                                              std::to_string(static_cast<std::int64_t>(clock->now())) + "}");

  // Watching the other chat later passes its messages on, under the given name.
  reader->set_watch({{OTHER, "Other"}});
  push(new_message(tdlib_message(OTHER, 6, 1750000010, text_content("now watched"))));
  ASSERT_TRUE(run_until([&] { return records.size() == 6; }));
  EXPECT_EQ(records[5].second["chn"], "Other");
  // Watched channels are opened so that their posts arrive promptly.
  auto types = request_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "openChat"), types.end());
  // The new watch list replaces the old one. GOLD is no longer on it and its chat is closed.
  EXPECT_NE(std::find(types.begin(), types.end(), "closeChat"), types.end());
}

// The scripted form that end-to-end runs of the program use: the scan and the
// post happen by themselves.
TEST_F(Updates, ScriptedScanAndPost) {
  json s = base_scenario();
  s["qr_scan_after_ms"] = 100;
  s["events"] = json::array(
      {{{"when", "ready"}, {"delay_ms", 50}, {"update", new_message(tdlib_message(GOLD, 7, 1750000000, text_content("BUY")))}}});
  scenario(s);
  // The post arrives on its own shortly after the login, so the watch list has to be in place
  // before connecting.
  reader->set_watch({{GOLD, "Gold"}});
  ASSERT_TRUE(run(reader->connect()));
  run(reader->qr_start());
  ASSERT_TRUE(run_until([&] { return records.size() == 1; })) << reader->status();
  EXPECT_EQ(reader->status(), "online");
  EXPECT_EQ(records[0].second["text"], "BUY");
}

TEST_F(Updates, AFailingHandlerDoesNotStopLaterEvents) {
  scenario(base_scenario());
  login_and_watch({{GOLD, "Gold"}});
  // Replaces the fixture's handler with one that fails on the first message. The co_return makes
  // the lambda a coroutine, so the exception surfaces when the reader awaits it, as it would from
  // a real handler.
  reader->set_handler([this](std::string op, json record) -> asio::awaitable<void> {
    if (record["mid"] == 1) throw std::runtime_error("disk full");
    records.emplace_back(op, record);
    co_return;
  });
  push(new_message(tdlib_message(GOLD, 1, 1750000000, text_content("first"))));
  push(new_message(tdlib_message(GOLD, 2, 1750000001, text_content("second"))));
  // The failed message is neither stored nor tried again; the second arrives as usual.
  ASSERT_TRUE(run_until([&] { return records.size() == 1; }));
  EXPECT_EQ(records[0].second["mid"], 2);
}

TEST_F(Updates, RepeatedMessagesReachTheHandlerOnce) {
  json s = base_scenario();
  s["history"] = {{std::to_string(GOLD), {{"generate", {{"count", 20}, {"first_id", 1}}}}}};
  scenario(s);
  login_and_watch({{GOLD, "Gold"}});
  // A replayed update racing the catch-up, and the same update twice.
  push(new_message(tdlib_message(GOLD, 20, 1750000000, text_content("message 20"))));
  push(new_message(tdlib_message(GOLD, 20, 1750000000, text_content("message 20"))));
  ASSERT_TRUE(run_until([&] { return records.size() == 1; }));
  // Posts 19 and 20 are newer than 18, but 20 has already come in live. The catch-up must pass on
  // 19 alone, which makes two records in all.
  const auto report = run(reader->catch_up({{GOLD, 18}}));
  settle(50);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].second["mid"], 19);
  // The repeat is not counted as caught up; two of at most 30 is not the limit.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].passed, 1);
  EXPECT_FALSE(report[0].at_limit);
}

TEST_F(Updates, CatchUpPassesTheNewest30OldestFirst) {
  json s = base_scenario();
  s["history"] = {{std::to_string(GOLD), {{"generate", {{"count", 100}, {"first_id", 1}}}}},
                  {std::to_string(OTHER), {{"generate", {{"count", 10}, {"first_id", 1}}}}}};
  // Thirty posts take at least five pages of 7, so a short page must not be taken for the end of
  // the history.
  s["page_size"] = 7;  // the library answers short pages
  scenario(s);
  login_and_watch({{GOLD, "Gold"}});
  // After post 55 there are 45 newer ones, 56 to 100. The limit keeps the newest 30, which are 71
  // to 100, and drops 56 to 70. The other two chats are given a starting point but are not
  // watched, so they yield neither records nor a report.
  const auto report = run(reader->catch_up({{GOLD, 55}, {OTHER, 1}, {-1001000000004, 0}}));
  ASSERT_EQ(records.size(), 30u);
  // Only the watched channel is reported, at the limit.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].ch, GOLD);
  EXPECT_EQ(report[0].name, "Gold");
  EXPECT_EQ(report[0].passed, 30);
  EXPECT_TRUE(report[0].at_limit);
  // Records must arrive in the order of posting, although the selection is made from the newest
  // end.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(records[i].first, "new");
    EXPECT_EQ(records[i].second["mid"], 71 + i);
  }
}

TEST_F(Updates, CatchUpWaitsOutAFloodAndSkipsTheChannel) {
  json s = base_scenario();
  s["history"] = {{std::to_string(GOLD), {{"generate", {{"count", 10}}}}}};
  // The first history request is answered with an order to wait 90 seconds.
  s["flood"] = json::array({{{"request", "getChatHistory"}, {"call", 1}, {"seconds", 90}}});
  scenario(s);
  login_and_watch({{GOLD, "Gold"}});
  // Lets each sleep move the clock on by itself, so the wait passes at once and its length can
  // still be checked.
  clock->auto_advance = true;
  const double before = clock->now();
  EXPECT_TRUE(run(reader->catch_up({{GOLD, 5}})).empty());  // not caught up, so not reported
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(reader->flood_until(), before + 90);
  // One sleep of exactly the time asked for, and then the channel is given up for this run without
  // a second try.
  EXPECT_EQ(clock->sleeps, std::vector<double>({90}));
}

// Post n is dated 60 * (n - 1) seconds after the first. A start time of 50 * 60 seconds therefore
// falls exactly on post 51 and includes it, which leaves 350 of the 400 posts.
TEST_F(Updates, History350WithProgressAndPacing) {
  json s = base_scenario();
  s["history"] = {{std::to_string(GOLD), {{"generate", {{"count", 400}, {"first_id", 1}, {"first_date", 1700000000},
                                                         {"step", 60}}}}}};
  scenario(s);
  login_and_watch({{GOLD, "Gold"}});
  clock->auto_advance = true;
  std::vector<int> progress;
  // Messages 51..400 lie at or after the start time.
  const auto got = run(reader->history(GOLD, 1700000000 + 50 * 60, 0, [&](int n) { progress.push_back(n); }));
  ASSERT_EQ(got.size(), 350u);
  EXPECT_EQ(got.front()["mid"], 51);
  EXPECT_EQ(got.back()["mid"], 400);
  // Progress is the running total after each full page. The last 50 posts come with the final
  // result and are not announced separately.
  EXPECT_EQ(progress, std::vector<int>({100, 200, 300}));
  // Four pages of at most 100: a pause of one second between each two.
  EXPECT_EQ(clock->sleeps, std::vector<double>({1, 1, 1}));

  // An end time: only messages older than it; a start after every message: nothing.
  const auto older = run(reader->history(GOLD, 0, 1700000000 + 10 * 60));
  // The end time is exactly that of post 11, which is excluded, so posts 1 to 10 remain. A zero
  // for the start or the end leaves that side open.
  ASSERT_EQ(older.size(), 10u);
  EXPECT_EQ(older.back()["mid"], 10);
  EXPECT_TRUE(run(reader->history(GOLD, 1800000000, 0)).empty());
}

TEST_F(Updates, HistoryFloodWaitIsWaitedOutAndResumes) {
  json s = base_scenario();
  s["history"] = {{std::to_string(GOLD), {{"generate", {{"count", 250}, {"first_id", 1}, {"first_date", 1700000000},
                                                         {"step", 60}}}}}};
  // The second history request is the one refused, so one page of 100 posts is already in hand
  // when the wait begins.
  s["flood"] = json::array({{{"request", "getChatHistory"}, {"call", 2}, {"seconds", 50}}});
  scenario(s);
  login_and_watch({{GOLD, "Gold"}});
  clock->auto_advance = true;
  const double before = clock->now();
  const auto got = run(reader->history(GOLD, 0, 0));
  ASSERT_EQ(got.size(), 250u);
  // Resuming must leave no gap and repeat nothing where the two passes meet, so every post number
  // is checked.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["mid"], static_cast<int>(i) + 1);
  // The first page, a pause of 1, the flood reported at before + 1.
  EXPECT_EQ(reader->flood_until(), before + 1 + 50);
  ASSERT_GE(clock->sleeps.size(), 2u);
  // The first sleep is the pause between pages. The second is the flood wait, one second longer
  // than the 50 asked for.
  EXPECT_EQ(clock->sleeps[1], 51);
  // The new pass starts below the oldest record's post time.
  bool resumed = false;
  // The first page held posts 151 to 250. Post 151 is dated 150 * 60 seconds after the first, and
  // the new pass asks for one second before that, so the posts already fetched are not requested
  // again.
  for (const json& r : requests())
    if (r["@type"] == "getChatMessageByDate" && r["date"] == 1700000000 + 150 * 60 - 1) resumed = true;
  EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace ryx::test
