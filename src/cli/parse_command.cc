#include "cli/parse_command.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "recognise/parser.h"
#include "recognise/template.h"
#include "storage/store.h"
#include "util/files.h"
#include "util/json.h"
#include "util/platform.h"

namespace ryx {
namespace {

// A terminal in its usual line mode hands over one line per read. Ctrl+D
// hands over what has been typed so far: nothing at the start of a line,
// else a piece without a line end (a read larger than the terminal's line
// buffer never stops short otherwise). Both end the text, so the first
// Ctrl+D always does; reading to the end of the stream would need a second
// one after an unfinished line.
std::string read_terminal(std::FILE* input) {
  std::string text;
  char buf[65536];
  for (;;) {
    const long n = read_once(input, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (buf[n - 1] != '\n') break;
  }
  return text;
}

// Why the channel's template file does not load, or none when it loads or
// there is none. The store reads such a file as the empty template, which
// would let a user think the template they are trying out was applied.
std::optional<std::string> template_problem(const Store& store, std::int64_t ch) {
  const std::filesystem::path path = store.template_path(ch);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  const auto text = read_file(path);
  if (!text) return "cannot be read";
  try {
    (void)Template::from_json(*text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace

std::string parse_command_text(const std::vector<std::string>& words, std::FILE* input) {
  std::string text;
  if (!words.empty()) {
    for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
  } else if (is_terminal(input)) {
    text = read_terminal(input);
  } else if (input != nullptr) {
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, input)) > 0) text.append(buf, n);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int run_parse_command(Store& store, const CommandLine& line) {
  // Without words a user at a terminal would otherwise face a silent wait.
  if (line.args.empty() && is_terminal(stdin))
    std::fputs("Reading the message text from standard input until Ctrl+D (type or paste it, then press Ctrl+D).\n",
               stderr);
  const std::string text = parse_command_text(line.args, stdin);
  const std::int64_t ch = line.channel.value_or(0);
  if (const auto problem = template_problem(store, ch)) {
    std::fprintf(stderr, "ryx-reader: the template %s does not load (%s): the text is read without it.\n",
                 store.template_path(ch).string().c_str(), problem->c_str());
  }
  const auto tpl = store.template_for(ch);
  const json reading = explain(text, *tpl);
  const std::string out =
      line.as_json ? dump_readable(reading) + "\n"
                   : reading.value("kind", std::string()) + " | " + reading.value("summary", std::string()) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace ryx
