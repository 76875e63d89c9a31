#include "service/runtime.h"

#include <exception>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include "service/reader_app.h"
#include "util/log.h"
#include "web/api.h"
#include "web/server.h"

namespace ryx {
namespace {

// Logs what escapes a background task; the loop goes on with the others.
auto report(const char* task) {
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

}  // namespace

ReaderRuntime::ReaderRuntime(asio::io_context& io, ReaderApp& app, RuntimeOptions options)
    : io_(io), app_(app), options_(std::move(options)) {}

ReaderRuntime::~ReaderRuntime() { stop(); }

void ReaderRuntime::start() {
  backend_ = std::make_unique<ReaderWeb>(app_, options_.static_dir);
  server_ = std::make_unique<WebServer>(io_, *backend_, options_.host, options_.port, options_.allow_remote);
  server_->start();
  running_ = true;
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
  running_ = false;
  server_->stop();
  heartbeat_stop_.emit(asio::cancellation_type::terminal);
  connection_stop_.emit(asio::cancellation_type::terminal);
  app_.stop_telegram();
  app_.save_engine();
}

}  // namespace ryx
