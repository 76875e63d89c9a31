#pragma once
// The command line: a command word, free words and options.
//   ryx-reader [options] [command] [words...] [options]
// Long options may be shortened to any unambiguous prefix; a value follows
// its option as the next word or after "="; a word that looks like a
// negative number is always a value, never an option.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ryx {

inline constexpr const char* COMMANDS[] = {"run", "gui", "parse", "doctor", "export", "rebuild", "demo", "version"};

struct CommandLine {
  std::string cmd = "run";
  std::vector<std::string> args;
  std::optional<std::string> home;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  bool allow_remote = false;
  bool no_browser = false;
  std::optional<std::string> common;
  std::optional<std::int64_t> channel;
  std::optional<std::string> since;
  std::optional<std::string> until;
  double speed = 1.0;
  bool verbose = false;
  bool as_json = false;  // parse: the whole reading record instead of one line
};

// What reading the arguments gave: the record, a request for help (the text
// to print), or an error (the one-line message; the caller adds the usage line).
struct HelpRequest {
  std::string text;
};
struct CommandLineError {
  std::string message;
};
using CommandLineResult = std::variant<CommandLine, HelpRequest, CommandLineError>;

[[nodiscard]] CommandLineResult read_command_line(const std::vector<std::string>& words);
[[nodiscard]] std::string usage_line();

}  // namespace ryx
