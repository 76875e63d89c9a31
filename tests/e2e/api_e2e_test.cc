// The JSON API of a running reader over real sockets, with the Telegram test
// double as the client library.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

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

constexpr std::int64_t GOLD = -1001000000001;
constexpr std::int64_t FOREX = -1001000000002;

json account_scenario() {
  return {{"account",
           {{"phone", "+4915112345678"}, {"code", "12345"}, {"password", "secret"}, {"first_name", "Desk"}}},
          {"chats",
           {{{"id", GOLD}, {"title", "Gold"}, {"kind", "channel"}, {"username", "gold"}},
            {{"id", FOREX}, {"title", "Forex"}, {"kind", "channel"}}}}};
}

// Logs in by phone, code and two-step password.
[[maybe_unused]] void log_in(const RunningReader& reader) {
  ASSERT_TRUE(reader.wait_for_status("need_login")) << reader.state().dump();
  ASSERT_EQ(reader.post("/api/login_phone", {{"phone", "+4915112345678"}}).status, 200);
  ASSERT_EQ(reader.post("/api/login_code", {{"code", "12345"}}).status, 200);
  ASSERT_EQ(reader.post("/api/login_password", {{"password", "secret"}}).body["status"], "online");
}

TEST(ApiLogin, PhoneCodeAndPassword) {
  RunningReader reader({.scenario = account_scenario()});
  ASSERT_TRUE(reader.wait_for_status("need_login")) << reader.state().dump();
  const ApiAnswer not_online = reader.get("/api/dialogs");
  EXPECT_EQ(not_online.status, 400);
  EXPECT_EQ(not_online.body, (json{{"error", "Log in to Telegram first (Login tab)."}, {"dialogs", json::array()}}));

  const ApiAnswer wrong_number = reader.post("/api/login_phone", {{"phone", "+1 555"}});
  EXPECT_EQ(wrong_number.status, 400);
  EXPECT_EQ(wrong_number.body,
            (json{{"error", "The phone number is not valid. Use the international format, e.g. +44 7700 900123."}}));

  EXPECT_EQ(reader.post("/api/login_phone", {{"phone", " +4915112345678 "}}).body,
            (json{{"ok", true}, {"status", "code_wait"}}));
  // A wrong code is the library's own message, and the code can be tried again.
  const ApiAnswer wrong_code = reader.post("/api/login_code", {{"code", "11111"}});
  EXPECT_EQ(wrong_code.status, 500);
  EXPECT_EQ(wrong_code.body, (json{{"error", "PHONE_CODE_INVALID"}}));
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
  const json dialogs = reader.get("/api/dialogs").body["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
  EXPECT_EQ(dialogs[0], (json{{"id", GOLD}, {"title", "Gold"}, {"username", "gold"}, {"kind", "channel"},
                              {"enabled", true}}));
  EXPECT_EQ(dialogs[1]["enabled"], false);

  EXPECT_EQ(reader.post("/api/logout").body, (json{{"ok", true}}));
  EXPECT_EQ(reader.state()["status"], "need_login");
  EXPECT_EQ(reader.get("/api/dialogs").status, 400);
}

TEST(ApiLogin, QrCodeReadsBackToTheLoginUrl) {
  json scenario = account_scenario();
  scenario["account"].erase("password");
  RunningReader reader({.scenario = scenario});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  const ApiAnswer qr = reader.post("/api/login/qr");
  ASSERT_EQ(qr.status, 200) << qr.text();
  EXPECT_EQ(qr.body["url"], "tg://login?token=fake1");
  EXPECT_EQ(test::read_qr_svg(qr.body["svg"].get<std::string>()), "tg://login?token=fake1");
  EXPECT_EQ(reader.state()["status"], "qr_wait");
  // A second call starts a new login with a new code.
  const ApiAnswer again = reader.post("/api/login-qr");
  EXPECT_EQ(again.body["url"], "tg://login?token=fake2");
  ASSERT_TRUE(reader.telegram({{"scan", "tg://login?token=fake2"}}));
  EXPECT_TRUE(reader.wait_for_status("online")) << reader.state().dump();
}

TEST(ApiLogin, FailuresToStartTellTheUserWhatToDo) {
  json scenario = account_scenario();
  scenario["flood"] = {{{"request", "setAuthenticationPhoneNumber"}, {"call", 1}, {"seconds", 50}}};
  scenario["replies"] = {{{"request", "requestQrCodeAuthentication"},
                          {"reply", {{"@type", "error"}, {"code", 400}, {"message", "API_ID_INVALID"}}}}};
  RunningReader reader({.scenario = scenario});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  EXPECT_EQ(reader.post("/api/login_phone", {{"phone", "+4915112345678"}}).text(),
            R"(400 {"error":"Telegram asks to wait before the next login attempt: A wait of 50 seconds is required"})");
  EXPECT_EQ(reader.post("/api/login_qr").text(),
            R"(400 {"error":"Telegram does not accept this api_id / api_hash. Check both values on )"
            R"(https://my.telegram.org > API development tools and enter them again (Login page > Change key)."})");
  EXPECT_EQ(reader.state()["status"], "need_login");
}

