// The JSON API of a running reader over real sockets, with the Telegram test
// double as the client library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "bridge/protocol.h"
#include "e2e/reader_harness.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ApiAnswer;
using test::ReaderSetup;
using test::RunningReader;

using test::GOLD;
using test::FOREX;
using test::now_seconds;

// The scenario the login tests start from. With both a code and a password in the account, a phone
// login passes through code_wait and need_password before it is online. Tests change their own
// copy, for example by erasing the password or by adding flood, hold, history or stream entries.
json account_scenario() {
  return {{"account",
           {{"phone", "+4915112345678"}, {"code", "12345"}, {"password", "secret"}, {"first_name", "Desk"}}},
          {"chats",
           {{{"id", GOLD}, {"title", "Gold"}, {"kind", "channel"}, {"username", "gold"}},
            {{"id", FOREX}, {"title", "Forex"}, {"kind", "channel"}}}}};
}

// The feed's rows of messages. The connection's report after a login is left
// out: it comes when the connection loop notices the login, before or among
// the first posts.
json message_rows(const RunningReader& reader) {
  json rows = json::array();
  const json feed = reader.get("/api/feed").body;
  // An answer without rows counts as an empty feed, so a caller that polls simply tries again
  // until its timeout.
  for (const json& row : feed.value("rows", json::array()))
    if (row.value("kind", "") != "CATCHUP") rows.push_back(row);
  return rows;
}

// More rows than count satisfy the wait too, so a test that needs an exact number checks the size
// again afterwards.
bool wait_for_message_rows(const RunningReader& reader, std::size_t count, std::chrono::milliseconds timeout) {
  return test::wait_for([&] { return message_rows(reader).size() >= count; }, timeout);
}

// Logs in by phone, code and two-step password.
void log_in(const RunningReader& reader) {
  // The ASSERT macros return without a value, which is why this helper must stay void. A failure
  // here leaves log_in, is recorded by gtest, and does not by itself end the calling test.
  ASSERT_TRUE(reader.wait_for_status("need_login")) << reader.state().dump();
  ASSERT_EQ(reader.post("/api/login_phone", {{"phone", "+4915112345678"}}).status, 200);
  ASSERT_EQ(reader.post("/api/login_code", {{"code", "12345"}}).status, 200);
  // The last step looks at the body and not just the HTTP status, because the callers go on to
  // push posts and need the account to be online by then.
  ASSERT_EQ(reader.post("/api/login_password", {{"password", "secret"}}).body["status"], "online");
}

