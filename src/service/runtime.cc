/*
 * Brings up the web backend and server, records the page's address for another front end, and
 * spawns two long-running coroutines on the caller's io_context. start and stop pair through
 * running_, which start sets only once the server has started and without which stop does nothing,
 * so the destructor can call stop in any state. Each coroutine has its own cancellation signal and
 * completes into a handler made by report. The address is written without its token, and
 * recorded_page refuses a file that does not have that form.
 */
#include "service/runtime.h"

#include <exception>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include "service/reader_app.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"
#include "web/api.h"
#include "web/server.h"

namespace ryx {
namespace {

// Logs what escapes a background task; the loop goes on with the others.
auto report(const char* task) {
  // Called when a coroutine completes; e is null after a normal return. task is kept as a bare
  // pointer, so it must outlive the coroutine, as a string literal does.
  return [task](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::system_error& err) {
      if (err.code() == asio::error::operation_aborted) return;  // stopped
      log::ryx().error("{} stopped: {}", task, err.what());
    } catch (const std::exception& err) {
      log::ryx().error("{} stopped: {}", task, err.what());
    }
  };
}

// The page without its token query: "http://127.0.0.1:8765/?t=..." -> "http://127.0.0.1:8765/".
std::string without_token(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

// The file holds one line: the page's address, as "http://host:port/".
std::optional<std::string> recorded_page(const std::filesystem::path& address_file) {
  const auto text = read_file(address_file);
  if (!text) return std::nullopt;
  const std::string url(trim_blanks(*text));
  // The prefix test comes first, so back() is not reached with an empty string. An address that
  // still carries "?t=..." is refused.
  if (url.rfind("http://", 0) != 0 || url.back() != '/' || url.find_first_of(" ?#\r\n") != std::string::npos)
    return std::nullopt;
  return url;
}

ReaderRuntime::ReaderRuntime(asio::io_context& io, ReaderApp& app, RuntimeOptions options)
    : io_(io), app_(app), options_(std::move(options)) {}

ReaderRuntime::~ReaderRuntime() { stop(); }

void ReaderRuntime::start() {
  backend_ = std::make_unique<ReaderWeb>(app_, options_.static_dir);
  server_ = std::make_unique<WebServer>(io_, *backend_, options_.host, options_.port, options_.allow_remote);
  server_->start();
  running_ = true;
  if (!options_.address_file.empty()) {
    try {
      write_file_atomic(options_.address_file, without_token(address().url) + "\n");
    } catch (const std::exception& e) {
      // Only a second front end on this folder misses it: it then says it cannot show this page.
      log::ryx().warn("cannot record the page's address: {}", e.what());
    }
  }
  // A cancellation slot holds one handler at a time, hence a separate signal for each loop.
  asio::co_spawn(io_, app_.heartbeat_loop(), asio::bind_cancellation_slot(heartbeat_stop_.slot(), report("heartbeat")));
  asio::co_spawn(io_, app_.connection_loop(),
                 asio::bind_cancellation_slot(connection_stop_.slot(), report("connection loop")));
}

WebAddress ReaderRuntime::address() const {
  return web_address(options_.host, server_ ? server_->port() : options_.port, app_.token(), options_.allow_remote,
                     machine_name());
}

void ReaderRuntime::stop() {
  if (!running_) return;
  // Cleared before the steps below, so a second call, such as the destructor's, returns at once.
  running_ = false;
  server_->stop();
  heartbeat_stop_.emit(asio::cancellation_type::terminal);
  connection_stop_.emit(asio::cancellation_type::terminal);
  app_.stop_telegram();
  app_.save_engine();
  if (!options_.address_file.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a file that is already gone from throwing out of stop, and so
    // out of the destructor.
    std::filesystem::remove(options_.address_file, ignored);
  }
}

}  // namespace ryx
