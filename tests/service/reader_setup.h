#pragma once
// A reader service over folder trees of the test's own.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "service/reader_app.h"
#include "storage/store.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"
#include "telegram/tdlib_client.h"

namespace ryx::test {

namespace fs = std::filesystem;

// A reader folder over folder trees of the test's own: the user's home (where
// Common folders are detected) and a terminal's Common folder.
struct ReaderSetup {
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "user").string()};
  ScopedEnv keyring{"RYX_NO_KEYRING", "1"};
  ScopedEnv wine{"WINEPREFIX", std::nullopt};
  ScopedEnv demo_ui{"RYX_DEMO_UI", std::nullopt};
  ScopedEnv bridge_name{"RYX_BRIDGE", std::nullopt};
  ScopedEnv api_id{"RYX_API_ID", std::nullopt};
  ScopedEnv api_hash{"RYX_API_HASH", std::nullopt};
  ScopedEnv tdjson{"RYX_TDJSON", std::nullopt};
  fs::path common = dir / "common";
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(io, 1'767'225'600.35);
  // Telegram access on the library's test double.
  std::shared_ptr<ClientFactory> clients = std::make_shared<TdlibClientFactory>(FAKE_TDJSON);
  bool demo = false;
  std::unique_ptr<Store> store;
  std::unique_ptr<ReaderApp> app;

  ReaderSetup() {
    fs::create_directories(common);
    store = std::make_unique<Store>(dir / "home");
    store->settings.common_dir = common.string();
    store->settings.api_id = 12345;
    store->settings.api_hash = "0123456789abcdef";
  }
  ReaderApp& make() {
    ReaderAppOptions options;
    options.clock = clock;
    options.demo = demo;
    options.telegram = std::make_shared<ReaderOptions>();
    options.telegram->clients = clients;
    app = std::make_unique<ReaderApp>(*store, options);
    return *app;
  }
  // Runs the event loop until the condition holds (at most 10 seconds).
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  [[nodiscard]] fs::path bridge() const { return common / "RYX"; }
  // A status file whose last change lies `age` whole seconds before the clock.
  void expert(const std::string& file, const std::string& text, int age) const {
    const fs::path path = bridge() / "ea" / file;
    write_text(path, text);
    const std::chrono::sys_seconds changed{std::chrono::seconds(static_cast<std::int64_t>(std::floor(clock->now())) - age)};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(changed));
  }
};

}  // namespace ryx::test
