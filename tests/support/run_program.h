#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ryx::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::string stdin_text;
  bool close_stdin = false;                               // start with no standard input at all
  bool close_stdout = false;                              // start with no standard output at all
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes a variable
  int timeout_seconds = 60;
};

// This process's environment as "NAME=value" entries, with the changes
// applied (nullopt removes a variable).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

// Runs a program to its end with the given arguments, capturing both output
// streams. The environment is the test's own with the changes in options.env.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProgramOptions& options = {});

// The built ryx-reader.
ProgramResult run_reader(const std::vector<std::string>& args, const ProgramOptions& options = {});

}  // namespace ryx::test
