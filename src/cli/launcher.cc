#include "cli/launcher.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/parse_command.h"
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

int fail(const std::string& message) {
  std::fprintf(stderr, "ryx-reader: error: %s\n", message.c_str());
  return 1;
}

int dispatch(const CommandLine& line) {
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

  log::configure_log(store.root(), line.verbose);
  return fail("the command '" + line.cmd + "' is not available in this build yet");
}

}  // namespace

int launch(int argc, char** argv) {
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
    return dispatch(std::get<CommandLine>(result));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace ryx