// Walks one reader through the whole cycle: need_login, code_wait, need_password, online and back
// to need_login. The steps build on each other, so their order matters; each wrong input is sent
// in the state that expects the right one and must leave that state as it was.
TEST(ApiLogin, PhoneCodeAndPassword) {
  RunningReader reader({.scenario = account_scenario()});
  ASSERT_TRUE(reader.wait_for_status("need_login")) << reader.state().dump();
  // Even the refusal carries an empty dialogs list beside the error, so a client can read that
  // field in either case.
  const ApiAnswer not_online = reader.get("/api/dialogs");
  EXPECT_EQ(not_online.status, 400);
  EXPECT_EQ(not_online.body, (json{{"error", "Log in to Telegram first (Login tab)."}, {"dialogs", json::array()}}));

  // A bad number gets the reader's own advice with status 400, while the wrong code and the wrong
  // password below come back as 500 with the library's bare message.
  const ApiAnswer wrong_number = reader.post("/api/login_phone", {{"phone", "+1 555"}});
  EXPECT_EQ(wrong_number.status, 400);
  EXPECT_EQ(wrong_number.body,
            (json{{"error", "The phone number is not valid. Use the international format, e.g. +44 7700 900123."}}));

  // The spaces around the number must not count: it has to match the account's phone, which has
  // none.
  EXPECT_EQ(reader.post("/api/login_phone", {{"phone", " +4915112345678 "}}).body,
            (json{{"ok", true}, {"status", "code_wait"}}));
  // A wrong code is the library's own message, and the code can be tried again.
  const ApiAnswer wrong_code = reader.post("/api/login_code", {{"code", "11111"}});
  EXPECT_EQ(wrong_code.status, 500);
  EXPECT_EQ(wrong_code.body, (json{{"error", "PHONE_CODE_INVALID"}}));
  // The code is sent as a JSON number here and as a string in log_in; both forms must be accepted.
  EXPECT_EQ(reader.post("/api/login_code", {{"code", 12345}}).body, (json{{"ok", true}, {"status", "need_password"}}));
  EXPECT_EQ(reader.post("/api/login_password", {{"password", "wrong"}}).text(),
            R"(500 {"error":"PASSWORD_HASH_INVALID"})");
  EXPECT_EQ(reader.post("/api/login_password", {{"password", "secret"}}).body,
            (json{{"ok", true}, {"status", "online"}}));
  EXPECT_EQ(reader.state()["status"], "online");
  EXPECT_NE(reader.state()["me"], "");

  // Dialogs mark the configured channels that are enabled.
  ASSERT_EQ(reader.post("/api/channels", {{"channels",
                                           {{{"id", GOLD}, {"name", "Gold"}, {"enabled", true}},
                                            {{"id", std::to_string(FOREX)}, {"name", "Forex"}, {"enabled", false}}}}})
                .status,
            200);
  // Gold was configured with a numeric id and enabled, Forex with its id as a string and disabled.
  // Being disabled must not take a channel out of the dialogs, so two are still expected.
  const json dialogs = reader.get("/api/dialogs").body["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
  EXPECT_EQ(dialogs[0], (json{{"id", GOLD}, {"title", "Gold"}, {"username", "gold"}, {"kind", "channel"},
                              {"enabled", true}}));
  EXPECT_EQ(dialogs[1]["enabled"], false);

  // After the logout the dialogs are refused again, just as they were before the login.
  EXPECT_EQ(reader.post("/api/logout").body, (json{{"ok", true}}));
  EXPECT_EQ(reader.state()["status"], "need_login");
  EXPECT_EQ(reader.get("/api/dialogs").status, 400);
}

TEST(ApiLogin, QrCodeReadsBackToTheLoginUrl) {
  json scenario = account_scenario();
  // With no two-step password on the account, the scan alone is enough to bring the reader online.
  scenario["account"].erase("password");
  RunningReader reader({.scenario = scenario});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  const ApiAnswer qr = reader.post("/api/login/qr");
  ASSERT_EQ(qr.status, 200) << qr.text();
  EXPECT_EQ(qr.body["url"], "tg://login?token=fake1");
  // The picture is decoded back to text, so an SVG that is well formed but encodes something other
  // than the url field fails here.
  EXPECT_EQ(test::read_qr_svg(qr.body["svg"].get<std::string>()), "tg://login?token=fake1");
  EXPECT_EQ(reader.state()["status"], "qr_wait");
  // A second call starts a new login with a new code.
  const ApiAnswer again = reader.post("/api/login-qr");
  EXPECT_EQ(again.body["url"], "tg://login?token=fake2");
  // The scan uses the token of the second code, the one the reader is waiting on now.
  ASSERT_TRUE(reader.telegram({{"scan", "tg://login?token=fake2"}}));
  EXPECT_TRUE(reader.wait_for_status("online")) << reader.state().dump();
}

TEST(ApiLogin, FailuresToStartTellTheUserWhatToDo) {
  json scenario = account_scenario();
  // The first phone request is answered with a demand to wait 50 seconds, which must reach the
  // user as a readable sentence with that number in it.
  scenario["flood"] = {{{"request", "setAuthenticationPhoneNumber"}, {"call", 1}, {"seconds", 50}}};
  // The QR request gets a fixed error instead. Phone and QR logins thus fail for different reasons
  // within one run of the reader.
  scenario["replies"] = {{{"request", "requestQrCodeAuthentication"},
                          {"reply", {{"@type", "error"}, {"code", 400}, {"message", "API_ID_INVALID"}}}}};
  RunningReader reader({.scenario = scenario});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  EXPECT_EQ(reader.post("/api/login_phone", {{"phone", "+4915112345678"}}).text(),
            R"(400 {"error":"Telegram asks to wait before the next login attempt: A wait of 50 seconds is required"})");
  EXPECT_EQ(reader.post("/api/login_qr").text(),
            R"(400 {"error":"Telegram does not accept this api_id / api_hash. Check both values on )"
            R"(https://my.telegram.org > API development tools and enter them again (Login page > Change key)."})");
  // Neither failure may leave the reader in a half-started login: it is back where either kind of
  // login can be tried again.
  EXPECT_EQ(reader.state()["status"], "need_login");
}

TEST(ApiLogin, AHeldLoginDelaysNeitherStateNorFeed) {
  json scenario = account_scenario();
  scenario["hold"] = {{{"request", "setAuthenticationPhoneNumber"}, {"ms", 3000}}};
  // The recorded requests are what lets the test see that the login has reached the double;
  // without them it could only guess when to start asking the other endpoints.
  RunningReader reader({.scenario = scenario, .record_requests = true});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  // The post blocks until the login is answered, so it gets a thread of its own and leaves this
  // one free for the other requests.
  auto login = std::async(std::launch::async,
                          [&] { return reader.post("/api/login_phone", {{"phone", "+4915112345678"}}); });
  // The login reaches the double, which holds it 3 seconds ...
  ASSERT_TRUE(test::wait_for(
      [&] { return reader.telegram_requests().find("\"setAuthenticationPhoneNumber\"") != std::string::npos; }, 5s))
      << "the login never reached Telegram";
  // ... while the other endpoints answer, and it is still held when they have.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(reader.get("/api/state").status, 200);
    EXPECT_EQ(reader.get("/api/feed?after=0").status, 200);
  }
  // A wait of zero just asks whether the answer is there. Without this check the test would also
  // pass if the double had held nothing and the login had finished before the loop.
  EXPECT_EQ(login.wait_for(0s), std::future_status::timeout) << "the login was not held";
  // get() waits out the rest of the hold, and the delayed login must then end like an undelayed
  // one.
  EXPECT_EQ(login.get().body, (json{{"ok", true}, {"status", "code_wait"}}));
}

