#pragma once
// ReaderRuntime: the reader's running parts on an event loop that the host
// owns: the web server, the heartbeat and the Telegram connection loop. The
// command line's `run` hosts it until a signal comes, a desktop front end for
// as long as its window is open; neither needs anything else of the process.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>

#include "web/web_address.h"

namespace ryx {

class ReaderApp;
class ReaderWeb;
class WebServer;

struct RuntimeOptions {
  std::string host = "127.0.0.1";
  int port = 8765;
  bool allow_remote = false;           // any Host header is served
  std::filesystem::path static_dir;    // the page's folder (find_static_dir)
  // Where the page's address (without the token) is recorded while the web
  // server listens, so that another front end on the same reader folder can
  // show this reader's page; empty: not recorded.
  std::filesystem::path address_file;
};

// The page's address, without the access token, that a runtime recorded in
// this file; nothing when there is none or it is not such an address.
[[nodiscard]] std::optional<std::string> recorded_page(const std::filesystem::path& address_file);

class ReaderRuntime {
 public:
  ReaderRuntime(asio::io_context& io, ReaderApp& app, RuntimeOptions options);
  // Stops what still runs.
  ~ReaderRuntime();
  ReaderRuntime(const ReaderRuntime&) = delete;
  ReaderRuntime& operator=(const ReaderRuntime&) = delete;

  // Opens the web server, then starts the heartbeat and the connection loop
  // on the loop. Throws std::runtime_error when the server cannot listen;
  // nothing has started then.
  void start();
  // The page's address with the access token, and the notes that go with it.
  [[nodiscard]] WebAddress address() const;
  // Closes the web server and Telegram access, ends the heartbeat and the
  // connection loop, and saves the engine state. Called on the loop's thread
  // (or once it has stopped); the loop must stop or go before the ReaderApp
  // does. Removes the recorded address. Stopping twice does nothing more.
  void stop();

 private:
  asio::io_context& io_;
  ReaderApp& app_;
  RuntimeOptions options_;
  std::unique_ptr<ReaderWeb> backend_;
  std::unique_ptr<WebServer> server_;
  asio::cancellation_signal heartbeat_stop_;
  asio::cancellation_signal connection_stop_;
  bool running_ = false;
};

}  // namespace ryx
