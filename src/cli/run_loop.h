#pragma once
// `run`: the reader itself. Serves the web page, keeps the heartbeat going and
// keeps Telegram connected for as long as the process lives: it waits for an
// API key or a login, catches up after every connection and reconnects after
// every loss. SIGINT, SIGTERM and SIGHUP stop it; the engine state is saved then.

#include <cstdint>
#include <map>
#include <string>

#include <asio/awaitable.hpp>

namespace ryx {

class ReaderApp;
class Store;

struct RunOptions {
  std::string host;
  int port = 8765;
  bool open_browser = true;
  bool allow_remote = false;
};

// Runs until stopped by a signal; returns the exit status. Throws when the
// web server cannot listen (nothing has been printed then).
int run_reader(ReaderApp& app, const RunOptions& options);

// The newest message id of every configured channel's history (the largest
// mid of its records, since edits of older messages are recorded too).
// Channels without a readable record are left out.
[[nodiscard]] std::map<std::int64_t, std::int64_t> catch_up_map(const Store& store);

// The connection loop, for ever.
asio::awaitable<void> connection_loop(ReaderApp& app);

}  // namespace ryx