// Sends a GET to each state-changing endpoint with a body that would have a visible effect if it
// were acted on, then compares settings, feed, channels and jobs with what they were before.
TEST(ApiMethods, StateChangingEndpointsActOnlyOnPost) {
  RunningReader reader({.scenario = account_scenario()});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold"}}}}}).status, 200);
  // Taken after the channel is stored, so that there is something to lose: the empty channel list
  // sent below would remove it.
  const std::string settings_before = test::read_text(reader.home() / "settings.json");
  for (const char* name : {"login_qr", "login_phone", "login_code", "login_password", "logout", "channels",
                           "settings", "test_signal", "export"}) {
    // The body a cross-site form or a script could send along.
    const ApiAnswer a = reader.call("GET", std::string("/api/") + name,
                                    json{{"channels", json::array()}, {"phone", "+4915112345678"}, {"text", "BUY EURUSD"},
                                         {"common_dir", "/elsewhere"}, {"ch", GOLD}, {"from", "2026-01-01"}});
    // One body serves the whole list of names, because it holds a field for several endpoints at
    // once: a text for test_signal, a folder for settings, a channel and a date for export.
    EXPECT_EQ(a.status, 400) << name;
    EXPECT_EQ(a.body, (json{{"error", std::string(name) +
                                          " changes the reader's state and is served only to POST with the "
                                          "x-ryx-token header; nothing was changed"}}));
  }
  // An <img> elsewhere on the machine sends the cookie and no header.
  const std::string img = test::http_request(
      reader.port(), "GET /api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ryx_t=" + reader.token() + "\r\n\r\n");
  // The first 12 characters are the protocol, a space and the three digits of the status, as in
  // "HTTP/1.1 400".
  EXPECT_EQ(img.substr(0, 12), "HTTP/1.1 400");
  const json state = reader.state();
  EXPECT_EQ(state["status"], "need_login");
  // An empty feed rules out that test_signal ran, the single channel that the list was replaced,
  // and the empty job list further down that an export was started.
  EXPECT_EQ(state["feed_n"], 0);
  EXPECT_EQ(state["channels"].size(), 1u);
  EXPECT_EQ(test::read_text(reader.home() / "settings.json"), settings_before);
  EXPECT_EQ(reader.get("/api/jobs").body, (json{{"jobs", json::array()}}));
  // Reading endpoints answer GET.
  for (const char* path :
       {"/api/state", "/api/feed", "/api/results", "/api/history?ch=1", "/api/template?ch=1", "/api/jobs"}) {
    EXPECT_EQ(reader.get(path).status, 200) << path;
  }
  // parse takes a body but stores nothing, so unlike the names above it may be called with GET.
  EXPECT_EQ(reader.call("GET", "/api/parse", json{{"text", "BUY EURUSD"}}).status, 200);
}

