/*
 * Lets a test talk to a live WebServer while controlling what its backend answers. A test fills in
 * a FakeBackend, hands it to TestServer and connects to port(). Work that must not race with the
 * server goes through on_loop, and the destructor shuts everything down.
 */
#pragma once
// An in-process WebServer on 127.0.0.1 with a free port, served by its own
// io_context on a background thread, with a backend double.

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "web/server.h"

namespace ryx::test {

class FakeBackend : public WebBackend {
 public:
  std::string token_text = "tok-3f9a";
  std::filesystem::path folder;
  Endpoints table;

  [[nodiscard]] std::string token() const override { return token_text; }
  [[nodiscard]] std::filesystem::path static_dir() const override { return folder; }
  [[nodiscard]] std::string version() const override { return "1.0.0"; }
  [[nodiscard]] const Endpoints& endpoints() const override { return table; }
};

class TestServer {
 public:
  // Port 0 lets the system pick a free port, which port() then reports. start() comes before the
  // thread so that run() already has work and does not return at once.
  TestServer(FakeBackend& backend, bool allow_remote = false, ServerLimits limits = {}) {
    server_ = std::make_unique<WebServer>(io_, backend, "127.0.0.1", 0, allow_remote, limits);
    server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() is posted so that it runs on the loop's thread, not beside its handlers. join() then
  // waits for run() to return.
  ~TestServer() {
    asio::post(io_, [this] { server_->stop(); });
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int port() const { return server_->port(); }
  [[nodiscard]] std::size_t connections() const { return server_->connections(); }
  // Runs f on the server's thread and waits for it.
  template <typename F>
  auto on_loop(F f) {
    // The task carries f's result or exception back to the caller. Capturing it by reference works
    // because get() blocks until it has run; calling on_loop from the server's own thread would
    // therefore deadlock.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }
  WebServer& server() { return *server_; }

 private:
  // Declared before server_ so that it is destroyed after it, since the server is built on this
  // context.
  asio::io_context io_;
  std::unique_ptr<WebServer> server_;
  std::thread thread_;
};

}  // namespace ryx::test
