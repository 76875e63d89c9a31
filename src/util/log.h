#pragma once
// The one process-wide log. Senders: "ryx" (service, command line, setup
// checks), "ryx.telegram", "ryx.web", and the Telegram client library's own
// messages (also under "ryx.telegram", but only from warning upwards).
// Until configure_log runs, messages go nowhere.

#include <fmt/core.h>
#include <spdlog/logger.h>

#include <filesystem>

namespace ryx::log {

// spdlog's logger with the formatting done out of line. spdlog's own message
// templates instantiate all of fmt's formatting code in every file that logs
// (seconds of compile time per file); these pass the arguments type-erased
// to one function in log.cc. The format text is still checked against the
// arguments at compile time.
class Logger : public spdlog::logger {
 public:
  using spdlog::logger::logger;

  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) {
    write(spdlog::level::trace, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) {
    write(spdlog::level::debug, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    write(spdlog::level::info, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    write(spdlog::level::warn, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) {
    write(spdlog::level::err, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void critical(fmt::format_string<Args...> format, Args&&... args) {
    write(spdlog::level::critical, format, fmt::make_format_args(args...));
  }

 private:
  void write(spdlog::level::level_enum level, fmt::string_view format, fmt::format_args args);
};

[[nodiscard]] Logger& ryx();
[[nodiscard]] Logger& telegram();
[[nodiscard]] Logger& web();
// For messages that come from the Telegram client library itself.
[[nodiscard]] Logger& library();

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