// A new channel post as the client library delivers it.
json new_post(std::int64_t chat, std::int64_t id, const std::string& text) {
  // An empty text stands for a photo without a caption, since a text message would have something
  // to read.
  json content = text.empty() ? json{{"@type", "messagePhoto"}, {"caption", {{"@type", "formattedText"}, {"text", ""}}}}
                              : json{{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", text}}}};
  // The library's message ids are the server's ids shifted left by 20 bits. Id 2 travels as
  // 2097152 and must show up again as mid 2 in the reader's history, so tests pass the small
  // number here.
  return {{"@type", "updateNewMessage"},
          {"message",
           {{"@type", "message"}, {"id", id << 20}, {"chat_id", chat}, {"date", now_seconds()}, {"edit_date", 0},
            {"reply_to", nullptr}, {"content", content}}}};
}

// A complete signal whose three levels move with i, so that signals of different i differ in text
// and can be told apart in the feed. signal(0) is "BUY XAUUSD @ 2000 SL 1990 TP 2010"; signal(449)
// enters at 2449.
std::string signal(int i) {
  return "BUY XAUUSD @ " + std::to_string(2000 + i) + " SL " + std::to_string(1990 + i) + " TP " +
         std::to_string(2010 + i);
}

// Pushes the same text twice, as messages 1 and 2, with a template stored in between. The alias in
// that template is the one difference, so it must account for the change from INFO to OPEN.
TEST(ApiTemplates, StoredTemplateReadsTheNextLiveMessage) {
  RunningReader reader({.scenario = account_scenario()});
  log_in(reader);
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold"}}}}}).status, 200);
  const std::string post = "GOLDY BUY 2000 SL 1990 TP 2010";

  // Without a template the channel has the empty one, and GOLDY is no symbol.
  const json empty = reader.get("/api/template?ch=" + std::to_string(GOLD)).body["template"];
  EXPECT_EQ(empty["aliases"], json::object());
  EXPECT_EQ(empty["units"], "auto");
  ASSERT_TRUE(reader.telegram({{"push", new_post(GOLD, 1, post)}}));
  // The first post has to be in the feed before the template is stored; otherwise it could be read
  // with the alias and the comparison would be lost.
  ASSERT_TRUE(wait_for_message_rows(reader, 1, 5s)) << reader.get("/api/feed").text();
  EXPECT_EQ(message_rows(reader)[0]["kind"], "INFO");

  // The template is sent untidy on purpose: the symbol in lower case, and a follow-up kind called
  // nonsense. The answer shows what was kept, with xauusd raised to XAUUSD and the unknown kind
  // left out.
  const ApiAnswer stored = reader.post(
      "/api/template", {{"ch", std::to_string(GOLD)},
                        {"template", {{"aliases", {{"GOLDY", "xauusd"}}}, {"followups", {{"be", {"safe now"}}, {"nonsense", {"x"}}}}}}});
  ASSERT_EQ(stored.status, 200) << stored.text();
  EXPECT_EQ(stored.body["template"]["aliases"], (json{{"GOLDY", "XAUUSD"}}));
  EXPECT_EQ(stored.body["template"]["followups"], (json{{"be", {"safe now"}}}));
  // Reading the template back must give the same as the answer to storing it, so a client may go
  // on with that answer without asking again.
  EXPECT_EQ(reader.get("/api/template?ch=" + std::to_string(GOLD)).body["template"], stored.body["template"]);
  EXPECT_EQ(reader.post("/api/template", {{"template", json::object()}}).status, 500);  // no channel

  ASSERT_TRUE(reader.telegram({{"push", new_post(GOLD, 2, post)}}));
  ASSERT_TRUE(wait_for_message_rows(reader, 2, 5s)) << reader.get("/api/feed").text();
  const json rows = message_rows(reader);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["kind"], "OPEN") << rows.dump();
  EXPECT_EQ(rows[1]["sym"], "XAUUSD");
  EXPECT_EQ(rows[1]["ch"], GOLD);

  // Both posts are in the channel's history, oldest first, and the newest within the limit.
  const json history = reader.get("/api/history?ch=" + std::to_string(GOLD) + "&limit=1").body["rows"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["mid"], 2);

  // parse reads with the stored template, or with one given in the body, and stores nothing.
  const ApiAnswer parsed = reader.post("/api/parse", {{"text", post}, {"ch", GOLD}});
  EXPECT_EQ(parsed.body["summary"], "BUY XAUUSD @ 2000 SL 1990 TP 2010") << parsed.text();
  // Neither channel nor template is given, so GOLDY is no symbol here, even though Gold's stored
  // template knows it.
  EXPECT_EQ(reader.post("/api/parse", {{"text", post}}).body["kind"], "INFO");
  // The alias is written goldy and the text has GOLDY: the match does not depend on case. XAGUSD
  // in the result shows that the template from the body was used, not the stored one.
  EXPECT_EQ(reader.post("/api/parse", {{"text", post}, {"template", {{"aliases", {{"goldy", "XAGUSD"}}}}}})
                .body["summary"],
            "BUY XAGUSD @ 2000 SL 1990 TP 2010");
  // Still the two pushed posts: the three parse calls added no row.
  EXPECT_EQ(message_rows(reader).size(), 2u);
}

TEST(ApiFeed, AnEditedSignalShowsItsReadingBeforeAndAfter) {
  // The reader asks the library for an edited message's new text, so the
  // edits come in the double's stream, which also shows them when asked.
  const auto edit = [](const std::string& text) {
    // 1 << 20 is the id that new_post(GOLD, 1, ...) gives its message, so the edits refer to that
    // post.
    return json{{"@type", "updateMessageEdited"}, {"chat_id", GOLD}, {"message_id", 1 << 20},
                {"edit_date", now_seconds()}, {"fake_text", text}};
  };
  json scenario = account_scenario();
  // The test configures the channel only after logging in, so the stream is tied to a request and
  // not to the start of the double. Posts sent earlier could arrive while Gold is not yet watched.
  scenario["stream_after"] = "openChat";
  // A second apart: the library answers with the text as it is when asked,
  // so an edit the reader asked about only after the next one had come (a
  // busy disk can hold the post's journal line that long) would read the
  // later text twice.
  scenario["stream"] = {{"updates",
                         {new_post(GOLD, 1, signal(0)), edit("BUY XAUUSD @ 2000 SL 1985 TP 2010"),
                          // leaves the levels as they were: no old reading
                          edit("BUY XAUUSD @ 2000 SL 1985 TP 2010 good luck")}},
                        {"start_ms", 200}, {"interval_ms", 1000}};
  RunningReader reader({.scenario = scenario});
  log_in(reader);
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold"}}}}}).status, 200);
  // The three updates are spaced at 200, 1200 and 2200 ms, which is why this wait has 10 seconds
  // and not the 5 used for pushed posts.
  ASSERT_TRUE(wait_for_message_rows(reader, 3, 10s)) << reader.get("/api/feed").text();

  const json rows = message_rows(reader);
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[0]["kind"], "OPEN") << rows.dump();
  EXPECT_FALSE(rows[0].contains("before"));
  // The edit moves the stop from 1990 to 1985. That makes it a MODIFY row, with the old reading in
  // before and the new one in summary.
  EXPECT_EQ(rows[1]["kind"], "MODIFY") << rows.dump();
  EXPECT_EQ(rows[1]["before"], "BUY XAUUSD @ 2000 SL 1990 TP 2010");
  EXPECT_EQ(rows[1]["summary"], "edited: BUY XAUUSD @ 2000 SL 1985 TP 2010");
  // The second edit just adds words. It still gets a row, but with unchanged levels there is no
  // earlier reading to show.
  EXPECT_FALSE(rows[2].contains("before")) << rows.dump();
}

