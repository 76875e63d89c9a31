#pragma once
// Runs a TelegramReader on the real TdlibClient over the libtdjson test
// double (fake_tdjson), with a controllable clock.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/store.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"
#include "util/json.h"

namespace ryx::test {

class ReaderFixture : public ::testing::Test {
 protected:
  ReaderFixture();
  ~ReaderFixture() override;
  // Every scenario ends with the read-only check of what reached the library.
  void TearDown() override;

  // Writes the scenario for the clients created from now on.
  void scenario(const json& s);
  // A new reader on the same reader folder (a restart of the program).
  TelegramReader& make_reader();
  // Runs the loop until the awaitable finishes (at most 10 s of real time).
  template <class T>
  T run(asio::awaitable<T> a);
  void run(asio::awaitable<void> a);
  // Runs the loop until pred holds (at most 5 s); whether it did.
  bool run_until(const std::function<bool()>& pred);
  // Lets the loop work for a moment.
  void settle(int ms = 100);
  // A command for the test double (see fake_tdjson/README.md).
  void control(const json& command);
  void push(const json& update) { control({{"push", update}}); }
  // The requests the test double received, in order.
  [[nodiscard]] std::vector<json> requests() const;
  [[nodiscard]] std::vector<std::string> request_types() const;
  // Logs in by code with the scenario's account and watches the given channels.
  void login_and_watch(const std::map<std::int64_t, std::string>& channels);

  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(io);
  TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<TelegramReader> reader;
  std::vector<std::string> statuses;
  std::vector<std::pair<std::string, json>> records;
  double connect_timeout = 2;
};

// A text message as TDLib sends it.
json tdlib_message(std::int64_t chat, std::int64_t server_id, std::int64_t date, const json& content,
                   const json& reply_to = nullptr, std::int64_t edit_date = 0);
json text_content(const std::string& text);
json photo_content(const std::string& caption);
// A scenario with the standard account (code 12345, optionally a password).
json base_scenario(const std::string& password = "");

template <class T>
T ReaderFixture::run(asio::awaitable<T> a) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result = std::move(value);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  if (!done) throw std::runtime_error("the operation did not finish");
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace ryx::test
