// Writes every text the parse benchmark reads into a folder, one file per
// text: the channel posts, the short examples and the long inputs.
//
// usage: parse_inputs DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "parse_inputs.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: parse_inputs DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  bool ok = true;
  int n = 0;
  for (const std::string& text : ryx::bench::channel_messages()) ok &= write(dir / ("post_" + std::to_string(n++)), text);
  n = 0;
  for (const std::string& text : ryx::bench::examples()) ok &= write(dir / ("example_" + std::to_string(n++)), text);
  for (const ryx::bench::LongInput& input : ryx::bench::long_inputs()) ok &= write(dir / ("long_" + std::string(input.name)), input.text);
  if (!ok) std::fputs("parse_inputs: cannot write the texts\n", stderr);
  return ok ? 0 : 1;
}