TEST(ApiHistory, FetchedFromTelegramWhenTheFileHasNoText) {
  json scenario = account_scenario();
  // Five messages with the ids 10 to 14, a minute apart, beginning an hour ago.
  scenario["history"] = {{std::to_string(FOREX),
                          {{"generate", {{"count", 5}, {"first_id", 10}, {"first_date", now_seconds() - 3600}, {"step", 60}}}}}};
  // Telegram asks for a pause in the middle: the fetch waits it out, the rest of the reader does not.
  scenario["flood"] = {{{"request", "getChatHistory"}, {"call", 1}, {"seconds", 2}}};
  // The channel is not watched (so nothing is caught up), and its file holds a photo without caption.
  const std::string media = json{{"ch", FOREX}, {"chn", "Forex"}, {"mid", 100}, {"ts", now_seconds() - 60},
                                 {"ets", 0}, {"reply", 0}, {"text", ""}, {"media", true}}.dump();
  RunningReader reader({.scenario = scenario,
                        .files = {{"history/" + std::to_string(FOREX) + ".jsonl", media + "\n"}},
                        .record_requests = true});
  log_in(reader);
  const std::string path = "/api/history?ch=" + std::to_string(FOREX);
  // A limit of 0 must be answered without asking Telegram. The pause is set for the first
  // getChatHistory call, and a request made here would use it up before the fetch that is meant to
  // wait.
  EXPECT_EQ(reader.get(path + "&fetch=1&limit=0").body["rows"], json::array());
  // Without fetch the answer comes from the file alone, whose one line has no text and so yields
  // no row.
  EXPECT_EQ(reader.get(path).body["rows"], json::array());

  // Runs on a thread of its own because it blocks during the pause; its 20 seconds leave ample
  // room for the 2 that Telegram asks for.
  auto fetch = std::async(std::launch::async, [&] { return reader.call("GET", path + "&fetch=1&limit=3", {}, 20s); });
  // Its first request to Telegram is the one told to wait.
  ASSERT_TRUE(test::wait_for(
      [&] { return reader.telegram_requests().find("\"getChatHistory\"") != std::string::npos; }, 5s))
      << "the fetch never reached Telegram";
  EXPECT_EQ(reader.get("/api/state").status, 200);
  EXPECT_EQ(reader.get("/api/feed").status, 200);
  // Shows that the two answers above came while the fetch was still pausing, and not after it had
  // finished.
  EXPECT_EQ(fetch.wait_for(0s), std::future_status::timeout) << "the fetch did not wait";
  const json rows = fetch.get().body["rows"];
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  // Of the ids 10 to 14, a limit of 3 keeps the newest, 12, 13 and 14, listed oldest first.
  EXPECT_EQ(rows[0]["mid"], 12);
  EXPECT_EQ(rows[2]["mid"], 14);
  EXPECT_EQ(rows[2]["text"], "message 14");
  // Not written to the history file.
  EXPECT_EQ(reader.get(path).body["rows"], json::array());
}

// Fills the feed past what one answer returns and checks the paging by counter. No login is
// needed, because test signals are accepted without one.
TEST(ApiFeed, LastRowsAfterACounterAndAfterARestart) {
  RunningReader reader({.scenario = account_scenario()});
  for (int i = 0; i < 450; ++i) {
    // One event per signal ties the counter to the loop: signal(i) becomes row i + 1.
    ASSERT_EQ(reader.post("/api/test_signal", {{"text", signal(i)}}).body["events"].size(), 1u) << i;
  }
  const ApiAnswer all = reader.get("/api/feed?after=0");
  EXPECT_EQ(all.body["n"], 450);
  // An answer holds at most the newest 200 rows. With 450 in total they run from 450 - 200 + 1 =
  // 251 to 450, even though after=0 asked for everything.
  ASSERT_EQ(all.body["rows"].size(), 200u);
  EXPECT_EQ(all.body["rows"][0]["n"], 251);
  EXPECT_EQ(all.body["rows"][199]["n"], 450);
  // Row 450 is signal(449), so its entry is 2000 + 449 = 2449.
  EXPECT_EQ(all.body["rows"][199]["entry"], json::array({2449.0}));
  const json some = reader.get("/api/feed?after=440").body;
  // after is exclusive: 440 gives the ten rows 441 to 450.
  ASSERT_EQ(some["rows"].size(), 10u);
  EXPECT_EQ(some["rows"][0]["n"], 441);
  // A client that is up to date gets no rows but still gets n, the value it needs to notice a
  // restart.
  EXPECT_EQ(reader.get("/api/feed?after=450").body, (json{{"rows", json::array()}, {"n", 450}}));
  EXPECT_EQ(reader.get("/api/feed?after=x").status, 500);

  // After a restart the numbering starts again: the client sees n below its after.
  ASSERT_TRUE(reader.stop());
  reader.start();
  ASSERT_EQ(reader.post("/api/test_signal", {{"text", "SELL EURUSD @ 1.1000 SL 1.1050 TP 1.0900"}}).status, 200);
  // The feed has one row now, yet after=450 does not return it. A client has to see that n is 1,
  // below its own 450, and ask again from 0 as the next line does.
  EXPECT_EQ(reader.get("/api/feed?after=450").body, (json{{"rows", json::array()}, {"n", 1}}));
  EXPECT_EQ(reader.get("/api/feed?after=0").body["rows"][0]["sym"], "EURUSD");
}

// The flag belongs to posts that open a trade. The three posts cover an opening without a stop, an
// opening with one, and a remark that opens nothing.
TEST(ApiFeed, LivePostsWithoutAStopLossAreFlagged) {
  RunningReader reader({.scenario = account_scenario()});
  log_in(reader);
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold"}}}}}).status, 200);
  ASSERT_TRUE(reader.telegram({{"push", new_post(GOLD, 1, "EURUSD sell now or wait?")}}));
  ASSERT_TRUE(reader.telegram({{"push", new_post(GOLD, 2, "SELL EURUSD @ 1.1000 SL 1.1050 TP 1.0900")}}));
  ASSERT_TRUE(reader.telegram({{"push", new_post(GOLD, 3, "Markets are quiet today, nothing to trade")}}));
  ASSERT_TRUE(wait_for_message_rows(reader, 3, 5s)) << reader.get("/api/feed").text();
  const json rows = message_rows(reader);
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[0]["kind"], "OPEN") << rows.dump();
  // The words "sell now" with a symbol are enough for an OPEN, question mark or not, and as the
  // post names no stop it must be flagged.
  EXPECT_EQ(rows[0]["no_sl"], true);
  EXPECT_EQ(rows[1]["kind"], "OPEN");
  EXPECT_EQ(rows[1]["no_sl"], false);
  EXPECT_EQ(rows[2]["kind"], "INFO");
  // This post has no stop loss either, but it opens nothing, so the flag stays false.
  EXPECT_EQ(rows[2]["no_sl"], false);
}

