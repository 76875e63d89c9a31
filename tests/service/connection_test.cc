#include "service/reader_app.h"

#include <gtest/gtest.h>

#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "service/doctor.h"
#include "storage/store.h"
#include "support/fake_client.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"
#include "util/log.h"

namespace ryx {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

constexpr std::int64_t GOLD = -1001000000001;
constexpr std::int64_t FX = -1001000000002;

TEST(CatchUpMap, TakesTheNewestIdOfEveryConfiguredChannel) {
  TempDir dir;
  Store store(dir.path());
  store.settings.channels = json::parse(R"([{"id": -1001, "enabled": false}, {"id": -1002}, {"id": -1003},
                                            {"id": -1004}])");
  auto rec = [](std::int64_t mid) { return json{{"ch", -1}, {"mid", mid}, {"text", "x"}}; };
  store.append_history(-1001, rec(10));
  store.append_history(-1001, rec(11));
  store.append_history(-1001, rec(10));  // an edit of an older message, recorded last
  store.append_history(-1002, rec(5));
  test::write_text(store.history_path(-1003), "{\"mid\": 7, \"te");  // only a broken line
  store.append_history(-1009, rec(99));  // not configured
  const auto map = catch_up_map(store);
  EXPECT_EQ(map, (std::map<std::int64_t, std::int64_t>{{-1001, 11}, {-1002, 5}}));
}

// The connection loop of a reader service on the fake client.
class ConnectionLoop : public ::testing::Test {
 protected:
  ConnectionLoop() {
    auto& gold = clients->account->history[GOLD];
    for (std::int64_t id = 1; id <= 12; ++id)
      gold.push_back(Message{.id = id, .date = 1700000000 + 60 * (id - 1), .text = "post " + std::to_string(id)});
    store = std::make_unique<Store>(dir / "home");
    store->settings.channels = json::parse(R"([{"id": -1001000000001, "name": "Gold"}])");
    app_options.telegram = std::make_shared<ReaderOptions>();
    app_options.telegram->clients = clients;
  }
  ~ConnectionLoop() override { app.reset(); }
  // The clients made so far.
  [[nodiscard]] std::size_t clients_made() const { return clients->made.size(); }
  void start() {
    app = std::make_unique<ReaderApp>(*store, app_options);
    asio::co_spawn(io, app->connection_loop(), asio::detached);
  }
  // Runs the loop until the condition holds; false when the time runs out first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io.run_for(20ms);
    }
    return true;
  }
  template <class T>
  void run_task(asio::awaitable<T> task) {
    bool finished = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, auto&&...) {
      finished = true;
      if (e) std::rethrow_exception(e);
    });
    ASSERT_TRUE(run_until([&] { return finished; }, 10s));
  }
  [[nodiscard]] std::string status() const { return app->telegram_status(); }

  // A key from the developer's shell would end the wait for one.
  test::ScopedEnv no_id{"RYX_API_ID", std::nullopt};
  test::ScopedEnv no_hash{"RYX_API_HASH", std::nullopt};
  TempDir dir;
  asio::io_context io;
  std::shared_ptr<test::FakeClientFactory> clients = std::make_shared<test::FakeClientFactory>();
  std::unique_ptr<Store> store;
  ReaderAppOptions app_options;
  std::unique_ptr<ReaderApp> app;
};

TEST_F(ConnectionLoop, WaitsForAKeyAndConnectsSoonAfterItIsSaved) {
  start();
  ASSERT_TRUE(run_until([&] { return status() == "no_api_key"; }, 5s));
  ASSERT_FALSE(run_until([&] { return status() != "no_api_key"; }, 2500ms));  // it waits
  store->settings.api_id = 12345;
  store->settings.api_hash = "0123456789abcdef";
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return status() == "need_login"; }, 5s)) << status();
  EXPECT_LT(std::chrono::steady_clock::now() - saved, 5s);  // the key is looked for every 2 seconds
}

TEST_F(ConnectionLoop, AKeyEnteredWhileWaitingForTheLoginTakesANewClientAtOnce) {
  // Telegram refuses a wrong key only at the login, so the user enters the
  // right one while the loop waits for the login on a client with the old one.
  store->settings.api_id = 1111;
  store->settings.api_hash = "wrong";
  start();
  ASSERT_TRUE(run_until([&] { return status() == "need_login"; }, 5s)) << status();
  ASSERT_FALSE(run_until([&] { return clients_made() > 1; }, 1500ms));  // an unchanged key keeps the client
  store->settings.api_id = 12345;
  store->settings.api_hash = "0123456789abcdef";
  ASSERT_TRUE(run_until([&] { return clients_made() == 2 && status() == "need_login"; }, 3s)) << status();
  EXPECT_EQ(clients->setups.back().api_id, 12345);
  EXPECT_EQ(clients->setups.back().api_hash, "0123456789abcdef");
  run_task(app->login_phone("+4915112345678"));
  run_task(app->login_code("12345"));
  EXPECT_EQ(status(), "online");
}

