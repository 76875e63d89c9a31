/*
 * Provides a Telegram client that answers from fixed data and opens no connection. The factory
 * hands out clients that report themselves connected and authorized from the start, so beginning a
 * login by QR code or phone code throws. The dialog list comes from demo_dialogs, while asking for
 * messages throws and no update is delivered.
 */
#include "cli/demo_client.h"

#include <chrono>
#include <stdexcept>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ryx {
namespace {

constexpr const char* LOGGED_IN = "The demo account is logged in already.";

class DemoClient final : public TelegramClient {
 public:
  asio::awaitable<void> connect() override { co_return; }
  [[nodiscard]] bool is_connected() const override { return true; }
  asio::awaitable<bool> is_authorized() override { co_return true; }
  asio::awaitable<Me> get_me() override { co_return Me{.first_name = "Demo account", .username = "demo_trader"}; }
  // Nothing to keep: the stored session stays as it is.
  [[nodiscard]] std::string session_text() const override { return ""; }

  // With no co_await or co_return in its body this is a plain function, not a coroutine: the
  // exception leaves at the call itself, before there is anything to await. The other overrides
  // that only throw behave alike.
  asio::awaitable<std::string> qr_login() override { throw std::runtime_error(LOGGED_IN); }
  asio::awaitable<QrOutcome> qr_wait(double) override { co_return QrOutcome::abandoned; }
  asio::awaitable<std::string> qr_recreate() override { throw std::runtime_error(LOGGED_IN); }
  [[nodiscard]] std::string qr_current_url() const override { return ""; }
  asio::awaitable<std::string> send_code(const std::string&) override { throw std::runtime_error(LOGGED_IN); }
  asio::awaitable<void> sign_in(const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error(LOGGED_IN);
  }
  asio::awaitable<void> check_password(const std::string&) override { throw std::runtime_error(LOGGED_IN); }
  // The account stays: demo mode never reconnects.
  asio::awaitable<void> log_out() override { co_return; }

  // Gives the caller its own copy, so changing the result leaves the shared list as it is.
  asio::awaitable<std::vector<Dialog>> dialogs(int) override { co_return demo_dialogs(); }
  asio::awaitable<std::vector<Message>> messages_after(std::int64_t, std::int64_t, int) override {
    throw std::runtime_error("the demo account reads no channel");
  }
  asio::awaitable<void> messages_before(std::int64_t, std::int64_t, int, double,
                                        std::function<bool(const Message&)>) override {
    throw std::runtime_error("the demo account reads no channel");
  }

  // The handlers are dropped, so none is ever called.
  void set_handlers(UpdateHandlers) override {}
  void set_open_chats(const std::set<std::int64_t>&) override {}
  asio::awaitable<void> wait_closed() override {
    // A deadline at the clock's maximum is not reached in practice, so the wait lasts until the
    // coroutine is cancelled or destroyed.
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
  }
};

}  // namespace

const std::vector<Dialog>& demo_dialogs() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Dialog> list = {
      {-1001000000001, "Gold Signals VIP", "", "channel"},
      {-1001000000002, "Forex Daily Setups", "", "channel"},
      {-1001000000003, "Indices & Oil Calls", "", "channel"},
      {-1001000000004, "Crypto Swing Trades", "", "channel"},
      {-1001000000005, "Trading Community Chat", "", "group"},
      {-1001000000006, "Market News Digest", "", "channel"},
  };
  return list;
}

// Both arguments go unused. The clients hold no state, so several can exist side by side.
std::shared_ptr<TelegramClient> DemoClientFactory::make(asio::any_io_executor, const ClientSetup&) {
  return std::make_shared<DemoClient>();
}

}  // namespace ryx
