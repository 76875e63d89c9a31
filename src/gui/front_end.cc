/*
 * Runs the reader and its window in one process: the main thread stays in WebWindow while a second
 * thread runs the event loop that serves the page. The window is opened first, then the reader
 * folder's lock is tried, and its outcome picks the path. With the lock held, host_reader serves a
 * new ReaderApp; with the folder busy, show_other_reader takes the other process's address and
 * token, which page_answers has probed with one HTTP request, and opens the window on them.
 */
#include "gui/front_end.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "cli/reader_setup.h"
#include "gui/web_window.h"
#include "service/reader_app.h"
#include "service/runtime.h"
#include "storage/store.h"
#include "util/files.h"
#include "util/log.h"
#include "util/platform.h"
#include "util/program_dir.h"
#include "util/text.h"
#include "web/server.h"

namespace ryx::gui {
namespace {

using namespace std::chrono_literals;

constexpr const char* TITLE = "RYX Reader";

// Whether the reader at `url` ("http://host:port/") answers an API request
// that needs this token.
bool page_answers(const std::string& url, const std::string& token) {
  const std::string authority = url.substr(7, url.size() - 8);
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = authority.substr(0, colon);
  // An IPv6 literal such as "[::1]" goes to the resolver as "::1"; the Host header keeps the
  // brackets.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string port = authority.substr(colon + 1);

  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  bool answered = false;
  auto ask = [&]() -> asio::awaitable<void> {
    const auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: " + authority + "\r\nx-ryx-token: " + token +
                                "\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    std::string status;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(status), "\r\n", asio::use_awaitable);
    answered = status.starts_with("HTTP/1.1 200 ");
  };
  // A failed exchange, such as a refused connection, needs no handling here: answered is then
  // still false.
  asio::co_spawn(io, ask(), [](std::exception_ptr) {});
  // Returns once the exchange ends, or after 3 seconds with answered still false when the port
  // stays silent.
  io.run_for(3s);
  return answered;
}

// The folder is held by another process: show its page, or say why not.
int show_other_reader(const Store& store, WebWindow& window) {
  if (const auto page = other_readers_page(store)) {
    window.show(page->url, page->token);
    return 0;
  }
  const std::string why = "Another RYX Reader is using the reader folder " + store.root().string() +
                          ", and its page does not answer. Close that reader (a command window, or a "
                          "`ryx-reader` still running), then start RYX Reader again.";
  std::fprintf(stderr, "ryx-reader: error: %s\n", why.c_str());
  window.tell(why);
  return 1;
}

// Hosts the reader on its own thread's event loop while the window shows its page.
int host_reader(Store& store, ReaderApp& app, WebWindow& window) {
  asio::io_context io;
  ReaderRuntime runtime(io, app,
                        RuntimeOptions{.host = "127.0.0.1",
                                       .port = 0,
                                       .static_dir = find_static_dir(program_dir()),
                                       .address_file = store.web_address_path()});
  runtime.start();
  // Port 0 lets the system choose a free port, so the address is read only after start().
  const std::string url = runtime.address().url;
  // Ctrl+C in the terminal that started the window closes it the normal way.
  asio::signal_set signals(io);
  for (const int signal : stop_signals()) signals.add(signal);
  signals.async_wait([&](const std::error_code& error, int) {
    // A cancelled wait arrives with an error set and must not close the window.
    if (!error) window.close();
  });
  // Keeps run() from returning when no work is pending; the io.stop() below ends it.
  auto busy = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });

  window.show(url.substr(0, url.find('?')), app.token());

  // Shutdown is posted so that it runs on the loop's thread, not beside its handlers; join() then
  // waits for that thread before runtime and io are destroyed.
  asio::post(io, [&] {
    signals.cancel();
    runtime.stop();
    io.stop();
  });
  loop.join();
  return 0;
}

}  // namespace

std::optional<OtherPage> other_readers_page(const Store& store) {
  std::string url;
  if (const auto recorded = recorded_page(store.web_address_path())) {
    url = *recorded;
  } else {
    // A reader that records no address serves where its settings say.
    url = "http://127.0.0.1:" + std::to_string(setting_integer(store.settings.web_port, "web_port")) + "/";
  }
  const auto token = read_file(store.token_path());
  if (!token) return std::nullopt;
  OtherPage page{url, std::string(trim_blanks(*token))};
  if (page.token.empty() || !page_answers(page.url, page.token)) return std::nullopt;
  return page;
}

int main() {
  if (!have_web_window()) {
    std::fputs("ryx-reader: this build has no desktop front end (start the reader with: ryx-reader run)\n", stderr);
    return 1;
  }
  // Declared outside the second try so that its handler can still show the reason in a dialog.
  std::unique_ptr<WebWindow> window;
  try {
    window = std::make_unique<WebWindow>(TITLE);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ryx-reader: error: %s\n", e.what());
    return 1;
  }
  try {
    Store store;
    // Declared before app and so destroyed after it: the folder stays locked until the service is
    // gone.
    std::unique_ptr<FolderLock> folder_lock;
    try {
      folder_lock = std::make_unique<FolderLock>(store.root(), Store::lock_name());
    } catch (const FolderBusy&) {
      return show_other_reader(store, *window);
    }
    auto bridge_lock = lock_bridge_folder(store);
    // Comes after the folder lock, so a start that finds the folder busy never sets up a log in
    // it.
    log::configure_log(store.root(), false, has_stdout());
    ReaderAppOptions options = reader_app_options(true, std::move(bridge_lock));
    options.load_state_later = true;  // read while the page already shows
    ReaderApp app(store, std::move(options));
    return host_reader(store, app, *window);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ryx-reader: error: %s\n", e.what());
    window->tell(std::string("RYX Reader cannot start: ") + e.what());
    return 1;
  }
}

}  // namespace ryx::gui
