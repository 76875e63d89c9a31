#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ryx {

// A packaged desktop build (Windows or macOS) started without arguments opens
// the desktop front end, unless its own path names a command-line build
// ("cli" in any letter case). Every other start keeps its words.
[[nodiscard]] std::vector<std::string> packaged_default(std::vector<std::string> words, std::string_view self,
                                                        bool packaged, bool desktop_platform);

// The desktop front end's entry: runs it until its window closes and returns
// the exit status. Given by the program, which knows whether it has one.
using FrontEnd = std::function<int()>;

// The program's entry: reads the command line, creates what the command
// needs in order (store, log, reader service) and runs it. Returns the exit status.
int launch(int argc, char** argv, const FrontEnd& gui);

}  // namespace ryx
