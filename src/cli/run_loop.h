#pragma once
// `run`: the reader itself. Serves the web page, keeps the heartbeat going and
// keeps Telegram connected for as long as the process lives (ReaderRuntime).
// SIGINT, SIGTERM and SIGHUP stop it; the engine state is saved then.

#include <filesystem>
#include <string>

namespace ryx {

class ReaderApp;

struct RunOptions {
  std::string host;
  int port = 8765;
  bool open_browser = true;
  bool allow_remote = false;
  std::filesystem::path address_file;  // where the page's address is recorded while it serves
};

// Runs until stopped by a signal; returns the exit status. Throws when the
// web server cannot listen (nothing has been printed then).
int run_reader(ReaderApp& app, const RunOptions& options);

}  // namespace ryx
