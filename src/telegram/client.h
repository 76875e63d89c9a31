#pragma once
// What the reader asks of the Telegram client library, as a small interface:
// one real implementation on TDLib (TdlibClient) and the test double behind
// it. Everything here runs on the event loop's thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/json.h"

namespace ryx {

class Clock;

// One message as the library delivers it, already in the reader's terms.
struct Message {
  std::int64_t id = 0;          // server message id
  std::int64_t date = 0;        // Unix seconds; 0 when the library gives none
  std::int64_t edit_date = 0;   // 0 when never edited
  bool has_reply = false;       // a reply header is present
  std::int64_t reply_to = 0;    // the replied-to message's server id, 0 when the header names none
  std::string text;             // text, or the caption of a media message
  bool has_media = false;
};

// One entry of the account's dialog list.
struct Dialog {
  std::int64_t id = 0;
  std::string title;
  std::string username;
  std::string kind;  // "channel", "group", "bot" or "chat"
};

// The logged-in account.
struct Me {
  std::string first_name;
  std::string username;
};

// An error reported by the library: Telegram's or the library's own text.
class TelegramError : public std::runtime_error {
 public:
  TelegramError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

// No connection to Telegram could be made (network or proxy at fault).
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Telegram asks to wait this many seconds before the next request.
class FloodWaitError : public TelegramError {
 public:
  explicit FloodWaitError(int seconds)
      : TelegramError(429, "A wait of " + std::to_string(seconds) + " seconds is required"),
        seconds_(seconds) {}
  [[nodiscard]] int seconds() const { return seconds_; }

 private:
  int seconds_;
};

// The account is protected by a two-step password, which is now awaited.
class PasswordNeededError : public std::runtime_error {
 public:
  PasswordNeededError() : std::runtime_error("Two-steps verification is enabled and a password is required") {}
};

// abandoned: another login step (a phone number) took the QR login's place.
enum class QrOutcome { confirmed, timed_out, password_needed, abandoned };

// The update handlers a logged-in client calls, one event after the other:
// the next event is taken only once the handler of the previous has finished.
struct UpdateHandlers {
  std::function<asio::awaitable<void>(std::int64_t chat, Message message)> on_new;
  std::function<asio::awaitable<void>(std::int64_t chat, Message message)> on_edit;
  // Called only for real, permanent deletions that name their chat.
  std::function<asio::awaitable<void>(std::int64_t chat, std::vector<std::int64_t> ids)> on_delete;
  // Edits of chats this answers false for are not fetched at all; empty: every chat.
  std::function<bool(std::int64_t chat)> wanted;
};

class TelegramClient {
 public:
  virtual ~TelegramClient() = default;

  // Starts the library and waits until Telegram is reached. Throws
  // NetworkError when it is not reached within the client's bounded wait;
  // the client stays alive and may still come online by itself.
  virtual asio::awaitable<void> connect() = 0;
  [[nodiscard]] virtual bool is_connected() const = 0;
  virtual asio::awaitable<bool> is_authorized() = 0;
  virtual asio::awaitable<Me> get_me() = 0;
  // The text that unlocks this client's stored login.
  [[nodiscard]] virtual std::string session_text() const = 0;

  // QR login: start it (returns the URL to show), wait for the scan with a
  // limit in seconds, and renew its token (returns the new URL).
  virtual asio::awaitable<std::string> qr_login() = 0;
  virtual asio::awaitable<QrOutcome> qr_wait(double seconds) = 0;
  virtual asio::awaitable<std::string> qr_recreate() = 0;
  [[nodiscard]] virtual std::string qr_current_url() const = 0;

  // Code login. send_code returns the phone code hash (may be empty where the
  // library keeps it itself). sign_in throws PasswordNeededError when the
  // two-step password is needed.
  virtual asio::awaitable<std::string> send_code(const std::string& phone) = 0;
  virtual asio::awaitable<void> sign_in(const std::string& phone, const std::string& code,
                                        const std::string& phone_code_hash) = 0;
  virtual asio::awaitable<void> check_password(const std::string& password) = 0;
  // Ends this session at Telegram and the client's connection.
  virtual asio::awaitable<void> log_out() = 0;

  // At most `limit` dialogs in Telegram's order; entities the reader cannot
  // use are left out but count towards the limit.
  virtual asio::awaitable<std::vector<Dialog>> dialogs(int limit) = 0;
  // Messages with an id above min_id, newest first, at most limit.
  virtual asio::awaitable<std::vector<Message>> messages_after(std::int64_t chat, std::int64_t min_id,
                                                              int limit) = 0;
  // Messages older than offset_date (0: from the newest), newest first, at
  // most limit, with a pause of pause_seconds between page requests. `each`
  // returns false to end the pass. A flood wait throws FloodWaitError.
  virtual asio::awaitable<void> messages_before(std::int64_t chat, std::int64_t offset_date, int limit,
                                                double pause_seconds,
                                                std::function<bool(const Message&)> each) = 0;

  virtual void set_handlers(UpdateHandlers handlers) = 0;
  // The chats to keep open so that their posts arrive within seconds.
  virtual void set_open_chats(const std::set<std::int64_t>& chats) = 0;
  // Returns when the client's connection has ended for good (logged out,
  // closed, or the authorisation was lost).
  virtual asio::awaitable<void> wait_closed() = 0;
};

// What one connection attempt's client is made with. The account's parts
// (folder, session, key, proxy) are filled in only for factories whose
// clients log in to the user's own account.
struct ClientSetup {
  std::filesystem::path database_dir;  // the client library's own files, "tdlib/" in the reader folder
  std::string session;                 // the stored session text; empty: a fresh login
  std::int64_t api_id = 0;
  std::string api_hash;
  json proxy = json::object();         // the proxy setting, secrets decrypted
  double connect_timeout = 30;
  std::shared_ptr<Clock> clock;
};

// Makes the client of every connection attempt. One factory serves the
// reader for the whole run, so it may keep what all its clients share (the
// loaded client library).
class ClientFactory {
 public:
  virtual ~ClientFactory() = default;
  // Whether clients can be made at all; error() says why not. Cheap: it
  // loads nothing.
  [[nodiscard]] virtual bool available() = 0;
  // Loads what the clients need, the first time a client is wanted; false
  // (error() says why, and available() is false from then on) when that fails.
  [[nodiscard]] virtual bool prepare() { return available(); }
  [[nodiscard]] virtual const std::string& error() const = 0;
  // Whether the clients log in to the user's own account: they then need
  // the API key, and get the stored session and the proxy.
  [[nodiscard]] virtual bool uses_account() const { return true; }
  virtual std::shared_ptr<TelegramClient> make(asio::any_io_executor executor, const ClientSetup& setup) = 0;
  // Ends what the clients shared, at the end of the run.
  virtual void stop() {}
};

}  // namespace ryx
