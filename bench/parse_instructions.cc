// Reads the typical posts of the parse benchmark (those of up to 500
// characters) a number of times in one function, parse_rounds, so that
// parse_instructions.sh can count the instructions of the readings alone
// under callgrind: a steadier figure than a time on a shared machine.
//
// usage: parse_instructions [ROUNDS]   (default 10)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "recognise/parser.h"
#include "util/utf.h"

namespace {

std::vector<std::string> typical_posts() {
  std::vector<std::string> out;
  for (const std::string& m : ryx::bench::channel_messages()) {
    if (ryx::utf8_to_u32(m).size() <= 500) out.push_back(m);
  }
  return out;
}

// The function callgrind counts; kept out of line so that it has a name.
[[gnu::noinline]] std::size_t parse_rounds(const std::vector<std::string>& posts, int rounds) {
  std::size_t spans = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& post : posts) spans += ryx::parse(post).spans.size();
  }
  return spans;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::vector<std::string> posts = typical_posts();
  // A first reading, not counted, compiles the patterns that the later
  // readings reuse.
  for (const std::string& post : posts) (void)ryx::parse(post);
  const std::size_t spans = parse_rounds(posts, rounds);
  std::printf("posts %zu rounds %d readings %zu spans %zu\n", posts.size(), rounds, posts.size() * rounds, spans);
  return 0;
}
