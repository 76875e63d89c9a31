#include "cli/launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "bridge/folder_lock.h"
#include "cli/command_line.h"
#include "cli/demo.h"
#include "cli/parse_command.h"
#include "cli/run_loop.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "util/log.h"

namespace ryx {
namespace {

// A packaged desktop build started without arguments opens the desktop
// front end, unless its own path names a command-line build ("cli").
std::vector<std::string> packaged_default(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
#if defined(RYX_PACKAGED) && (defined(_WIN32) || defined(__APPLE__))
  std::string self = argc > 0 ? argv[0] : "";
  std::transform(self.begin(), self.end(), self.begin(), [](unsigned char c) { return std::tolower(c); });
  if (words.empty() && self.find("cli") == std::string::npos) words.push_back("gui");
#endif
  return words;
}

// A process started without standard streams (a windowed build) would hand
// their numbers to the next files it opens, and console output would land in
// those files. The missing streams are pointed at /dev/null instead; the
// result says whether standard output was there.
bool secure_standard_streams() {
  bool had_stdout = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) had_stdout = false;
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  return had_stdout;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "ryx-reader: error: %s\n", message.c_str());
  return 1;
}

// Runs one task on a fresh event loop and returns once it has finished; its
// error ends the command.
int run_on_loop(asio::awaitable<void> task) {
  asio::io_context loop;
  std::exception_ptr failure;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr e) { failure = e; });
  loop.run();
  if (failure) std::rethrow_exception(failure);
  return 0;
}

int dispatch(const CommandLine& line, bool console) {
  if (line.cmd == "version") {
    std::printf("%s\n", RYX_VERSION);
    return 0;
  }
  if (line.cmd == "gui") return fail("the desktop front end is not part of this build");

  Store store(line.home.value_or(""));
  if (line.common && !line.common->empty()) {
    store.settings.common_dir = *line.common;
    store.save_settings();
  }
  if (line.cmd == "parse") return run_parse_command(store, line);

  log::configure_log(store.root(), line.verbose, console);
  const bool publishes = line.cmd == "run" || line.cmd == "demo";
  // One publishing process per reader folder: a second would hand out the
  // same journal numbers and overwrite the engine state.
  std::unique_ptr<FolderLock> folder_lock;
  if (publishes) folder_lock = std::make_unique<FolderLock>(store.root(), "reader.lock");
  ReaderAppOptions app_options;
  app_options.lock_bridge = publishes;
  ReaderApp app(store, app_options);

  if (line.cmd == "demo") return run_on_loop(demo(app, line.speed));
  if (line.cmd != "run") return fail("the command '" + line.cmd + "' is not available in this build yet");

  RunOptions run;
  const json& web_host = store.settings.web_host;
  run.host = line.host && !line.host->empty() ? *line.host : web_host.get<std::string>();
  run.port = static_cast<int>(line.port && *line.port != 0 ? *line.port : store.settings.web_port.get<std::int64_t>());
  run.open_browser = store.settings.open_browser.get<bool>() && !line.no_browser;
  run.allow_remote = line.allow_remote;
  return run_reader(app, run);
}

}  // namespace

int launch(int argc, char** argv) {
  const bool console = secure_standard_streams();
  const auto words = packaged_default(argc, argv);
  const auto result = read_command_line(words);
  if (const auto* help = std::get_if<HelpRequest>(&result)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<CommandLineError>(&result)) {
    std::fprintf(stderr, "%s\nryx-reader: error: %s\n", usage_line().c_str(), error->message.c_str());
    return 2;
  }
  try {
    return dispatch(std::get<CommandLine>(result), console);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace ryx
