#include "cli/export_command.h"

#include <exception>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "cli/command_line.h"
#include "service/reader_app.h"
#include "util/json.h"
#include "util/utc.h"

namespace ryx {
namespace {

// Two blanks of indentation, characters outside ASCII as JSON escapes.
void print_json(const json& value) {
  std::printf("%s\n", value.dump(2, ' ', true, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

std::string progress_line(const ExportJob& job) {
  std::string line = "  " + std::to_string(job.count) + " messages...";
  if (job.span) line += " (" + utc_date_time(job.span->first) + " to " + utc_date_time(job.span->second) + " UTC)";
  return line;
}

asio::awaitable<void> export_task(ReaderApp& app, const CommandLine& line, std::chrono::milliseconds every) {
  if (co_await app.connect_telegram() != "online") {
    std::printf("%s\n", LOGIN_FIRST);
    co_return;
  }
  // The list itself is not needed: asking for it lets the client library
  // meet the account's channels before their history is asked for.
  co_await app.dialogs();
  const std::string id = co_await app.start_export(line.channel, line.since.value_or(""), line.until.value_or(""));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  ExportJob job = *app.export_job(id);
  while (job.state == "running") {
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
    job = *app.export_job(id);
    std::printf("%s\n", progress_line(job).c_str());
    std::fflush(stdout);
  }
  print_json(job.to_json());
}

}  // namespace

int run_export_command(ReaderApp& app, const CommandLine& line, std::chrono::milliseconds every) {
  asio::io_context loop;
  std::exception_ptr failure;
  asio::co_spawn(loop, export_task(app, line, every), [&](std::exception_ptr e) {
    failure = e;
    loop.stop();  // the client library's own tasks would keep the loop going
  });
  loop.run();
  app.stop_telegram();
  if (failure) std::rethrow_exception(failure);
  return 0;
}

int run_rebuild_command(ReaderApp& app, const CommandLine& line) {
  for (const std::string& path : line.args) print_json(app.rebuild_replay(path));
  return 0;
}

}  // namespace ryx
