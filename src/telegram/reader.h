#pragma once
// TelegramReader: the reader's Telegram access, one object per process.
// Connection and login (status, QR / phone / password login, logout) and the
// reading side (dialogs, watched channels, live updates as message records,
// catch-up after a gap, history for exports). Everything runs on the event
// loop's thread; the client library's own receive thread never reaches in here.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "telegram/client.h"
#include "util/clock.h"
#include "util/json.h"

namespace ryx {

class Store;

// What the catch-up did for one channel.
struct CatchUpChannel {
  std::int64_t ch = 0;
  std::string name;
  int passed = 0;         // messages passed on as new (repeats left out)
  bool at_limit = false;  // the fetch came back full: older missed posts were not fetched
};

struct ReaderOptions {
  // Makes the client of every connection attempt; empty: TDLib's, on the
  // library found where tdjson_library.h looks.
  std::shared_ptr<ClientFactory> clients;
  // How long connect waits for Telegram before it reports "offline".
  double connect_timeout = 30;
  // Time and waiting; empty: the system clock.
  std::shared_ptr<Clock> clock;
};

class TelegramReader {
 public:
  using Handler = std::function<asio::awaitable<void>(std::string op, json record)>;
  using StatusCallback = std::function<void(const std::string& status)>;
  using Progress = std::function<void(int count)>;

  explicit TelegramReader(Store& store, StatusCallback on_status = {}, ReaderOptions options = {});
  // Closes the client library (waiting up to 10 seconds for it). Must go
  // before the event loop the reader's operations ran on.
  ~TelegramReader();
  TelegramReader(const TelegramReader&) = delete;
  TelegramReader& operator=(const TelegramReader&) = delete;

  // --- connection and login ---

  // True when clients can be made (the Telegram client library could be loaded).
  [[nodiscard]] bool available() const;
  // Why the library could not be loaded; "" when it could or was not tried yet.
  [[nodiscard]] const std::string& library_error() const;
  // True when a connection stands (logged in or not). Never throws for a
  // network failure: that is the status "offline" with last_error set.
  asio::awaitable<bool> connect();

  [[nodiscard]] const std::string& status() const { return status_; }
  [[nodiscard]] const std::string& last_error() const { return last_error_; }
  [[nodiscard]] const std::string& me() const { return me_; }
  [[nodiscard]] bool need_password() const { return need_password_; }
  // The client of the latest connection attempt that got past the key check.
  [[nodiscard]] bool has_client() const { return client_ != nullptr; }
  [[nodiscard]] bool is_connected() const;
  [[nodiscard]] TelegramClient* client() { return client_.get(); }

  // Starts a QR login (cancelling an older QR wait) and returns its URL.
  asio::awaitable<std::string> qr_start();
  // The current QR login URL (renewed every 25 seconds), "" when none was started.
  [[nodiscard]] std::string qr_url() const;
  asio::awaitable<void> phone_start(std::string phone);
  asio::awaitable<void> phone_code(std::string code);
  asio::awaitable<void> password(std::string password);
  // Possible in every status; deletes the stored session, its key and the
  // client library's database.
  asio::awaitable<void> logout();

  // --- dialogs, updates, catch-up, history ---

  asio::awaitable<std::vector<Dialog>> dialogs(int limit = 400);
  // The watch set becomes exactly the map's ids; names are added or replaced.
  void set_watch(const std::map<std::int64_t, std::string>& channels);
  [[nodiscard]] const std::set<std::int64_t>& watch() const { return watch_; }
  // Where records go: op "new", "edit" or "delete".
  void set_handler(Handler handler) { handler_ = std::move(handler); }
  // At most `limit` newer messages per watched channel with a non-zero last id, oldest first.
  // One entry per channel fetched; a channel whose fetch failed or had to wait is left out.
  asio::awaitable<std::vector<CatchUpChannel>> catch_up(const std::map<std::int64_t, std::int64_t>& last_ids, int limit = 30);
  // The channel's records between start and end (0: up to the newest), oldest first.
  asio::awaitable<std::vector<json>> history(std::int64_t ch, std::int64_t start, std::int64_t end,
                                             Progress progress = {}, int limit = 20000);
  // Returns when the client's connection has ended; without a client waits for ever.
  asio::awaitable<void> run_forever();
  // Until when Telegram last asked the reader to wait (Unix seconds, 0 when never).
  [[nodiscard]] double flood_until() const { return flood_until_; }

  // One message as it is passed on and stored in history files, keys in this
  // order: ch (channel id), chn (channel name), mid (message id), ts (post
  // time, now when the library gives none), ets (edit time, 0 when never
  // edited), reply (the replied-to message's id, 0 when none), text (text or
  // caption, "" when none), media (true only for media without text).
  [[nodiscard]] json message_record(const Message& message, std::int64_t ch, const std::string& name) const;

  // Closes the client library cleanly; called by the destructor too.
  void shutdown();

 private:
  // Fails with a user-readable error unless login and dialog operations can run.
  void _need_client() const;
  asio::awaitable<void> _after_login();
  void _register();
  asio::awaitable<void> _dispatch(std::string op, Message message, std::int64_t chat);
  // Returns once the catch-up running now has passed on the channel's missed
  // posts (at once when none is running for it).
  asio::awaitable<void> _after_catch_up(std::int64_t chat);
  void _set(const std::string& status);
  struct QrTask;
  struct CatchUpMark;
  asio::awaitable<void> _qr_wait(std::shared_ptr<QrTask> task);
  void _cancel_qr();
  [[nodiscard]] bool _remember(std::int64_t ch, std::int64_t mid);
  [[nodiscard]] std::string _name(std::int64_t ch) const;

  Store& store_;
  std::shared_ptr<TelegramClient> client_;
  std::string status_ = "stopped";
  std::string me_;
  StatusCallback on_status_;
  std::shared_ptr<QrTask> qr_task_;
  std::string phone_;
  std::string phone_code_hash_;
  bool need_password_ = false;
  std::string last_error_;

  Handler handler_;
  std::set<std::int64_t> watch_;
  std::map<std::int64_t, std::string> names_;
  double flood_until_ = 0;
  // The channels whose missed posts the running catch-up has still to pass on.
  std::set<std::int64_t> catching_up_;

  ReaderOptions options_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ClientFactory> clients_;
  struct Passed;
  std::unique_ptr<Passed> passed_;
};

}  // namespace ryx
