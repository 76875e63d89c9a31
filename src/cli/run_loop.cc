#include "cli/run_loop.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "cli/browser.h"
#include "service/runtime.h"
#include "util/platform.h"
#include "util/program_dir.h"
#include "web/server.h"

namespace ryx {

int run_reader(ReaderApp& app, const RunOptions& options) {
  asio::io_context io;
  ReaderRuntime runtime(io, app,
                        RuntimeOptions{.host = options.host,
                                       .port = options.port,
                                       .allow_remote = options.allow_remote,
                                       .static_dir = find_static_dir(program_dir()),
                                       .address_file = options.address_file});
  // Stopping is armed first, so a Ctrl+C at any moment from here on saves the engine.
  // A closed terminal (as when an SSH session ends) stops it the same way.
  asio::signal_set signals(io);
  for (const int signal : stop_signals()) signals.add(signal);
  signals.async_wait([&](const std::error_code&, int) {
    runtime.stop();
    io.stop();
  });
  try {
    runtime.start();  // a port in use ends the command here, before anything is printed
  } catch (const std::system_error& e) {
    // The one listening failure users meet often; the bare text does not say what to do.
    if (e.code() != asio::error::address_in_use) throw;
    throw std::runtime_error(std::string(e.what()) +
                             " (another program uses this port: stop it, or choose another port with --port or "
                             "the setting web_port)");
  }

  const WebAddress address = runtime.address();
  std::printf("\nRYX Reader %s is running. Open %s\n", RYX_VERSION, address.url.c_str());
  for (const auto& note : address.notes) std::printf("%s\n", note.c_str());
  std::printf("(press Ctrl+C to stop)\n\n");
  std::fflush(stdout);
  if (options.open_browser) open_in_browser(address.url);

  io.run();

  runtime.stop();
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace ryx
