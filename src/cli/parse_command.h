#pragma once

#include "cli/command_line.h"

namespace ryx {

class Store;

// `parse`: reads the free words (or standard input, saying so on standard
// error when that is a terminal), turns each backslash-n into a line break,
// reads it with the channel's template and prints "KIND | summary", or with
// --json the whole reading record (explain). Returns the exit status.
int run_parse_command(Store& store, const CommandLine& line);

// The text the command reads: the words joined by blanks, else all of
// standard input (from a terminal: up to the first Ctrl+D); "\n" typed as
// two characters becomes a line break.
[[nodiscard]] std::string parse_command_text(const std::vector<std::string>& words, std::FILE* input);

}  // namespace ryx
