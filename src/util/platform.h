#pragma once
// What the start-up, the console and the log need from the operating system
// (platform_posix.cc, platform_win32.cc).

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace ryx {

// A process started without standard streams (a windowed build) would hand
// their numbers to the next files it opens, and console output would land in
// those files. The missing streams are pointed at the null device instead;
// the result says whether standard output was there.
bool secure_standard_streams();
// Whether standard output is open at all.
[[nodiscard]] bool has_stdout();
// Whether the stream is a terminal (a console window on Windows).
[[nodiscard]] bool is_terminal(std::FILE* stream);
// Whether the stream is a terminal that shows ANSI colour codes; on Windows
// the console is switched to showing them.
[[nodiscard]] bool colour_terminal(std::FILE* stream);
// One read of the stream's own descriptor, past its buffer: what a terminal
// hands over at once (a line, or what was typed before the end-of-input key).
// The count of bytes, 0 at the end, negative on failure.
[[nodiscard]] long read_once(std::FILE* stream, char* buf, std::size_t size);

// A closed reader of our output (a pipe into head) must not end the process;
// writes just fail.
void ignore_broken_pipe();
// The signals that ask the reader to stop: Ctrl+C, a termination request,
// and a closed terminal (as when an SSH session ends) where there is one.
[[nodiscard]] std::vector<int> stop_signals();

// Hands heap memory that was freed back to the operating system, where the
// allocator would keep it for later (glibc keeps the holes a large state
// leaves after it has been read and its text dropped).
void release_free_memory();

// The operating system's name as it reports it: "Linux", "Darwin", "Windows".
[[nodiscard]] std::string os_name();
// A platform where a packaged build opens the desktop front end by default.
[[nodiscard]] bool desktop_platform();
// This machine's network name; empty when it has none.
[[nodiscard]] std::string host_name();
// The local calendar time of a Unix time.
[[nodiscard]] std::tm local_time(std::time_t when);
// Ends the process at once, as an outside kill would: no handler, no
// destructor, no buffered output (crash drills).
[[noreturn]] void kill_self();

}  // namespace ryx
