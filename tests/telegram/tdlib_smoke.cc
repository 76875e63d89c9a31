// Connects with the real libtdjson in a process without network and prints
// what the reader reports: "status=<status>", "error=<last_error>", then
// "closed". Also encrypts and decrypts a session with the vault in the same
// process, where the library's own OpenSSL must not take the place of ours.
// Usage: tdlib_smoke <reader folder> <library> <connect timeout seconds>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/store.h"
#include "telegram/reader.h"
#include "telegram/tdlib_client.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  setenv("RYX_NO_KEYRING", "1", 1);
  ryx::Store store(argv[1]);
  store.settings.api_id = 12345;
  store.settings.api_hash = "0123456789abcdef0123456789abcdef";
  store.save_session("vault check");
  ryx::ReaderOptions options;
  options.clients = std::make_shared<ryx::TdlibClientFactory>(argv[2]);
  options.connect_timeout = std::atof(argv[3]);
  asio::io_context io;
  bool connected = true;
  {
    ryx::TelegramReader reader(store, {}, options);
    asio::co_spawn(io, reader.connect(), [&](std::exception_ptr e, bool ok) {
      if (e) std::printf("exception\n");
      connected = ok;
    });
    io.run();
    std::printf("connected=%d\nstatus=%s\nerror=%s\n", connected ? 1 : 0, reader.status().c_str(),
                reader.last_error().c_str());
    if (store.load_session() != "vault check") std::printf("vault broken\n");
    reader.shutdown();
  }
  std::printf("closed\n");
  std::fflush(stdout);
  return 0;
}
