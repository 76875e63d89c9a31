#pragma once
// `export` and `rebuild`: a channel's history written as an archive and a
// replay file from the command line, and archives read again into fresh
// files with today's templates.

#include <chrono>
#include <cstdio>

namespace ryx {

class ReaderApp;
struct CommandLine;

inline constexpr const char* LOGIN_FIRST = "Log in first: run the reader and use the web UI.";
inline constexpr const char* READER_RUNNING = "the reader is running: use the export on its web page";

// Connects, starts an export job for --channel from --from to --to and
// prints a progress line every `every` until the job ends, then the job
// record. Returns the exit status: 0, also for a job that ended in error.
int run_export_command(ReaderApp& app, const CommandLine& line,
                       std::chrono::milliseconds every = std::chrono::seconds(2));

// Rebuilds every archive named by a free word, in order, printing each
// description; the first failure ends the command with its error (thrown).
int run_rebuild_command(ReaderApp& app, const CommandLine& line);

}  // namespace ryx