TEST(ApiFeed, AConnectionReportsHowLongTheReaderWasBlindAndWhatItCaughtUp) {
  // Two hours after the newest stored post of each watched channel the
  // reader connects again; Telegram holds 39 newer posts in Gold, 3 in Forex.
  const std::int64_t seen = now_seconds() - 7200;
  json scenario = account_scenario();
  // Message 1 is dated seen, the same as the stored line, so a count of 40 means 39 newer posts
  // and a count of 4 means 3. At 60 seconds apart the last Gold post lies 39 minutes after seen,
  // well in the past.
  for (const auto& [chat, count] : {std::pair{GOLD, 40}, std::pair{FOREX, 4}}) {
    scenario["history"][std::to_string(chat)] = {
        {"generate", {{"count", count}, {"first_id", 1}, {"first_date", seen}, {"step", 60}}}};
  }
  // One line of a channel's history file, holding message 1. It is what tells the reader how far
  // it had come before this start.
  const auto stored = [&](std::int64_t chat, const std::string& name) {
    return json{{"ch", chat}, {"chn", name}, {"mid", 1}, {"ts", seen}, {"ets", 0}, {"reply", 0}, {"text", "message 1"},
                {"media", false}}.dump() + "\n";
  };
  // Written to settings.json before the start and not posted afterwards, so the channels are
  // already watched when the connection after the login is made.
  const json channels = {{{"id", GOLD}, {"name", "Gold"}}, {{"id", FOREX}, {"name", "Forex"}}};
  RunningReader reader({.scenario = scenario,
                        .files = {{"settings.json", json{{"channels", channels}}.dump()},
                                  {"history/" + std::to_string(GOLD) + ".jsonl", stored(GOLD, "Gold")},
                                  {"history/" + std::to_string(FOREX) + ".jsonl", stored(FOREX, "Forex")}}});
  log_in(reader);

  // Gives a null value as long as the feed has no such row, which is what the wait below tests
  // for. message_rows() is no use here because it leaves this row out.
  const auto catch_up_row = [&] {
    const json rows = reader.get("/api/feed").body["rows"];
    for (const json& row : rows)
      if (row["kind"] == "CATCHUP") return row;
    return json();
  };
  ASSERT_TRUE(test::wait_for([&] { return !catch_up_row().is_null(); }, 10s)) << reader.get("/api/feed").text();
  // 7200 seconds read as 2 h. Forex is complete with its 3 posts; Gold stops at 30 of 39, and the
  // remark about the limit tells the user that posts may be missing.
  const std::string summary =
      "not receiving for 2 h; caught up 3 messages in Forex, 30 in Gold (limit reached: posts may be missing)";
  const json row = catch_up_row();
  EXPECT_EQ(row["summary"], summary) << row.dump();
  EXPECT_EQ(row["catch_up"]["last_seen"], seen);

  // The same sentence has to turn up in the feed, in the doctor's check and in the log, so it is
  // compared with one string in each place. Reaching the limit makes the check a warning.
  const json checks = reader.get("/api/doctor").body["checks"];
  const auto check = std::find_if(checks.begin(), checks.end(), [](const json& c) { return c["name"] == "Catch-up"; });
  ASSERT_NE(check, checks.end()) << checks.dump();
  EXPECT_EQ((*check)["status"], "warn");
  EXPECT_EQ((*check)["detail"], summary);

  // The log is polled, so the test does not depend on the line being in the file by the time the
  // row is in the feed.
  EXPECT_TRUE(test::wait_for(
      [&] { return test::read_text(reader.home() / "reader.log").find("WARNING ryx: CATCHUP | " + summary) != std::string::npos; },
      5s))
      << test::read_text(reader.home() / "reader.log");
}

TEST(ApiFeed, APostOfTwoInstrumentsOpensTheFirstWithoutTheOthersTarget) {
  RunningReader reader({.scenario = account_scenario()});
  log_in(reader);
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold"}}}}}).status, 200);
  // Both signals are in one message, separated by a line break. Only the first may be opened, and
  // the numbers of the second must not leak into it.
  ASSERT_TRUE(reader.telegram(
      {{"push", new_post(GOLD, 1, "XAUUSD BUY 2350 SL 2340 TP 2360\nEURUSD SELL 1.0850 SL 1.0880 TP 1.0800")}}));
  ASSERT_TRUE(wait_for_message_rows(reader, 1, 5s)) << reader.get("/api/feed").text();

  const std::string summary = "BUY XAUUSD @ 2350 SL 2340 TP 2360";
  // A target of 1.0800 cannot belong to an entry of 2350, so it is dropped. The number appears as
  // 1.08, without its trailing zeros.
  const std::string why = "TP 1.08 dropped: out of scale with the entry";
  const json rows = message_rows(reader);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  const json& row = rows[0];
  EXPECT_EQ(row["kind"], "OPEN") << row.dump();
  EXPECT_EQ(row["summary"], summary);
  EXPECT_EQ(row["tps"], json::array({2360.0}));
  EXPECT_EQ(row["note"], why);

  // The journal line the expert reads: one target, the note in its own field.
  std::vector<Fields> opens;
  // Lines of other kinds may stand in the journal as well; they are passed over, and the count
  // below then shows that the message led to one OPEN and not two.
  for (Fields& line : read_lines(reader.common() / "RYX" / "signals.ryx")) {
    if (line["kind"] == "OPEN") opens.push_back(std::move(line));
  }
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["sym"], "XAUUSD");
  // Journal fields are text, so the levels are compared as "2350" and not as numbers like in the
  // feed.
  EXPECT_EQ(opens[0]["e1"], "2350");
  EXPECT_EQ(opens[0]["sl"], "2340");
  EXPECT_EQ(opens[0]["tp"], "2360");
  EXPECT_EQ(opens[0]["tpu"], "price");
  EXPECT_EQ(opens[0]["sum"], summary);
  EXPECT_EQ(opens[0]["note"], why);

  // The line break at the end is part of the search, so the log line must end right after the
  // note.
  const std::string logged = "OPEN Gold | " + summary + " (" + why + ")\n";
  EXPECT_TRUE(test::wait_for(
      [&] { return test::read_text(reader.home() / "reader.log").find(logged) != std::string::npos; }, 5s))
      << test::read_text(reader.home() / "reader.log");
}

