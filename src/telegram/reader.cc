#include "telegram/reader.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "storage/store.h"
#include "telegram/client_options.h"
#include "telegram/tdlib_client.h"
#include "util/log.h"
#include "util/text.h"

namespace ryx {
namespace {

constexpr double QR_RENEWAL_SECONDS = 25;
constexpr double HISTORY_PAUSE_SECONDS = 1;
// Message ids remembered per channel against repeats (TDLib replays missed
// updates after a reconnection while catch-up fetches the same messages).
constexpr std::size_t PASSED_PER_CHANNEL = 2000;

}  // namespace

struct TelegramReader::Passed {
  std::map<std::int64_t, std::deque<std::int64_t>> order;
  std::map<std::int64_t, std::set<std::int64_t>> ids;
};

// Takes its channel, or with none every channel, out of the running
// catch-up when it goes out of scope.
struct TelegramReader::CatchUpMark {
  std::set<std::int64_t>& channels;
  std::optional<std::int64_t> ch;
  ~CatchUpMark() {
    if (ch)
      channels.erase(*ch);
    else
      channels.clear();
  }
};

struct TelegramReader::QrTask {
  bool cancelled = false;
  asio::cancellation_signal signal;
};

TelegramReader::TelegramReader(Store& store, StatusCallback on_status, ReaderOptions options)
    : store_(store),
      on_status_(std::move(on_status)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()),
      clients_(options_.clients ? options_.clients : std::make_shared<TdlibClientFactory>()),
      passed_(std::make_unique<Passed>()) {}

TelegramReader::~TelegramReader() { shutdown(); }

void TelegramReader::_set(const std::string& status) {
  status_ = status;
  if (on_status_) on_status_(status);
}

bool TelegramReader::available() const { return clients_->available(); }

const std::string& TelegramReader::library_error() const { return clients_->error(); }

bool TelegramReader::is_connected() const { return client_ && client_->is_connected(); }

asio::awaitable<bool> TelegramReader::connect() {
  if (!clients_->available()) {
    last_error_ = clients_->error();
    _set("error");
    co_return false;
  }
  ClientSetup setup;
  setup.connect_timeout = options_.connect_timeout;
  setup.clock = clock_;
  if (clients_->uses_account()) {
    const ApiKey key = load_api_key(store_.settings);
    if (key.id == 0) {
      last_error_ = "Telegram API key needed: follow Step 1 on the Login page (about 3 minutes).";
      _set("no_api_key");
      co_return false;
    }
    setup.database_dir = store_.tdlib_dir();
    setup.session = store_.load_session();
    setup.api_id = key.id;
    setup.api_hash = key.hash;
    setup.proxy = store_.settings.proxy;
  }
  // Only now, past the key: a reader that waits for its key never loads the library.
  if (!clients_->prepare()) {
    last_error_ = clients_->error();
    _set("error");
    co_return false;
  }
  auto client = clients_->make(co_await asio::this_coro::executor, setup);
  _cancel_qr();  // a QR login belongs to the client it was started on
  client_ = client;  // the previous client closes as it goes
  _set("connecting");
  try {
    co_await client->connect();
  } catch (const std::exception& e) {
    // The library answers nothing but network trouble here in practice; any
    // failure to connect is reported the same way so the run loop retries.
    if (client_ != client) co_return false;
    last_error_ = std::string("cannot reach Telegram: ") + e.what();
    _set("offline");
    co_return false;
  }
  if (client_ != client) co_return false;
  // The authorisation check and the after-login steps need Telegram too; when
  // they fail right after the connection the attempt counts as failed.
  std::string failure;
  try {
    if (co_await client->is_authorized()) {
      co_await _after_login();
    } else {
      _set("need_login");
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) co_return true;
  if (client_ == client) {
    last_error_ = "cannot reach Telegram: " + failure;
    _set("offline");
  }
  co_return false;
}

asio::awaitable<void> TelegramReader::_after_login() {
  auto client = client_;
  if (!client) throw std::runtime_error("Not connected to Telegram yet - wait a few seconds and try again.");
  const Me me = co_await client->get_me();
  std::string shown = me.first_name;
  if (!me.username.empty()) shown += " (@" + me.username + ")";
  me_ = shown;
  // A client without a login of its own to keep (the demo account) leaves
  // the stored session alone.
  if (const std::string session = client->session_text(); !session.empty()) store_.save_session(session);
  _register();
  _set("online");
  client->set_open_chats(watch_);
}

void TelegramReader::_need_client() const {
  if (!client_ || status_ == "no_api_key" || status_ == "error") {
    if (status_ == "no_api_key" || load_api_key(store_.settings).id == 0)
      throw std::runtime_error("Your Telegram API key is needed first - follow Step 1 on the Login page.");
    throw std::runtime_error(!last_error_.empty() ? last_error_
                                                  : "Not connected to Telegram yet - wait a few seconds and try again.");
  }
  if (status_ == "offline" || status_ == "connecting")
    throw std::runtime_error("Not connected to Telegram yet (" + (last_error_.empty() ? status_ : last_error_) +
                             "). Check the internet connection or the proxy in Settings, then try again.");
}

asio::awaitable<std::string> TelegramReader::qr_start() {
  _need_client();
  auto client = client_;
  const std::string url = co_await client->qr_login();
  _cancel_qr();
  auto task = std::make_shared<QrTask>();
  qr_task_ = task;
  asio::co_spawn(co_await asio::this_coro::executor, _qr_wait(task),
                 asio::bind_cancellation_slot(task->signal.slot(), asio::detached));
  _set("qr_wait");
  co_return url;
}

std::string TelegramReader::qr_url() const {
  if (!qr_task_ || !client_) return "";
  return client_->qr_current_url();
}

void TelegramReader::_cancel_qr() {
  if (!qr_task_) return;
  qr_task_->cancelled = true;
  qr_task_->signal.emit(asio::cancellation_type::terminal);
  qr_task_.reset();
}

asio::awaitable<void> TelegramReader::_qr_wait(std::shared_ptr<QrTask> task) {
  auto client = client_;
  try {
    for (;;) {
      const QrOutcome outcome = co_await client->qr_wait(QR_RENEWAL_SECONDS);
      if (task->cancelled || outcome == QrOutcome::abandoned) co_return;
      if (outcome == QrOutcome::confirmed) {
        co_await _after_login();
        co_return;
      }
      if (outcome == QrOutcome::password_needed) {
        need_password_ = true;
        _set("need_password");
        co_return;
      }
      try {
        co_await client->qr_recreate();
      } catch (const std::exception& e) {
        if (task->cancelled) co_return;
        last_error_ = e.what();
        co_return;
      }
      if (task->cancelled) co_return;
    }
  } catch (const std::exception& e) {
    if (task->cancelled) co_return;
    last_error_ = e.what();
    _set("need_login");
  }
}

asio::awaitable<void> TelegramReader::phone_start(std::string phone) {
  _need_client();
  auto client = client_;
  const std::string number(trim_blanks(phone));
  const std::string hash = co_await client->send_code(number);
  phone_ = number;
  phone_code_hash_ = hash;
  _set("code_wait");
}

asio::awaitable<void> TelegramReader::phone_code(std::string code) {
  _need_client();
  auto client = client_;
  try {
    co_await client->sign_in(phone_, std::string(trim_blanks(code)), phone_code_hash_);
  } catch (const PasswordNeededError&) {
    need_password_ = true;
    _set("need_password");
    co_return;
  }
  co_await _after_login();
}

asio::awaitable<void> TelegramReader::password(std::string password) {
  _need_client();
  auto client = client_;
  co_await client->check_password(password);
  need_password_ = false;
  co_await _after_login();
}

asio::awaitable<void> TelegramReader::logout() {
  _cancel_qr();
  if (auto client = client_) {
    try {
      co_await client->log_out();
    } catch (const std::exception& e) {
      log::telegram().warn("logout at Telegram failed: {}", e.what());
    }
  }
  store_.delete_session();
  // The database is useless without its key, and holds the account's data.
  std::error_code ec;
  std::filesystem::remove_all(store_.tdlib_dir(), ec);
  me_ = "";
  _set("need_login");
}

asio::awaitable<std::vector<Dialog>> TelegramReader::dialogs(int limit) {
  _need_client();
  auto client = client_;
  co_return co_await client->dialogs(limit);
}

void TelegramReader::set_watch(const std::map<std::int64_t, std::string>& channels) {
  watch_.clear();
  for (const auto& [id, name] : channels) {
    watch_.insert(id);
    names_[id] = name;
  }
  if (client_ && status_ == "online") client_->set_open_chats(watch_);
}

std::string TelegramReader::_name(std::int64_t ch) const {
  auto it = names_.find(ch);
  return it == names_.end() ? std::string() : it->second;
}

bool TelegramReader::_remember(std::int64_t ch, std::int64_t mid) {
  auto& ids = passed_->ids[ch];
  if (!ids.insert(mid).second) return false;
  auto& order = passed_->order[ch];
  order.push_back(mid);
  if (order.size() > PASSED_PER_CHANNEL) {
    ids.erase(order.front());
    order.pop_front();
  }
  return true;
}

void TelegramReader::_register() {
  if (!client_) return;
  UpdateHandlers h;
  h.on_new = [this](std::int64_t chat, Message m) { return _dispatch("new", m, chat); };
  h.on_edit = [this](std::int64_t chat, Message m) { return _dispatch("edit", m, chat); };
  h.on_delete = [this](std::int64_t chat, std::vector<std::int64_t> ids) -> asio::awaitable<void> {
    co_await _after_catch_up(chat);
    if (!watch_.count(chat) || !handler_) co_return;
    json record;
    record["ch"] = chat;
    record["chn"] = _name(chat);
    record["mids"] = ids;
    record["ts"] = static_cast<std::int64_t>(std::floor(clock_->now()));
    co_await handler_("delete", std::move(record));
  };
  h.wanted = [this](std::int64_t chat) { return watch_.count(chat) > 0; };
  client_->set_handlers(std::move(h));
}

asio::awaitable<void> TelegramReader::_after_catch_up(std::int64_t chat) {
  if (!catching_up_.count(chat)) co_return;
  // Polled on the loop's own timer: the reader's clock may be one that tests step.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (catching_up_.count(chat)) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> TelegramReader::_dispatch(std::string op, Message message, std::int64_t chat) {
  // A live reply to a post missed while offline must find that post's trade,
  // and a live post must not come before older ones: live updates of a
  // channel wait until its missed posts are passed on.
  co_await _after_catch_up(chat);
  if (!watch_.count(chat) || !handler_) co_return;
  // The same message must never be passed on twice as new.
  if (op == "new" && !_remember(chat, message.id)) co_return;
  co_await handler_(op, message_record(message, chat, _name(chat)));
}

json TelegramReader::message_record(const Message& m, std::int64_t ch, const std::string& name) const {
  json record;
  record["ch"] = ch;
  record["chn"] = name;
  record["mid"] = m.id;
  record["ts"] = m.date != 0 ? m.date : static_cast<std::int64_t>(std::floor(clock_->now()));
  record["ets"] = m.edit_date;
  record["reply"] = m.has_reply ? m.reply_to : 0;
  record["text"] = m.text;
  record["media"] = m.has_media && m.text.empty();
  return record;
}

asio::awaitable<std::vector<CatchUpChannel>> TelegramReader::catch_up(const std::map<std::int64_t, std::int64_t>& last_ids, int limit) {
  std::vector<CatchUpChannel> report;
  for (const auto& [ch, last] : last_ids)
    if (watch_.count(ch) && last != 0) catching_up_.insert(ch);
  // Also when the catch-up ends early or is cancelled, live updates go on.
  const CatchUpMark done{catching_up_, std::nullopt};
  for (const auto& [ch, last] : last_ids) {
    if (!watch_.count(ch) || last == 0) continue;
    const CatchUpMark channel_done{catching_up_, ch};
    std::vector<Message> messages;
    int flood = 0;
    try {
      auto client = client_;
      if (!client) throw std::runtime_error("not connected to Telegram");
      messages = co_await client->messages_after(ch, last, limit);
    } catch (const FloodWaitError& e) {
      flood = e.seconds();
    } catch (const std::exception& e) {
      log::telegram().warn("catch-up {}: {}", ch, e.what());
      continue;
    }
    if (flood > 0) {
      // Waited out; this channel is not caught up, so its live updates need not wait.
      catching_up_.erase(ch);
      flood_until_ = clock_->now() + flood;
      co_await clock_->sleep(flood);
      continue;
    }
    CatchUpChannel& entry = report.emplace_back(CatchUpChannel{.ch = ch, .name = _name(ch)});
    entry.at_limit = limit > 0 && messages.size() >= static_cast<std::size_t>(limit);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (!watch_.count(ch) || !handler_) break;
      if (!_remember(ch, it->id)) continue;  // already passed on live
      ++entry.passed;
      co_await handler_("new", message_record(*it, ch, entry.name));
    }
  }
  co_return report;
}

asio::awaitable<std::vector<json>> TelegramReader::history(std::int64_t ch, std::int64_t start, std::int64_t end,
                                                           Progress progress, int limit) {
  _need_client();
  auto client = client_;
  std::vector<json> records;
  int count = 0;
  std::int64_t offset = end;
  // Made before the first suspension, so that the coroutine keeps only the
  // std::function and no closure type across its waits.
  const std::function<bool(const Message&)> collect = [&](const Message& m) {
    if (m.date != 0 && m.date < start) return false;  // the start time is reached: complete
    records.push_back(message_record(m, ch, _name(ch)));
    ++count;
    if (progress && count % 100 == 0) progress(count);
    return true;
  };
  for (;;) {
    int flood = 0;
    try {
      co_await client->messages_before(ch, offset, limit, HISTORY_PAUSE_SECONDS, collect);
    } catch (const FloodWaitError& e) {
      flood = e.seconds();
    }
    if (flood == 0) break;
    // Waited out with a second to spare, then resumed below the oldest record collected.
    flood_until_ = clock_->now() + flood;
    co_await clock_->sleep(flood + 1);
    if (!records.empty()) offset = records.back()["ts"].get<std::int64_t>();
  }
  std::reverse(records.begin(), records.end());
  co_return records;
}

asio::awaitable<void> TelegramReader::run_forever() {
  auto client = client_;
  if (!client) {
    for (;;) co_await clock_->sleep(3600);
  }
  co_await client->wait_closed();
}

void TelegramReader::shutdown() {
  _cancel_qr();
  client_.reset();
  clients_->stop();
}

}  // namespace ryx