TEST_F(ConnectionLoop, LoginWhileWaitingGoesOnlineAndCatchesUp) {
  auto clock = std::make_shared<test::ManualClock>(io, 1700001000);
  app_options.clock = clock;
  store->settings.api_id = 12345;
  store->settings.api_hash = "0123456789abcdef";
  store->append_history(GOLD, json{{"ch", GOLD}, {"chn", "Gold"}, {"mid", 9}, {"ts", 1700000480}, {"text", "old"}});
  start();
  ASSERT_TRUE(run_until([&] { return status() == "need_login"; }, 5s)) << status();
  run_task(app->login_phone("+4915112345678"));
  run_task(app->login_code("12345"));
  EXPECT_EQ(status(), "online");
  // Messages 10 to 12 were posted after the last one in the history.
  ASSERT_TRUE(run_until([&] { return store->read_history(GOLD).size() == 4; }, 3s))
      << store->read_history(GOLD).size();
  const auto records = store->read_history(GOLD);
  EXPECT_EQ(records[1]["mid"], 10);
  EXPECT_EQ(records[3]["mid"], 12);

  // After a logout the connection ends; a new client follows 20 seconds later.
  const auto before = clients_made();
  run_task(app->logout());
  EXPECT_EQ(status(), "need_login");
  ASSERT_TRUE(run_until([&] { return clock->sleeping() == 1; }, 5s));
  clock->advance(19.5);
  EXPECT_FALSE(run_until([&] { return clients_made() > before; }, 300ms));
  clock->advance(0.5);
  ASSERT_TRUE(run_until([&] { return clients_made() > before; }, 5s));
  EXPECT_EQ(clients_made(), before + 1);
}

TEST_F(ConnectionLoop, EveryConnectionReportsTheBlindPeriodAndWhatTheCatchUpPassedOn) {
  log::configure_log(dir / "home", true, false);
  auto clock = std::make_shared<test::ManualClock>(io, 1700001000);
  app_options.clock = clock;
  store->settings.api_id = 12345;
  store->settings.api_hash = "0123456789abcdef";
  store->settings.channels =
      json::parse(R"([{"id": -1001000000001, "name": "Gold"}, {"id": -1001000000002, "name": "FX Desk"}])");
  store->append_history(GOLD, json{{"ch", GOLD}, {"chn", "Gold"}, {"mid", 9}, {"ts", 1700000480}, {"text", "old"}});
  store->append_history(FX, json{{"ch", FX}, {"chn", "FX Desk"}, {"mid", 1}, {"ts", 1700000100}, {"text", "old"}});
  auto& fx = clients->account->history[FX];
  const auto fx_post = [&](std::int64_t id) {
    fx.push_back(Message{.id = id, .date = 1700000100 + id, .text = "fx " + std::to_string(id)});
  };
  fx_post(1);
  fx_post(2);
  const auto catch_up_rows = [&] {
    std::vector<json> rows;
    for (const json& row : app->feed_after(0, 1000).rows)
      if (row["kind"] == "CATCHUP") rows.push_back(row);
    return rows;
  };
  const auto login = [&] {
    ASSERT_TRUE(run_until([&] { return status() == "need_login"; }, 30s)) << status();
    run_task(app->login_phone("+4915112345678"));
    run_task(app->login_code("12345"));
    ASSERT_EQ(status(), "online");
  };

  // First connection of the run: the gap counts from the newest stored post.
  start();
  login();
  ASSERT_TRUE(run_until([&] { return catch_up_rows().size() == 1; }, 3s));
  EXPECT_EQ(catch_up_rows()[0]["summary"], "not receiving for 8 min; caught up 1 message in FX Desk, 3 in Gold");
  EXPECT_EQ(app->last_catch_up()->limit_reached(), false);

  // Online until a heartbeat at 1700001100; then the connection ends and
  // 12 minutes pass, with 3 new posts in Gold and 38 in FX Desk.
  clock->set(1700001100);
  app->write_heartbeat();
  const auto before = clients_made();
  run_task(app->logout());
  for (std::int64_t id = 13; id <= 15; ++id)
    clients->account->history[GOLD].push_back(Message{.id = id, .date = 1700001200, .text = "gold"});
  for (std::int64_t id = 3; id <= 40; ++id) fx_post(id);
  ASSERT_TRUE(run_until([&] { return clock->sleeping() == 1; }, 5s));  // the 20-second pause
  clock->advance(12 * 60);
  ASSERT_TRUE(run_until([&] { return clients_made() > before; }, 5s));
  login();
  ASSERT_TRUE(run_until([&] { return catch_up_rows().size() == 2; }, 3s));

  const std::string summary =
      "not receiving for 12 min; caught up 30 messages in FX Desk (limit reached: posts may be missing), 3 in Gold";
  const json row = catch_up_rows()[1];
  EXPECT_EQ(row["summary"], summary);
  EXPECT_EQ(row["catch_up"]["last_seen"], 1700001100);
  EXPECT_EQ(row["catch_up"]["connected"], 1700001820);
  EXPECT_EQ(row["catch_up"]["channels"],
            json::parse(R"([{"chn": "FX Desk", "passed": 30, "at_limit": true},
                            {"chn": "Gold", "passed": 3, "at_limit": false}])"));
  // The newest 30 of FX Desk went on to the history; 11 to 40 of the 38 new ones.
  EXPECT_EQ(store->read_history(FX).size(), 2u + 30u);
  EXPECT_EQ(store->read_history(FX).back()["mid"], 40);

  const std::string log = test::read_text(dir / "home" / "reader.log");
  EXPECT_NE(log.find("CATCHUP | " + summary), std::string::npos) << log;

  const auto checks = doctor(*app);
  const auto it = std::find_if(checks.begin(), checks.end(), [](const CheckRow& r) { return r.name == "Catch-up"; });
  ASSERT_NE(it, checks.end());
  EXPECT_EQ(it->status, "warn");
  EXPECT_EQ(it->detail, summary);
  EXPECT_FALSE(it->fix.empty());
}

}  // namespace
}  // namespace ryx
