#pragma once
// A Telegram client that answers from memory, for tests of what sits on top
// of Telegram access (the reader service, its connection loop). The account
// logs in by code (any phone number, the account's code, then its password
// when it has one); a logout ends the client's connection.

#include <asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "telegram/client.h"

namespace ryx::test {

struct FakeAccount {
  bool authorized = false;
  std::string code = "12345";
  std::string password;  // "" when the account has none
  std::string first_name = "Desk";
  std::string username = "desk";
  std::vector<Dialog> dialogs;
  std::map<std::int64_t, std::vector<Message>> history;  // per chat, oldest first
};

class FakeClient final : public TelegramClient {
 public:
  FakeClient(asio::any_io_executor executor, std::shared_ptr<FakeAccount> account);

  asio::awaitable<void> connect() override { co_return; }
  [[nodiscard]] bool is_connected() const override { return !closed_; }
  asio::awaitable<bool> is_authorized() override { co_return account_->authorized; }
  asio::awaitable<Me> get_me() override;
  [[nodiscard]] std::string session_text() const override { return "fake session"; }

  asio::awaitable<std::string> qr_login() override { co_return "tg://login?token=fake"; }
  asio::awaitable<QrOutcome> qr_wait(double) override { co_return QrOutcome::abandoned; }
  asio::awaitable<std::string> qr_recreate() override { co_return "tg://login?token=fake"; }
  [[nodiscard]] std::string qr_current_url() const override { return "tg://login?token=fake"; }
  asio::awaitable<std::string> send_code(const std::string& phone) override;
  asio::awaitable<void> sign_in(const std::string& phone, const std::string& code,
                                const std::string& phone_code_hash) override;
  asio::awaitable<void> check_password(const std::string& password) override;
  asio::awaitable<void> log_out() override;

  asio::awaitable<std::vector<Dialog>> dialogs(int limit) override;
  asio::awaitable<std::vector<Message>> messages_after(std::int64_t chat, std::int64_t min_id, int limit) override;
  asio::awaitable<void> messages_before(std::int64_t chat, std::int64_t offset_date, int limit, double pause_seconds,
                                        std::function<bool(const Message&)> each) override;

  void set_handlers(UpdateHandlers handlers) override { handlers_ = std::move(handlers); }
  void set_open_chats(const std::set<std::int64_t>& chats) override { open_chats = chats; }
  asio::awaitable<void> wait_closed() override;

  // A new post, delivered as the library delivers updates.
  asio::awaitable<void> post(std::int64_t chat, Message message);

  std::set<std::int64_t> open_chats;

 private:
  std::shared_ptr<FakeAccount> account_;
  UpdateHandlers handlers_;
  bool closed_ = false;
  asio::steady_timer closing_;
};

// Makes FakeClients on one shared account and keeps every client it made;
// it must go before the event loop they were made on.
class FakeClientFactory final : public ClientFactory {
 public:
  [[nodiscard]] bool available() override { return error_.empty(); }
  [[nodiscard]] const std::string& error() const override { return error_; }
  std::shared_ptr<TelegramClient> make(asio::any_io_executor executor, const ClientSetup& setup) override;

  // A factory that cannot make clients, for this reason.
  void fail(std::string why) { error_ = std::move(why); }

  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  std::vector<std::shared_ptr<FakeClient>> made;
  std::vector<ClientSetup> setups;  // what each client was made with

 private:
  std::string error_;
};

}  // namespace ryx::test
