#include "service/reader_app.h"

#include <gtest/gtest.h>

#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "storage/store.h"
#include "support/fake_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"

namespace ryx {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

constexpr std::int64_t GOLD = -1001000000001;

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

TEST_F(ConnectionLoop, LoginWhileWaitingGoesOnlineAndCatchesUp) {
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
  const auto out = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return clients_made() > before; }, 30s));
  const auto waited = std::chrono::steady_clock::now() - out;
  EXPECT_GT(waited, 19s);
  EXPECT_LT(waited, 40s);
}

}  // namespace
}  // namespace ryx