TEST(ApiTestSignal, ManualChannelOutsideDemoModeNamedChannelInIt) {
  // The same body goes to both readers, and the channel id is one that the scenario does not have.
  // Any difference in the events therefore comes from demo_ui.
  const json body = {{"text", signal(0)}, {"chn", "Gold"}, {"ch", GOLD + 5}, {"reply", 7}};
  {
    RunningReader reader({.scenario = account_scenario()});
    const json events = reader.post("/api/test_signal", body).body["events"];
    ASSERT_EQ(events.size(), 1u);
    // Outside demo mode the body's channel, name and reply are all set aside: a manual signal must
    // not pass for a post of a real channel.
    EXPECT_EQ(events[0]["ch"], 0);
    EXPECT_EQ(events[0]["chn"], "Manual test");
    EXPECT_EQ(events[0]["reply"], 0);
    // Journalled and in the feed like any other.
    EXPECT_EQ(reader.state()["seq"], 1);
    // The feed row carries the sequence number of its journal line, so the two can be matched.
    EXPECT_EQ(reader.get("/api/feed").body["rows"][0]["seq"], 1);
  }
  RunningReader demo({.scenario = account_scenario(), .demo_ui = true});
  const json events = demo.post("/api/test_signal", body).body["events"];
  ASSERT_EQ(events.size(), 1u);
  // In demo mode the three fields are taken from the body as they are.
  EXPECT_EQ(events[0]["ch"], GOLD + 5);
  EXPECT_EQ(events[0]["chn"], "Gold");
  EXPECT_EQ(events[0]["reply"], 7);
  const json defaulted = demo.post("/api/test_signal", {{"text", signal(1)}, {"chn", "Demo"}}).body["events"];
  ASSERT_EQ(defaulted.size(), 1u);
  // With no ch in the body the event falls to GOLD, whatever name was sent.
  EXPECT_EQ(defaulted[0]["ch"], GOLD);
}

TEST(ApiResults, TheLast150OfEveryExpertByTime) {
  RunningReader reader;
  std::string a, b;
  // The first file gets the even times 0 to 198 and the second the odd ones 1 to 199, so the
  // newest 150 can be right only if the two files are merged by time and not simply joined.
  for (int t = 0; t < 100; ++t) a += "t=" + std::to_string(2 * t) + "\tseq=" + std::to_string(t) + "\tok=1\n";
  for (int t = 0; t < 100; ++t) b += "t=" + std::to_string(2 * t + 1) + "\tseq=" + std::to_string(t) + "\tok=0\n";
  test::write_text(reader.common() / "RYX" / "ea" / "1001.res", a);
  test::write_text(reader.common() / "RYX" / "ea" / "2002.res", b);
  const json rows = reader.get("/api/results").body["rows"];
  ASSERT_EQ(rows.size(), 150u);
  // The merged times run from 0 to 199, one each; the last 150 begin at 200 - 150 = 50. The values
  // stay text, as they stand in the files.
  EXPECT_EQ(rows[0]["t"], "50");
  EXPECT_EQ(rows[149]["t"], "199");
  // The lines have no account field; 2002 comes from the name of the file, 2002.res, which holds
  // the odd times and so the latest one.
  EXPECT_EQ(rows[149]["account"], "2002");
}

// Every file below the folder, as one text per file.
std::vector<std::pair<fs::path, std::string>> all_files(const fs::path& folder) {
  std::vector<std::pair<fs::path, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.emplace_back(entry.path(), test::read_text(entry.path()));
  return files;
}

