#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ryx {

// A packaged desktop build (Windows or macOS) started without arguments opens
// the desktop front end, unless its own path names a command-line build
// ("cli" in any letter case). Every other start keeps its words.
[[nodiscard]] std::vector<std::string> packaged_default(std::vector<std::string> words, std::string_view self,
                                                        bool packaged, bool desktop_platform);

// The program's entry: reads the command line, creates what the command
// needs in order (store, log, reader service) and runs it. Returns the exit status.
int launch(int argc, char** argv);

}  // namespace ryx
