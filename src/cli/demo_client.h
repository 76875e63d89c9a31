#pragma once
// Demo mode's Telegram: a made-up account that is logged in from the start,
// with a fixed dialog list, reads no channel and never goes to the network.
// The page can then be tried without a Telegram account.

#include "telegram/client.h"

namespace ryx {

// The demo account's dialogs, in their order.
[[nodiscard]] const std::vector<Dialog>& demo_dialogs();

// Makes demo clients; needs neither the client library nor an API key, and
// leaves the reader folder's own login alone.
class DemoClientFactory final : public ClientFactory {
 public:
  [[nodiscard]] bool available() override { return true; }
  [[nodiscard]] const std::string& error() const override { return error_; }
  [[nodiscard]] bool uses_account() const override { return false; }
  std::shared_ptr<TelegramClient> make(asio::any_io_executor executor, const ClientSetup& setup) override;

 private:
  std::string error_;
};

}  // namespace ryx