// One long run over a single reader: each step starts from the settings the previous one left, and
// the answers are collected for the search at the end. Steps that are moved or added must leave
// the secrets stored before the stop, or that search proves nothing.
TEST(ApiSettings, StepsInOrderSecretsProtectedNothingSavedOnAFailure) {
  RunningReader reader({.scenario = account_scenario()});
  // Unusual strings with a number in each, so a hit in a file or an answer can hardly be chance.
  const std::vector<std::string> secrets = {"pw-plain-4711", "ee-secret-4712", "hash-plain-4713"};
  std::vector<ApiAnswer> answers;
  auto post = [&](const json& body) {
    // Keeps the answer as well as returning it. Settings posts must go through this lambda to be
    // part of the search for secrets.
    answers.push_back(reader.post("/api/settings", body));
    return answers.back();
  };

  const json proxy = {{"type", "socks5"}, {"host", "p.example"}, {"port", 1080}, {"user", "u"}, {"password", secrets[0]},
                      {"secret", secrets[1]}};
  // The id is sent as a string and the hash with spaces around it, the way they may come from a
  // form.
  EXPECT_EQ(post({{"proxy", proxy}, {"api_id", "777"}, {"api_hash", " " + secrets[2] + " "}}).body,
            (json{{"ok", true}, {"restart", true}}));
  json state = reader.state();
  // The state shows that a password and a secret are set, but not what they are: both appear as
  // three asterisks.
  EXPECT_EQ(state["proxy"], (json{{"type", "socks5"}, {"host", "p.example"}, {"port", 1080}, {"user", "u"},
                                  {"password", "***"}, {"secret", "***"}}));
  EXPECT_EQ(state["settings"]["own_api"], true);

  // The proxy as the page shows it, sent back with a new port: the secrets stay.
  json shown = state["proxy"];
  // Just the port and the secret change in the copy; the password goes back as the asterisks it
  // was shown as. Those mean "keep the stored one", while an empty string clears the field.
  shown["port"] = 1081;
  shown["secret"] = "";
  EXPECT_EQ(post({{"proxy", shown}}).body["restart"], true);
  EXPECT_EQ(reader.state()["proxy"]["password"], "***");
  EXPECT_EQ(reader.state()["proxy"]["secret"], "");
  EXPECT_EQ(reader.state()["proxy"]["port"], 1081);

  // Values are converted to the type of their setting: 600.9 is cut to 600, not rounded to 601,
  // and the strings "48" and "9000" become numbers.
  EXPECT_EQ(post({{"dup_window", 600.9}, {"open_hours", "48"}, {"web_port", "9000"}}).body["restart"], false);
  state = reader.state();
  EXPECT_EQ(state["settings"]["dup_window"], 600);
  EXPECT_EQ(state["settings"]["open_hours"], 48.0);
  EXPECT_EQ(state["settings"]["web_port"], 9000);

  // A value that does not convert: 500, and neither the file nor the running settings change.
  const std::string saved = test::read_text(reader.home() / "settings.json");
  // The first value is valid by itself, the second is not. Since common_dir must stay unchanged
  // too, the post has to be checked as a whole before anything of it is saved.
  const ApiAnswer bad = post({{"common_dir", "/elsewhere"}, {"web_port", "abc"}});
  EXPECT_EQ(bad.text(), R"(500 {"error":"the setting web_port must be a whole number, not \"abc\""})");
  EXPECT_EQ(test::read_text(reader.home() / "settings.json"), saved);
  // The file was compared above; this looks at the settings in memory, which must not have moved
  // either.
  EXPECT_EQ(reader.state()["settings"]["common_dir"], reader.common().string());

  // A new Common folder takes effect at once: the next event goes to its journal.
  const fs::path other = reader.common().parent_path() / "other common";
  fs::create_directories(other);
  // The blanks before the path and the line break after it are removed, while the space inside the
  // folder's name has to survive.
  EXPECT_EQ(post({{"common_dir", "  " + other.string() + "\n"}}).status, 200);
  EXPECT_EQ(reader.state()["common"], other.string());
  ASSERT_EQ(reader.post("/api/test_signal", {{"text", signal(0)}}).status, 200);
  EXPECT_NE(test::read_text(other / "RYX" / "signals.ryx").find("sym=XAUUSD"), std::string::npos);

  // Without a host there is no proxy; an empty api_id removes the key.
  EXPECT_EQ(post({{"proxy", {{"host", ""}, {"password", "***"}}}, {"api_id", ""}}).body["restart"], true);
  state = reader.state();
  // The asterisks sent as password do not keep the old proxy alive: an empty host removes it as a
  // whole.
  EXPECT_EQ(state["proxy"], json::object());
  EXPECT_EQ(state["settings"]["own_api"], false);
  // Stores the proxy and the key again after their removal. The next call takes the proxy away
  // with null, which is why it is set once more before the stop.
  EXPECT_EQ(post({{"proxy", proxy}, {"api_id", 777}, {"api_hash", secrets[2]}}).status, 200);
  EXPECT_EQ(post({{"proxy", nullptr}}).body["restart"], false);
  EXPECT_EQ(reader.state()["proxy"], json::object());
  EXPECT_EQ(post({{"proxy", proxy}}).status, 200);

  // No secret in plain text in any file of the reader folder (the log among
  // them), the Common folder, or any answer.
  ASSERT_TRUE(reader.stop());
  // The parent folder is searched, not just home. The reader has been stopped by then, so the
  // files no longer change while they are read.
  for (const auto& [path, text] : all_files(reader.home().parent_path())) {
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << path << ": " << secret;
  }
  // Without a log file the search above would have passed without covering it.
  EXPECT_TRUE(fs::exists(reader.home() / "reader.log"));
  for (const ApiAnswer& a : answers) {
    for (const std::string& secret : secrets) EXPECT_EQ(a.body.dump().find(secret), std::string::npos) << a.text();
  }
  // They are kept all the same: after a restart the stored secrets still show as set.
  reader.start();
  // An empty secret was shown as an empty string earlier, so asterisks after the restart mean that
  // a stored value was found again.
  EXPECT_EQ(reader.state()["proxy"]["password"], "***");
  EXPECT_EQ(reader.state()["proxy"]["secret"], "***");
  EXPECT_EQ(reader.state()["settings"]["own_api"], true);
}

}  // namespace
}  // namespace ryx
