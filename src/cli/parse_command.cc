#include "cli/parse_command.h"

#include <cstdio>
#include <string>

#include "recognise/parser.h"
#include "storage/store.h"

namespace ryx {

std::string parse_command_text(const std::vector<std::string>& words, std::FILE* input) {
  std::string text;
  if (!words.empty()) {
    for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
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
  const std::string text = parse_command_text(line.args, stdin);
  const auto tpl = store.template_for(line.channel.value_or(0));
  const json reading = explain(text, *tpl);
  const std::string out = reading.value("kind", std::string()) + " | " + reading.value("summary", std::string()) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace ryx
