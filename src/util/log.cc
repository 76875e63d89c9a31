/*
 * Carries log messages from the named loggers to a rotating file and, if wanted, the console. The
 * loggers are created on first use and share one distributing sink, which starts out empty.
 * Logger::write formats the text, and spdlog then passes it through that sink to whatever
 * configure_log has installed. Because the loggers hold the distributing sink rather than the file
 * or console sinks, the outputs can be replaced without touching the loggers.
 */
#include "util/log.h"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "util/platform.h"

namespace ryx::log {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxLogBytes = 2'000'000;
constexpr int kGenerations = 3;

// Converts spdlog's time point for the platform's function of the same name; the whole seconds are
// all that survive, so the file sink works out milliseconds separately.
std::tm local_time(std::chrono::system_clock::time_point when) {
  return ryx::local_time(std::chrono::system_clock::to_time_t(when));
}

// reader.log: "date time,millis LEVEL name: message", rotated by size.
class ReaderLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ReaderLogSink(fs::path path) : path_(std::move(path)) { open(); }
  ~ReaderLogSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }

 protected:
  // base_sink calls this with its mutex held, so file_ and size_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::tm tm = local_time(msg.time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            msg.time.time_since_epoch()).count() % 1000;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    std::string line = stamp;
    line += level_name(msg.level);
    line += ' ';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += ": ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    // The size is checked before writing, so a line is never split between two files. At 1,999,950
    // bytes a line of 50 rotates first, one of 49 does not. An empty file is not rotated, so a
    // single oversized line is still written.
    if (size_ > 0 && size_ + line.size() >= kMaxLogBytes) rotate();
    // When the file could not be opened, the line is dropped here and the other sinks still get
    // it.
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
  }
  void flush_() override {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  // Append mode keeps the log of earlier runs, and size_ starts from what is already there so that
  // the limit counts those bytes too. An unreadable size counts as 0.
  void open() {
    file_ = std::fopen(path_.c_str(), "ab");
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    size_ = ec ? 0 : size;
  }

  // Shifts the files by one generation and starts a new one. The file is closed before it is
  // renamed, since Windows does not normally rename an open file. Errors land in ec and are
  // ignored: a generation that does not exist yet is normal.
  void rotate() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    const auto generation = [&](int n) {
      fs::path p = path_;
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + string.
      p += '.';
      p += std::to_string(n);
      return p;
    };
    fs::remove(generation(kGenerations), ec);
    // Runs from the oldest down, so that each target name is free: .2 becomes .3, then .1 becomes
    // .2. Counting upwards would overwrite .2 with .1 before .2 had moved.
    for (int n = kGenerations - 1; n >= 1; --n) fs::rename(generation(n), generation(n + 1), ec);
    fs::rename(path_, generation(1), ec);
    open();
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// The colour a terminal shows a line of this level in; nothing for plain lines.
const char* colour_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::warn: return "\x1b[33m";      // yellow
    case spdlog::level::err: return "\x1b[31m";       // red
    case spdlog::level::critical: return "\x1b[1;31m";  // bold red
    default: return nullptr;
  }
}

// Colour codes only for a terminal that shows them: in a file or a pipe they
// would be noise.
bool terminal_shows_colour() {
  if (!colour_terminal(stdout)) return false;
  const char* term = std::getenv("TERM");
  // NO_COLOR turns colour off by being present, even when empty. A missing TERM does not turn it
  // off.
  return std::getenv("NO_COLOR") == nullptr && !(term != nullptr && std::string_view(term) == "dumb");
}

// Console copy: "hh:mm:ss message", warnings and errors in colour when
// `colour` is set (the text itself stays the same).
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ConsoleSink(bool colour) : colour_(colour) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::tm tm = local_time(msg.time);
    const char* colour = colour_ ? colour_of(msg.level) : nullptr;
    // The payload is a view without a guaranteed terminating zero, hence the explicit length.
    std::fprintf(stdout, "%s%02d:%02d:%02d %.*s%s\n", colour != nullptr ? colour : "", tm.tm_hour, tm.tm_min,
                 tm.tm_sec, static_cast<int>(msg.payload.size()), msg.payload.data(),
                 colour != nullptr ? "\x1b[0m" : "");
    std::fflush(stdout);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  const bool colour_;
};

// Built on first call, so a logger used during static initialisation in another file still finds
// it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
  static auto sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sinks;
}

Logger& make(const char* name, spdlog::level::level_enum level) {
  // Never destroyed: messages may be logged from static destructors and threads.
  auto* logger = new Logger(name, shared_sinks());
  logger->set_level(level);
  // Every level is at or above trace, so each message that gets logged is also flushed.
  logger->flush_on(spdlog::level::trace);
  return *logger;
}

Logger& ryx_logger() {
  static Logger& l = make("ryx", spdlog::level::info);
  return l;
}
Logger& telegram_logger() {
  static Logger& l = make("ryx.telegram", spdlog::level::info);
  return l;
}
Logger& web_logger() {
  static Logger& l = make("ryx.web", spdlog::level::info);
  return l;
}
// Shares its name with telegram_logger but is a separate object, so its threshold can differ while
// the lines look alike.
Logger& library_logger() {
  static Logger& l = make("ryx.telegram", spdlog::level::warn);
  return l;
}

}  // namespace

Logger& ryx() { return ryx_logger(); }
Logger& telegram() { return telegram_logger(); }
Logger& web() { return web_logger(); }
Logger& library() { return library_logger(); }

void Logger::write(spdlog::level::level_enum level, fmt::string_view format, fmt::format_args args) {
  // Checked before formatting, so a message below the threshold costs no formatting.
  if (!should_log(level)) return;
  // As spdlog's own templates do: a text that does not format goes to the
  // error handler instead of throwing at the caller.
  try {
    fmt::memory_buffer text;
    fmt::vformat_to(fmt::appender(text), format, args);
    // Passed on as finished text, not as a format, so braces that came in with an argument are not
    // interpreted again.
    log(level, spdlog::string_view_t(text.data(), text.size()));
  } catch (const std::exception& e) {
    err_handler_(e.what());
  }
}

const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
  }
}

// Can be called again: set_sinks replaces the whole list, so lines are not doubled. The has_stdout
// check keeps the console sink out when descriptor 1 is closed.
void configure_log(const fs::path& folder, bool verbose, bool console) {
  auto sinks = shared_sinks();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> list;
  list.push_back(std::make_shared<ReaderLogSink>(folder / "reader.log"));
  if (console && ryx::has_stdout()) list.push_back(std::make_shared<ConsoleSink>(terminal_shows_colour()));
  sinks->set_sinks(std::move(list));
  const auto threshold = verbose ? spdlog::level::debug : spdlog::level::info;
  ryx().set_level(threshold);
  telegram().set_level(threshold);
  web().set_level(threshold);
  library().set_level(spdlog::level::warn);
}

}  // namespace ryx::log
