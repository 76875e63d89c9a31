/*
 * Answers Telegram calls from a FakeAccount in memory. The account is shared by pointer, so a
 * login or a history change made through one client shows in another client on the same account. A
 * login sets the account's authorized flag, which get_me checks. Being closed belongs to the
 * single client instead: log_out sets closed_ and cancels the timer that wait_closed waits on. The
 * factory makes its clients on one account and records each with its setup.
 */
#include "support/fake_client.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace ryx::test {

// The timer is set to the farthest time point because it serves as a signal: it ends by cancel,
// not by expiry.
FakeClient::FakeClient(asio::any_io_executor executor, std::shared_ptr<FakeAccount> account)
    : account_(std::move(account)), closing_(executor, std::chrono::steady_clock::time_point::max()) {}

asio::awaitable<Me> FakeClient::get_me() {
  if (!account_->authorized) throw TelegramError(401, "Unauthorized");
  co_return Me{.first_name = account_->first_name, .username = account_->username};
}

asio::awaitable<std::string> FakeClient::send_code(const std::string& phone) {
  if (phone.empty()) throw TelegramError(400, "PHONE_NUMBER_INVALID");
  co_return "hash";
}

asio::awaitable<void> FakeClient::sign_in(const std::string&, const std::string& code, const std::string&) {
  if (code != account_->code) throw TelegramError(400, "PHONE_CODE_INVALID");
  // With a password set, the right code alone leaves the account unauthorized; check_password has
  // to finish the login.
  if (!account_->password.empty()) throw PasswordNeededError();
  account_->authorized = true;
  co_return;
}

asio::awaitable<void> FakeClient::check_password(const std::string& password) {
  if (password != account_->password) throw TelegramError(400, "PASSWORD_HASH_INVALID");
  account_->authorized = true;
  co_return;
}

asio::awaitable<void> FakeClient::log_out() {
  account_->authorized = false;
  closed_ = true;
  closing_.cancel();
  co_return;
}

asio::awaitable<std::vector<Dialog>> FakeClient::dialogs(int limit) {
  std::vector<Dialog> out = account_->dialogs;
  if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
  co_return out;
}

asio::awaitable<std::vector<Message>> FakeClient::messages_after(std::int64_t chat, std::int64_t min_id, int limit) {
  std::vector<Message> out;
  const auto& messages = account_->history[chat];
  // Goes from the newest back, so limit keeps the newest: ids 1 to 5 with min_id 2 and limit 2
  // give 5, 4.
  for (auto it = messages.rbegin(); it != messages.rend() && out.size() < static_cast<std::size_t>(limit); ++it)
    if (it->id > min_id) out.push_back(*it);
  co_return out;
}

asio::awaitable<void> FakeClient::messages_before(std::int64_t chat, std::int64_t offset_date, int limit, double,
                                                  std::function<bool(const Message&)> each) {
  int given = 0;
  const auto& messages = account_->history[chat];
  for (auto it = messages.rbegin(); it != messages.rend() && given < limit; ++it) {
    // Messages at offset_date or later are passed over without counting towards limit; 0 starts
    // from the newest.
    if (offset_date != 0 && it->date >= offset_date) continue;
    ++given;
    if (!each(*it)) break;
  }
  co_return;
}

// as_tuple returns the cancel's error instead of throwing it, so the loop simply looks at closed_
// again.
asio::awaitable<void> FakeClient::wait_closed() {
  while (!closed_) co_await closing_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> FakeClient::post(std::int64_t chat, Message message) {
  // Stored before the handler runs, so a handler that reads the history finds the message there.
  account_->history[chat].push_back(message);
  if (handlers_.on_new) co_await handlers_.on_new(chat, std::move(message));
}

std::shared_ptr<TelegramClient> FakeClientFactory::make(asio::any_io_executor executor, const ClientSetup& setup) {
  setups.push_back(setup);
  made.push_back(std::make_shared<FakeClient>(std::move(executor), account));
  return made.back();
}

}  // namespace ryx::test
