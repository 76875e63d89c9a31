#pragma once
// The one process-wide log. Senders: "ryx" (service, command line, setup
// checks), "ryx.telegram", "ryx.web", and the Telegram client library's own
// messages (also under "ryx.telegram", but only from warning upwards).
// Until configure_log runs, messages go nowhere.

#include <spdlog/logger.h>

#include <filesystem>

namespace ryx::log {

[[nodiscard]] spdlog::logger& ryx();
[[nodiscard]] spdlog::logger& telegram();
[[nodiscard]] spdlog::logger& web();
// For messages that come from the Telegram client library itself.
[[nodiscard]] spdlog::logger& library();

// reader.log in folder (rotated before a write would bring it to 2,000,000
// bytes or more; generations .1 to .3) plus a console copy on standard output
// when the process has one (on a terminal, warnings and errors in colour).
// verbose lowers the threshold from info to debug; library messages stay at
// warning and up either way. Without `console` (a process started without
// standard output) only the file is written.
void configure_log(const std::filesystem::path& folder, bool verbose, bool console = true);

// The file sink's line for a message, exposed for tests:
// "2026-01-31 14:05:09,042 INFO ryx: text".
[[nodiscard]] const char* level_name(spdlog::level::level_enum level);

}  // namespace ryx::log
