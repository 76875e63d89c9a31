/*
 * Turns the words of a command line into a filled CommandLine, a help text or a one-line error.
 * read_command_line walks the words once: options are looked up in the table that options()
 * returns, checked against their kind and stored through the entry's own setter, while free words
 * are collected. Only after the last word is the first free word checked as the command and the
 * rest kept as its arguments. The option part of the help text is built from the same table.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace ryx {
namespace {

constexpr const char* PROGRAM = "ryx-reader";
constexpr const char* DESCRIPTION = "Read-only Telegram reader for the Corvanta EA (MetaTrader 5).";

// Decides what happens before the setter runs: none refuses a value given after "=", text is taken
// as it is, integer and number must first pass parse_integer or parse_number.
enum class ValueKind { none, text, integer, number };

// One row of the option table. The setter cannot report an error, so a value has to be checked
// before it is called; switches get an empty string.
struct Option {
  const char* name;  // long form
  const char* metavar;
  ValueKind kind;
  const char* help;
  std::function<void(CommandLine&, const std::string&)> set;
  const char* short_name = nullptr;
  // Decides the command by itself: the words after it are not read.
  bool ends_reading = false;
};

// Blanks around the number and one sign are accepted, so " +42 " gives 42, while "4 2", "4.0" and
// a lone "+" are refused. On failure out keeps its old value.
bool parse_integer(const std::string& text, std::int64_t& out) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return false;
  const std::string trimmed = text.substr(b, e - b);
  size_t i = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  if (i == trimmed.size()) return false;
  for (size_t k = i; k < trimmed.size(); ++k)
    if (trimmed[k] < '0' || trimmed[k] > '9') return false;
  // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE must
  // be wiped first. 9223372036854775807 passes; one more is refused.
  errno = 0;
  const long long v = std::strtoll(trimmed.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  out = v;
  return true;
}

bool parse_number(const std::string& text, double& out) {
  // strtod skips leading blanks by itself, so they are refused here; trailing ones are allowed
  // below. "2.5 " is read, " 2.5" and "2.5x" are not.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  // strtod takes hexadecimal forms; a decimal reader would not.
  if (text.find_first_of("xX") != std::string::npos) return false;
  out = v;
  return true;
}

// "-100" and "-.5" count, "-" and "-v" do not. This lets a negative channel id stand as a value
// without being taken for an option.
bool looks_negative_number(const std::string& word) {
  double ignored = 0;
  return word.size() > 1 && word[0] == '-' && parse_number(word, ignored);
}

// The list is static because read_command_line keeps pointers to its entries. --help is not in it
// and is handled apart.
const std::vector<Option>& options() {
  static const std::vector<Option> list = {
      {"--home", "HOME", ValueKind::text, "settings folder (default: per-user app folder; RYX_HOME also works)",
       [](CommandLine& c, const std::string& v) { c.home = v; }},
      {"--host", "HOST", ValueKind::text, "web UI address (default 127.0.0.1)",
       [](CommandLine& c, const std::string& v) { c.host = v; }},
      {"--port", "PORT", ValueKind::integer, "web UI port (default 8765)",
       [](CommandLine& c, const std::string& v) {
         std::int64_t n = 0;
         // The result can be ignored because read_command_line has already run the same check on
         // the value before calling the setter.
         parse_integer(v, n);
         c.port = n;
       }},
      {"--allow-remote", nullptr, ValueKind::none, "accept any Host header (Docker; token still needed)",
       [](CommandLine& c, const std::string&) { c.allow_remote = true; }},
      {"--no-browser", nullptr, ValueKind::none, "", [](CommandLine& c, const std::string&) { c.no_browser = true; }},
      {"--common", "COMMON", ValueKind::text, "MT5 Common/Files folder (overrides auto-detection)",
       [](CommandLine& c, const std::string& v) { c.common = v; }},
      {"--channel", "CHANNEL", ValueKind::integer, "",
       [](CommandLine& c, const std::string& v) {
         std::int64_t n = 0;
         parse_integer(v, n);
         c.channel = n;
       }},
      {"--from", "SINCE", ValueKind::text, "", [](CommandLine& c, const std::string& v) { c.since = v; }},
      {"--to", "UNTIL", ValueKind::text, "", [](CommandLine& c, const std::string& v) { c.until = v; }},
      {"--speed", "SPEED", ValueKind::number, "",
       [](CommandLine& c, const std::string& v) { parse_number(v, c.speed); }},
      {"--json", nullptr, ValueKind::none, "parse: print the whole reading as JSON",
       [](CommandLine& c, const std::string&) { c.as_json = true; }},
      {"--verbose", nullptr, ValueKind::none, "", [](CommandLine& c, const std::string&) { c.verbose = true; },
       "-v"},
      {"--version", nullptr, ValueKind::none, "print the version and exit",
       [](CommandLine& c, const std::string&) { c.cmd = "version"; }, "-V", true},
  };
  return list;
}

std::string commands_text() {
  std::string out;
  for (const char* c : COMMANDS) {
    if (!out.empty()) out += ",";
    out += c;
  }
  return "{" + out + "}";
}

std::string help_text() {
  std::string out = usage_line() + "\n\n" + DESCRIPTION + "\n\npositional arguments:\n";
  out += "  " + commands_text() + "\n";
  out += "  args\n\noptions:\n  -h, --help            show this help message and exit\n";
  for (const auto& o : options()) {
    std::string left = (o.short_name != nullptr ? std::string(o.short_name) + ", " : std::string()) + o.name;
    if (o.metavar != nullptr) left += std::string(" ") + o.metavar;
    std::string line = "  " + left;
    if (o.help[0] != '\0') {
      // Help starts at column 24: "  --common COMMON" is 17 characters and gets 7 blanks. A left
      // part of 24 or more moves its help to the next line, so the two never touch.
      if (line.size() < 24) line.append(24 - line.size(), ' ');
      else line += "\n" + std::string(24, ' ');
      line += o.help;
    }
    out += line + "\n";
  }
  return out;
}

bool valid_command(const std::string& word) {
  for (const char* c : COMMANDS)
    if (word == c) return true;
  return false;
}

}  // namespace

// The options are spelled out here, not taken from options(), so a new one must be added in both
// places; only the command list is generated.
std::string usage_line() {
  // Appended piece by piece: GCC 12 at -O2 warns falsely (-Warray-bounds) on
  // a chain of + on strings, depending on how it inlines the pieces.
  std::string line = "usage: ";
  line += PROGRAM;
  line += " [-h] [--home HOME] [--host HOST] [--port PORT] [--allow-remote] [--no-browser] [--common COMMON]"
          " [--channel CHANNEL] [--from SINCE] [--to UNTIL] [--speed SPEED] [--json] [-v] [-V] [";
  line += commands_text();
  line += "] [args ...]";
  return line;
}

CommandLineResult read_command_line(const std::vector<std::string>& words) {
  CommandLine line;
  std::vector<std::string> positional;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_ended || word.size() < 2 || word[0] != '-' || looks_negative_number(word)) {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (word == "-h" || word == "--help") return HelpRequest{help_text()};
    const Option* option = nullptr;
    std::optional<std::string> inline_value;
    if (word[1] != '-') {
      // Short forms are switches, one per word.
      for (const auto& o : options())
        if (o.short_name != nullptr && word == o.short_name) option = &o;
      if (option == nullptr) return CommandLineError{"unrecognized arguments: " + word};
      option->set(line, "");
      // Free words seen so far are dropped unchecked: "foo -V" still gives the version command.
      if (option->ends_reading) return line;
      continue;
    }
    std::string name = word;
    if (const auto eq = word.find('='); eq != std::string::npos) {
      name = word.substr(0, eq);
      inline_value = word.substr(eq + 1);
    }
    std::vector<const Option*> matches;
    for (const auto& o : options()) {
      // A full name wins at once. Otherwise "--ho" collects --home and --host and ends as
      // ambiguous, while "--po" finds only --port.
      if (name == o.name) {
        matches = {&o};
        break;
      }
      if (std::string_view(o.name).starts_with(name)) matches.push_back(&o);
    }
    // Table entries come before help: "--h" also fits --home and --host and is reported as
    // ambiguous, while "--he" fits neither and shows the help.
    if (std::string_view("--help").starts_with(name) && name.size() > 2 && matches.empty())
      return HelpRequest{help_text()};
    if (matches.empty()) return CommandLineError{"unrecognized arguments: " + word};
    if (matches.size() > 1) {
      std::string names;
      for (const auto* m : matches) names += std::string(names.empty() ? "" : ", ") + m->name;
      return CommandLineError{"ambiguous option: " + name + " could match " + names};
    }
    option = matches.front();
    const std::string label = std::string("argument ") + option->name;
    if (option->kind == ValueKind::none) {
      if (inline_value) return CommandLineError{label + ": ignored explicit argument '" + *inline_value + "'"};
      option->set(line, "");
      if (option->ends_reading) return line;
      continue;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= words.size()) return CommandLineError{label + ": expected one argument"};
      const std::string& next = words[i + 1];
      // A dash word is taken as the next option, so a forgotten value is noticed. A text that has
      // to start with a dash can be given after "=".
      if (next.size() > 1 && next[0] == '-' && !looks_negative_number(next))
        return CommandLineError{label + ": expected one argument"};
      value = next;
      ++i;
    }
    std::int64_t n = 0;
    double d = 0;
    if (option->kind == ValueKind::integer && !parse_integer(value, n))
      return CommandLineError{label + ": invalid int value: '" + value + "'"};
    if (option->kind == ValueKind::number && !parse_number(value, d))
      return CommandLineError{label + ": invalid float value: '" + value + "'"};
    option->set(line, value);
  }
  // Without free words the command stays at its default, run.
  if (!positional.empty()) {
    if (!valid_command(positional.front()))
      return CommandLineError{"argument cmd: invalid choice: '" + positional.front() + "' (choose from " +
                              commands_text() + ")"};
    line.cmd = positional.front();
    line.args.assign(positional.begin() + 1, positional.end());
  }
  return line;
}

}  // namespace ryx
