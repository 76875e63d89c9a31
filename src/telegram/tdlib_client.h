#pragma once
// TelegramClient on TDLib's JSON interface. Every request goes out through
// the read-only guard, screened as the MTProto requests that the TDLib
// function performs (tdlib_requests); a function missing from that table is
// refused. Objects from the library's receive thread are handled on the event
// loop only. The client's operations build on tdlib_transport.h (requests and
// updates) and tdlib_objects.h (TDLib's objects in the reader's terms).

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/client.h"
#include "telegram/client_options.h"
#include "util/clock.h"
#include "telegram/guard.h"
#include "util/json.h"

namespace ryx {

class TdjsonLibrary;

struct TdlibConfig {
  std::shared_ptr<TdjsonLibrary> library;
  std::filesystem::path database_dir;  // TDLib's database, "tdlib/" in the reader folder
  std::string session;                 // the database key (base64); empty: a fresh database
  std::int64_t api_id = 0;
  std::string api_hash;
  json proxy;                          // a TDLib "proxy" object, or null for a direct connection
  std::string proxy_error;             // a proxy setting TDLib cannot speak: connect fails with it
  double connect_timeout = 30;
  std::shared_ptr<Clock> clock;
};

// The MTProto requests a TDLib function performs; nothing when the function is
// not in the table (it is then refused).
[[nodiscard]] std::optional<std::vector<TelegramRequest>> tdlib_requests(std::string_view function);

// The TDLib proxy object for the proxy options: null for a direct
// connection. Throws std::runtime_error with a user text for a proxy type
// TDLib cannot speak (SOCKS4 among them), so that nothing connects directly
// behind the user's back.
[[nodiscard]] json tdlib_proxy(const ProxySetup& setup);

// The reader's form of a TDLib message object.
[[nodiscard]] Message parse_message(const json& message);

class TdlibClient final : public TelegramClient {
 public:
  TdlibClient(asio::any_io_executor executor, TdlibConfig config);
  ~TdlibClient() override;
  TdlibClient(const TdlibClient&) = delete;
  TdlibClient& operator=(const TdlibClient&) = delete;

  asio::awaitable<void> connect() override;
  [[nodiscard]] bool is_connected() const override;
  asio::awaitable<bool> is_authorized() override;
  asio::awaitable<Me> get_me() override;
  [[nodiscard]] std::string session_text() const override;

  asio::awaitable<std::string> qr_login() override;
  asio::awaitable<QrOutcome> qr_wait(double seconds) override;
  asio::awaitable<std::string> qr_recreate() override;
  [[nodiscard]] std::string qr_current_url() const override;

  asio::awaitable<std::string> send_code(const std::string& phone) override;
  asio::awaitable<void> sign_in(const std::string& phone, const std::string& code,
                                const std::string& phone_code_hash) override;
  asio::awaitable<void> check_password(const std::string& password) override;
  asio::awaitable<void> log_out() override;

  asio::awaitable<std::vector<Dialog>> dialogs(int limit) override;
  asio::awaitable<std::vector<Message>> messages_after(std::int64_t chat, std::int64_t min_id, int limit) override;
  asio::awaitable<void> messages_before(std::int64_t chat, std::int64_t offset_date, int limit, double pause_seconds,
                                        std::function<bool(const Message&)> each) override;

  void set_handlers(UpdateHandlers handlers) override;
  void set_open_chats(const std::set<std::int64_t>& chats) override;
  asio::awaitable<void> wait_closed() override;

  // One request through the guard; the answer, or the library's error thrown
  // (FloodWaitError for a flood wait). Public so that tests can try writes.
  asio::awaitable<json> request(json query, double timeout_seconds = 0);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Makes TdlibClients on libtdjson: the library at `library`, or where
// tdjson_library.h looks when that is empty. available() only looks for the
// file; the library is loaded at the first prepare(), that is when the first
// client is about to be made, and kept for the whole run. stop() waits up to
// 10 seconds for its clients to close.
class TdlibClientFactory final : public ClientFactory {
 public:
  explicit TdlibClientFactory(std::filesystem::path library = {});
  [[nodiscard]] bool available() override;
  [[nodiscard]] bool prepare() override;
  [[nodiscard]] const std::string& error() const override { return error_; }
  std::shared_ptr<TelegramClient> make(asio::any_io_executor executor, const ClientSetup& setup) override;
  void stop() override;

 private:
  std::filesystem::path path_;
  std::optional<bool> found_;  // whether the file exists, once looked for
  bool load_failed_ = false;
  std::shared_ptr<TdjsonLibrary> library_;
  std::string error_;
};

}  // namespace ryx
