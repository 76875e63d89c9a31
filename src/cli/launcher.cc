#include "cli/launcher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "cli/command_line.h"
#include "cli/demo.h"
#include "cli/export_command.h"
#include "cli/parse_command.h"
#include "cli/reader_setup.h"
#include "cli/run_loop.h"
#include "service/doctor.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "util/files.h"
#include "util/log.h"
#include "util/platform.h"

namespace ryx {
namespace {

#if defined(RYX_PACKAGED)
constexpr bool PACKAGED = true;
#else
constexpr bool PACKAGED = false;
#endif

// The web port from the command line, else the setting; refused outside 1-65535.
int web_port(const CommandLine& line, const Settings& settings) {
  const std::int64_t port =
      line.port && *line.port != 0 ? *line.port : setting_integer(settings.web_port, "web_port");
  if (port < 1 || port > 65535) throw std::runtime_error("the web port must lie between 1 and 65535, not " +
                                                         std::to_string(port));
  return static_cast<int>(port);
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

int dispatch(const CommandLine& line, bool console, const FrontEnd& gui) {
  if (line.cmd == "version") {
    std::printf("%s\n", RYX_VERSION);
    return 0;
  }
  if (line.cmd == "gui") return gui();

  Store store(line.home.value_or(""));
  const bool unreadable_settings = store.settings_unreadable();
  const bool publishes = line.cmd == "run" || line.cmd == "demo";
  const bool new_common = line.common && !line.common->empty();
  // Kept even when the folder does not exist yet: the terminal may be
  // installed later. Saved once the locks below are held.
  if (new_common) store.settings.common_dir = *line.common;
  // One publishing process per reader folder and per bridge folder: a second
  // would hand out the same journal numbers and overwrite the engine state.
  // Both are taken before anything is changed (settings, token, log), so a
  // refused start leaves this reader folder as it was.
  std::unique_ptr<FolderLock> folder_lock;
  std::shared_ptr<FolderLock> bridge_lock;
  if (publishes) {
    folder_lock = std::make_unique<FolderLock>(store.root(), Store::lock_name());
    bridge_lock = lock_bridge_folder(store);
  }
  if (line.cmd == "export") {
    // A running reader holds the Telegram database: connecting beside it
    // would fail and wrongly ask the user to log in.
    try {
      folder_lock = std::make_unique<FolderLock>(store.root(), Store::lock_name());
    } catch (const FolderBusy&) {
      return fail(READER_RUNNING);
    }
  }
  if (new_common) store.save_settings();
  if (line.cmd == "parse") return run_parse_command(store, line);

  log::configure_log(store.root(), line.verbose, console);
  if (unreadable_settings) {
    log::ryx().warn("{} is not valid JSON: the reader runs with the default settings. The file {} {}; mend it there "
                    "and put it back as settings.json while the reader is stopped.",
                    store.settings_path().string(),
                    store.settings_unreadable() ? "will be moved, at the next change of the settings, to"
                                                : "was moved to",
                    store.broken_settings_path().string());
  }
  ReaderAppOptions app_options = reader_app_options(publishes, std::move(bridge_lock));
  app_options.load_state_later = line.cmd == "run";  // read while the web page is already served
  ReaderApp app(store, std::move(app_options));

  if (line.cmd == "doctor") {
    // Whatever the rows say, the checks themselves ran.
    std::fputs(doctor_text(doctor(app)).c_str(), stdout);
    return 0;
  }
  if (line.cmd == "rebuild") return run_rebuild_command(app, line);
  if (line.cmd == "export") return run_export_command(app, line);
  if (line.cmd == "demo") {
    run_on_loop(demo(app, line.speed));
    app.save_engine();  // a complete engine_state.json, as after a Ctrl+C of run
    return demo_report(app);
  }
  if (line.cmd != "run") return fail("the command '" + line.cmd + "' is not available in this build yet");

  RunOptions run;
  run.host = line.host && !line.host->empty() ? *line.host : setting_text(store.settings.web_host, "web_host");
  run.port = web_port(line, store.settings);
  run.open_browser = !line.no_browser && truthy(store.settings.open_browser);
  run.allow_remote = line.allow_remote;
  run.address_file = store.web_address_path();
  return run_reader(app, run);
}

}  // namespace

std::vector<std::string> packaged_default(std::vector<std::string> words, std::string_view self, bool packaged,
                                          bool desktop_platform) {
  std::string lower(self);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (packaged && desktop_platform && words.empty() && lower.find("cli") == std::string::npos) words.push_back("gui");
  return words;
}

int launch(int argc, char** argv, const FrontEnd& gui) {
  const bool console = secure_standard_streams();
  // A closed reader of our output must not end the process before the
  // engine is saved.
  ignore_broken_pipe();
  const auto words = packaged_default(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                                      argc > 0 ? argv[0] : "", PACKAGED, desktop_platform());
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
    return dispatch(std::get<CommandLine>(result), console, gui);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace ryx