TEST(ApiLogin, AHeldLoginDelaysNeitherStateNorFeed) {
  json scenario = account_scenario();
  scenario["hold"] = {{{"request", "setAuthenticationPhoneNumber"}, {"ms", 3000}}};
  RunningReader reader({.scenario = scenario});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  auto login = std::async(std::launch::async,
                          [&] { return reader.post("/api/login_phone", {{"phone", "+4915112345678"}}); });
  // The login is under way (the double holds it) ...
  ASSERT_TRUE(test::wait_for([&] { return reader.state()["tg_error"] == "" && login.wait_for(0s) != std::future_status::ready; }, 1s));
  std::this_thread::sleep_for(200ms);
  // ... while the other endpoints answer, and it is still held when they have.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(reader.get("/api/state").status, 200);
    EXPECT_EQ(reader.get("/api/feed?after=0").status, 200);
  }
  EXPECT_EQ(login.wait_for(0s), std::future_status::timeout) << "the login was not held";
  EXPECT_EQ(login.get().body, (json{{"ok", true}, {"status", "code_wait"}}));
}

TEST(ApiMethods, StateChangingEndpointsActOnlyOnPost) {
  RunningReader reader({.scenario = account_scenario()});
  ASSERT_TRUE(reader.wait_for_status("need_login"));
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold"}}}}}).status, 200);
  const std::string settings_before = test::read_text(reader.home() / "settings.json");
  for (const char* name : {"login_qr", "login_phone", "login_code", "login_password", "logout", "channels",
                           "settings", "test_signal"}) {
    // The body a cross-site form or a script could send along.
    const ApiAnswer a = reader.call("GET", std::string("/api/") + name,
                                    json{{"channels", json::array()}, {"phone", "+4915112345678"}, {"text", "BUY EURUSD"},
                                         {"common_dir", "/elsewhere"}});
    EXPECT_EQ(a.status, 400) << name;
    EXPECT_EQ(a.body, (json{{"error", std::string(name) +
                                          " changes the reader's state and is served only to POST with the "
                                          "x-ryx-token header; nothing was changed"}}));
  }
  // An <img> elsewhere on the machine sends the cookie and no header.
  const std::string img = test::http_request(
      reader.port(), "GET /api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ryx_t=" + reader.token() + "\r\n\r\n");
  EXPECT_EQ(img.substr(0, 12), "HTTP/1.1 400");
  const json state = reader.state();
  EXPECT_EQ(state["status"], "need_login");
  EXPECT_EQ(state["feed_n"], 0);
  EXPECT_EQ(state["channels"].size(), 1u);
  EXPECT_EQ(test::read_text(reader.home() / "settings.json"), settings_before);
  // Reading endpoints answer GET.
  for (const char* path : {"/api/state", "/api/feed", "/api/results", "/api/history?ch=1", "/api/template?ch=1"}) {
    EXPECT_EQ(reader.get(path).status, 200) << path;
  }
  EXPECT_EQ(reader.call("GET", "/api/parse", json{{"text", "BUY EURUSD"}}).status, 200);
}

}  // namespace
}  // namespace ryx
