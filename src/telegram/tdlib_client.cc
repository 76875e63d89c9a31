/*
 * Implements a Telegram client on TDLib as coroutines: login by QR code, phone code or password,
 * chat lists, message history and live updates. The shared Core holds the state; its on_update
 * records authorization and connection states and calls notify, which wakes the coroutines waiting
 * for a change so that they test their condition again. Message updates take another path:
 * on_update queues them and deliver hands them to the handlers. connect has to come before login
 * and queries, because it opens the encrypted database and sets the proxy. The factory at the end
 * finds and loads the library, then builds clients on it.
 */
#include "telegram/tdlib_client.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "telegram/tdjson_library.h"
#include "telegram/tdlib_objects.h"
#include "telegram/tdlib_transport.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/random.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using tdlib::is_server_message;
using tdlib::num;
using tdlib::type_of;
// Delivers the error code as a value instead of throwing it, so a timer cancelled by notify simply
// resumes its waiter.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// How long a step that needs no network may take before the library counts as stuck.
constexpr double LOCAL_TIMEOUT = 15;
// How long a login step may wait for Telegram's answer.
constexpr double LOGIN_TIMEOUT = 60;

// TDLib's database key: 32 random bytes in standard Base64 with padding.
std::string random_key() { return base64_encode(secure_random_bytes(32), Base64::standard, true); }

// A key made by random_key: 32 bytes in base64 with one padding character.
bool is_database_key(const std::string& text) {
  // 32 bytes are ten groups of three, giving 40 characters, and two left-over bytes, giving three
  // characters and one '='. That makes 44, with the padding only at index 43.
  if (text.size() != 44 || text[43] != '=') return false;
  return std::all_of(text.begin(), text.begin() + 43, [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '/';
  });
}

}  // namespace

// The client's state over its transport, shared with the tasks it starts and
// the objects posted from the receive thread, so that dropping the client
// never leaves them with a dangling pointer.
struct TdlibClient::Core final : TdlibTransport {
  // None of these fields is guarded by a lock, so they may be touched only from work running on
  // the client's executor.
  TdlibConfig config;
  bool reached = false;  // connectionStateReady seen at least once
  std::string auth;        // the authorization_state's @type
  std::string connection;  // the connection state's @type
  std::string qr_link;
  // Raised with each link received, so that qr_request can tell a new link from the one it already
  // had.
  int qr_generation = 0;
  // One timer per coroutine suspended in wait_change. A timer that expired by itself stays listed
  // until the next notify, where cancelling it has no effect.
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  UpdateHandlers handlers;
  // The set last passed to set_open_chats while logged in; the next call sends only the
  // differences from it.
  std::set<std::int64_t> open_chats;

  // The base class is initialised first and reads cfg.library, so cfg may be moved into config
  // only after that.
  Core(asio::any_io_executor ex, TdlibConfig cfg) : TdlibTransport(std::move(ex), cfg.library), config(std::move(cfg)) {
    if (!config.clock) config.clock = std::make_shared<SystemClock>();
  }

  // Wakes the waiters by cancelling their timers. A wake-up does not say what changed, so a waiter
  // has to check its own condition. The list is emptied first, which leaves it ready for waiters
  // that register again.
  void notify() {
    auto woken = std::move(waiters);
    waiters.clear();
    for (auto& timer : woken) timer->cancel();
  }

  // Completes at the next state change or after `seconds` of real time (0: no limit).
  asio::awaitable<void> wait_change(double seconds = 0) {
    auto timer = std::make_shared<asio::steady_timer>(executor());
    if (seconds > 0)
      timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds)));
    else
      timer->expires_at(std::chrono::steady_clock::time_point::max());
    waiters.push_back(timer);
    co_await timer->async_wait(use_tuple);
  }

  // Waits up to `seconds` of real time until pred holds; whether it does.
  // pred is taken by reference: callers keep it in a named local, never as a
  // temporary inside the co_await expression.
  asio::awaitable<bool> wait_until(const std::function<bool()>& pred, double seconds) {
    // The deadline is fixed once, so wake-ups for unrelated changes do not extend it: with 15
    // seconds allowed and a wake-up after 4, the next wait gets 11.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(seconds));
    auto self = shared_from_this();
    // The condition is tested before the time, so one that became true just as the time ran out
    // still counts.
    while (!pred()) {
      const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      // This must return before wait_change is reached, because there a zero would mean waiting
      // without a limit.
      if (left <= 0) co_return false;
      co_await wait_change(left);
    }
    co_return true;
  }

  // Detaches from the library and drops the handlers together with whatever they captured. The
  // final notify makes suspended coroutines look again; wait_closed, for one, ends on released().
  void close() {
    if (!started()) return;
    release();
    handlers = {};
    notify();
  }

  // State changes take effect here at once, while message updates are moved into the queue for
  // deliver, which may suspend. Without an on_new handler, edits and deletions are dropped too.
  void on_update(json& object) override {
    const std::string type = type_of(object);
    if (type == "updateAuthorizationState") {
      const json& state = object["authorization_state"];
      auth = type_of(state);
      if (auth == "authorizationStateWaitOtherDeviceConfirmation") {
        qr_link = tdlib::str(state, "link");
        ++qr_generation;
      }
      notify();
    } else if (type == "updateConnectionState") {
      connection = type_of(object["state"]);
      // Updating counts as well, because TDLib is then already connected and only catching up. The
      // flag is not reset when the connection drops later.
      if (connection == "connectionStateReady" || connection == "connectionStateUpdating") reached = true;
      notify();
    } else if (type == "updateNewMessage" || type == "updateMessageEdited" || type == "updateDeleteMessages") {
      if (!handlers.on_new) return;
      enqueue(std::move(object));
      notify();
    }
  }

  // Handles one queued update and awaits the handler. Messages without a server id, such as local
  // or still unsent ones, are not passed on.
  asio::awaitable<void> deliver(const json& update) override {
    const std::string type = type_of(update);
    UpdateHandlers h = handlers;  // a handler may replace them while it runs
    if (type == "updateNewMessage") {
      const json& m = update["message"];
      if (!is_server_message(num(m, "id")) || !h.on_new) co_return;
      co_await h.on_new(num(m, "chat_id"), parse_message(m));
    } else if (type == "updateMessageEdited") {
      // The update carries no message content, so the message has to be fetched again. The wanted
      // filter comes first to save that request for chats nobody follows; without a filter, edits
      // from every chat pass.
      const std::int64_t chat = num(update, "chat_id"), message_id = num(update, "message_id");
      if (!is_server_message(message_id) || !h.on_edit || (h.wanted && !h.wanted(chat))) co_return;
      auto self = shared_from_this();
      json query = {{"@type", "getMessage"}, {"chat_id", chat}, {"message_id", message_id}};
      json m = co_await request(std::move(query), LOGIN_TIMEOUT);
      Message message = parse_message(m);
      // Keeps the later of the two dates: if the fetched message says 100 and the update says 120,
      // the handler sees 120.
      message.edit_date = std::max(message.edit_date, num(update, "edit_date"));
      co_await h.on_edit(chat, message);
    } else if (type == "updateDeleteMessages") {
      // Only real deletions: not messages dropped from the cache or merely become inaccessible.
      if (!update.value("is_permanent", false) || update.value("from_cache", false) || !h.on_delete) co_return;
      // Ids without a server counterpart are skipped and the rest converted to server numbering.
      // If none remain, the handler is not called.
      std::vector<std::int64_t> ids;
      for (const json& id : update.value("message_ids", json::array()))
        if (id.is_number_integer() && is_server_message(id.get<std::int64_t>()))
          ids.push_back(tdlib::server_id(id.get<std::int64_t>()));
      const std::int64_t chat = num(update, "chat_id");
      if (ids.empty() || chat == 0) co_return;
      co_await h.on_delete(chat, std::move(ids));
    }
  }

  // The session text is itself the database key, in the Base64 form that TDLib's JSON interface
  // expects for bytes. The login lives in the database, so the session is useful only together
  // with its directory.
  json parameters() const {
    return {{"@type", "setTdlibParameters"},
            {"use_test_dc", false},
            {"database_directory", config.database_dir.string()},
            {"files_directory", (config.database_dir / "files").string()},
            {"database_encryption_key", config.session},
            {"use_file_database", false},
            {"use_chat_info_database", true},
            {"use_message_database", true},
            {"use_secret_chats", false},
            {"api_id", config.api_id},
            {"api_hash", config.api_hash},
            {"system_language_code", "en"},
            {"device_model", "RYX Reader"},
            {"system_version", "read-only"},
            {"application_version", "1.0.0"}};
  }

  // Removes the downloaded files as well, since their folder lies inside the database directory.
  // The old key is worthless afterwards, so callers follow this with a new random_key. File system
  // errors are ignored.
  void wipe_database() {
    std::error_code ec;
    fs::remove_all(config.database_dir, ec);
    fs::create_directories(config.database_dir, ec);
    make_private_dir_quiet();
  }

  // Leaves access to the owner alone (mode 0700), replacing whatever permissions were there. A
  // failure is ignored.
  void make_private_dir_quiet() {
    std::error_code ec;
    fs::permissions(config.database_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }

  // The order matters: a bad proxy setting fails before the disk is touched, the key must exist
  // before the parameters are sent, and the proxy must be set before waiting for a connection.
  // config.session may be replaced on the way, so callers should read session_text() afterwards
  // and store it.
  asio::awaitable<void> connect() {
    auto self = shared_from_this();
    if (!config.proxy_error.empty()) throw NetworkError(config.proxy_error);
    std::error_code ec;
    fs::create_directories(config.database_dir, ec);
    make_private_dir_quiet();
    if (!is_database_key(config.session)) {
      // No usable key: whatever database is there cannot be opened any more.
      wipe_database();
      config.session = random_key();
    }
    // The answer itself is not used. TDLib sends no updates for a new client until its first
    // request, so this one brings the first authorization state.
    json query = {{"@type", "getOption"}, {"name", "version"}};
    co_await request(std::move(query), LOCAL_TIMEOUT);
    const std::function<bool()> started_up = [this] { return !auth.empty(); };
    if (!co_await wait_until(started_up, LOCAL_TIMEOUT))
      throw TelegramError(-1, "the Telegram client library did not start");
    if (auth == "authorizationStateWaitTdlibParameters") {
      bool wrong_key = false;
      try {
        co_await request(parameters(), LOCAL_TIMEOUT);
      } catch (const TelegramError& e) {
        // Only this exact error leads to the wipe below. Any other one, such as a rejected api_id,
        // is passed on and leaves the database intact.
        if (std::string_view(e.what()) != "Wrong database encryption key") throw;
        // A catch block cannot contain co_await, so the retry is done after it, guided by this
        // flag.
        wrong_key = true;
      }
      if (wrong_key) {
        // A wrong or lost key: start over with a fresh database and a new login.
        log::telegram().warn("the stored session does not open the Telegram database; starting afresh");
        wipe_database();
        config.session = random_key();
        co_await request(parameters(), LOCAL_TIMEOUT);
      }
    }
    co_await apply_proxy();
    const std::function<bool()> reached_telegram = [this] { return reached || closed(); };
    const bool ready = co_await wait_until(reached_telegram, config.connect_timeout);
    if (!ready) {
      // The proxy wording is chosen when one is configured or when TDLib last reported that it was
      // connecting to one.
      const bool via_proxy = connection == "connectionStateConnectingToProxy" || !config.proxy.is_null();
      throw NetworkError(via_proxy ? "no connection through the proxy within " + seconds_text() +
                                         " (check the proxy in Settings)"
                                   : "no connection to Telegram's servers within " + seconds_text() +
                                         " (check the internet connection)");
    }
  }

  std::string seconds_text() const {
    // The fraction is cut off: 1.9 reads "1 second" and 20 reads "20 seconds".
    const auto s = static_cast<long long>(config.connect_timeout);
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
  }

  // Proxies are kept in TDLib's database: make it hold exactly the configured one.
  asio::awaitable<void> apply_proxy() {
    auto self = shared_from_this();
    json list = {{"@type", "getProxies"}};
    json known = co_await request(std::move(list), LOCAL_TIMEOUT);
    // Stored proxies survive restarts, so the old ones are removed first. With none configured the
    // list stays empty and TDLib connects directly.
    for (const json& p : known.value("proxies", json::array())) {
      json remove = {{"@type", "removeProxy"}, {"proxy_id", num(p, "id")}};
      co_await request(std::move(remove), LOCAL_TIMEOUT);
    }
    if (!config.proxy.is_null()) {
      json add = {{"@type", "addProxy"}, {"proxy", config.proxy}, {"enable", true}, {"comment", "RYX Reader"}};
      co_await request(std::move(add), LOCAL_TIMEOUT);
    }
  }

  // After a login step: waits for the state that follows `from`.
  asio::awaitable<void> await_login_result(const char* from) {
    // The answer to a login request does not change auth; only on_update does, so the new state
    // has to be awaited separately. The predicate keeps the pointer `from`, which must stay valid
    // throughout; callers pass string literals.
    auto self = shared_from_this();
    const std::function<bool()> moved_on = [this, from] { return auth != from || closed(); };
    if (!co_await wait_until(moved_on, LOGIN_TIMEOUT))
      throw TelegramError(-1, "no answer from Telegram to the login step");
    tdlib::check_login_state(auth);
  }

  asio::awaitable<std::string> qr_request() {
    auto self = shared_from_this();
    // Taken before the request is sent, so a link that arrives ahead of the answer still counts:
    // if this is 2 and the update makes it 3, the wait ends at once.
    const int before = qr_generation;
    json query = {{"@type", "requestQrCodeAuthentication"}, {"other_user_ids", json::array()}};
    co_await request(std::move(query), LOGIN_TIMEOUT);
    const std::function<bool()> link_or_login = [this, before] {
      return qr_generation > before || auth == "authorizationStateReady" || auth == "authorizationStateWaitPassword" ||
             closed();
    };
    if (!co_await wait_until(link_or_login, LOGIN_TIMEOUT))
      throw TelegramError(-1, "no QR login link from Telegram");
    // If the wait ended because the login moved on, this is the last link known, possibly an old
    // one. qr_wait then reports the actual state.
    co_return qr_link;
  }
};

TdlibClient::TdlibClient(asio::any_io_executor executor, TdlibConfig config)
    : core_(std::make_shared<Core>(std::move(executor), std::move(config))) {}

// Coroutines still running hold their own reference to the core, so it outlives the client until
// they finish.
TdlibClient::~TdlibClient() { core_->close(); }

asio::awaitable<json> TdlibClient::request(json query, double timeout_seconds) {
  // The local copy keeps the core alive while this coroutine is suspended, even if the client is
  // destroyed meanwhile. The other coroutines here do the same.
  auto core = core_;
  co_return co_await core->request(std::move(query), timeout_seconds);
}

asio::awaitable<void> TdlibClient::connect() {
  auto core = core_;
  co_await core->connect();
}

// Tells whether Telegram was reached at some point and the client is not closed; a connection lost
// since then does not turn it false.
bool TdlibClient::is_connected() const { return core_->started() && core_->reached && !core_->closed(); }

asio::awaitable<bool> TdlibClient::is_authorized() {
  auto core = core_;
  co_return core->auth == "authorizationStateReady";
}

asio::awaitable<Me> TdlibClient::get_me() {
  auto core = core_;
  json query = {{"@type", "getMe"}};
  json user = co_await core->request(std::move(query), LOGIN_TIMEOUT);
  co_return tdlib::me_of(user);
}

// connect may replace the key, so this can differ from the session the client was created with.
std::string TdlibClient::session_text() const { return core_->config.session; }

asio::awaitable<std::string> TdlibClient::qr_login() {
  auto core = core_;
  co_return co_await core->qr_request();
}

// Call it after qr_login: in the phone number state that precedes a QR request it returns
// abandoned at once. A renewed link wakes the loop but does not extend the deadline.
asio::awaitable<QrOutcome> TdlibClient::qr_wait(double seconds) {
  auto core = core_;
  auto clock = core->config.clock;
  const double deadline = clock->now() + seconds;
  for (;;) {
    if (core->auth == "authorizationStateReady") co_return QrOutcome::confirmed;
    if (core->auth == "authorizationStateWaitPassword") co_return QrOutcome::password_needed;
    if (core->auth == "authorizationStateWaitCode" || core->auth == "authorizationStateWaitPhoneNumber")
      co_return QrOutcome::abandoned;
    if (core->auth != "authorizationStateWaitOtherDeviceConfirmation") tdlib::check_login_state(core->auth);
    const double left = deadline - clock->now();
    if (left <= 0) co_return QrOutcome::timed_out;
    // Whichever finishes first cancels the other; index 0 is a state change, index 1 the clock.
    auto first = co_await (core->wait_change() || clock->sleep(left));
    // If the state moved on just as the time ran out, the loop goes round once more to report the
    // real outcome.
    if (first.index() == 1 && core->auth == "authorizationStateWaitOtherDeviceConfirmation")
      co_return QrOutcome::timed_out;
  }
}

// Errors other than the refusal described below reach the caller.
asio::awaitable<std::string> TdlibClient::qr_recreate() {
  auto core = core_;
  try {
    co_return co_await core->qr_request();
  } catch (const TelegramError& e) {
    // TDLib renews the token itself when it expires and may refuse a new
    // request meanwhile; its latest link is then the renewed one.
    if (std::string_view(e.what()).find("unexpected") == std::string_view::npos) throw;
  }
  co_return core->qr_link;
}

std::string TdlibClient::qr_current_url() const { return core_->qr_link; }

// The coroutine body starts only when awaited, so the string behind `phone` must live until then.
asio::awaitable<std::string> TdlibClient::send_code(const std::string& phone) {
  auto core = core_;
  json query = {{"@type", "setAuthenticationPhoneNumber"}, {"phone_number", phone}, {"settings", nullptr}};
  co_await core->request(std::move(query),
                         LOGIN_TIMEOUT);
  // A plain pointer is enough for the predicate, because `core` in this coroutine keeps the object
  // alive for the whole wait.
  Core* c = core.get();
  // The code is on its way once the library waits for it (or needs nothing more).
  const std::function<bool()> code_sent = [c] {
    return c->auth == "authorizationStateWaitCode" || c->auth == "authorizationStateReady" ||
           c->auth == "authorizationStateWaitPassword" || c->auth == "authorizationStateWaitRegistration" || c->closed();
  };
  co_await core->wait_until(code_sent, LOGIN_TIMEOUT);
  co_return std::string();  // TDLib keeps the phone code hash itself
}

// The phone number and code hash are ignored, since TDLib remembers both from send_code. Returns
// once the state has left the code step and check_login_state has accepted it.
asio::awaitable<void> TdlibClient::sign_in(const std::string&, const std::string& code, const std::string&) {
  auto core = core_;
  json query = {{"@type", "checkAuthenticationCode"}, {"code", code}};
  co_await core->request(std::move(query), LOGIN_TIMEOUT);
  co_await core->await_login_result("authorizationStateWaitCode");
}

asio::awaitable<void> TdlibClient::check_password(const std::string& password) {
  auto core = core_;
  json query = {{"@type", "checkAuthenticationPassword"}, {"password", password}};
  co_await core->request(std::move(query), LOGIN_TIMEOUT);
  co_await core->await_login_result("authorizationStateWaitPassword");
}

// Tries a proper logout first and falls back to deleting the local data. The timeouts add up to 60
// + 15 + 15 + 15 = 105 seconds at worst.
asio::awaitable<void> TdlibClient::log_out() {
  auto core = core_;
  std::exception_ptr failure;
  try {
    json query = {{"@type", "logOut"}};
    co_await core->request(std::move(query), LOGIN_TIMEOUT);
  } catch (...) {
    // Kept for the end, so that the local data is dealt with first. The caller still learns that
    // the logout failed, even when the fallback worked.
    failure = std::current_exception();
  }
  Core* c = core.get();
  const std::function<bool()> is_closed = [c] { return c->closed(); };
  if (!co_await core->wait_until(is_closed, LOCAL_TIMEOUT) && !core->closed()) {
    // No proper logout possible (no network): drop the local data all the same.
    try {
      // Unlike logOut, destroy removes the local data without needing the server. An error is
      // ignored here, as the original failure is the one reported.
      json query = {{"@type", "destroy"}};
      co_await core->request(std::move(query), LOCAL_TIMEOUT);
    } catch (const std::exception&) {
    }
    co_await core->wait_until(is_closed, LOCAL_TIMEOUT);
  }
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The dialog for one chat id; nothing for what the reader cannot list (a
// channel the account was removed from, a secret chat, a chat it cannot access).
asio::awaitable<std::optional<Dialog>> dialog_for(std::shared_ptr<TdlibClient::Core> core, std::int64_t id) {
  try {
    json query = {{"@type", "getChat"}, {"chat_id", id}};
    json chat = co_await core->request(std::move(query), LOGIN_TIMEOUT);
    json details_query = tdlib::chat_details_query(chat);
    // A null query marks a kind of chat that is not listed, so no second request is spent on it.
    if (details_query.is_null()) co_return std::nullopt;
    json details = co_await core->request(std::move(details_query), LOGIN_TIMEOUT);
    co_return tdlib::dialog_of(chat, details);
  } catch (const FloodWaitError&) {
    // A flood wait says nothing about this chat. Swallowing it would make readable chats silently
    // vanish from the list.
    throw;
  } catch (const TelegramError&) {
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::vector<Dialog>> TdlibClient::dialogs(int limit) {
  auto core = core_;
  // The main list, then the archive: channels the user archived are still theirs to read.
  json main_list = {{"@type", "getChats"}, {"chat_list", {{"@type", "chatListMain"}}}, {"limit", limit}};
  json ids = co_await core->request(std::move(main_list), LOGIN_TIMEOUT);
  json archive_list = {{"@type", "getChats"}, {"chat_list", {{"@type", "chatListArchive"}}}, {"limit", limit}};
  json archived = co_await core->request(std::move(archive_list), LOGIN_TIMEOUT);
  // Each list may bring up to `limit` ids, so the merged one can be longer and the loop cuts it:
  // with a limit of 100, 80 main and 50 archived chats, at most 100 are looked up.
  const std::vector<std::int64_t> chats = tdlib::merge_ids(ids, archived);
  std::vector<Dialog> out;
  // Left-out chats count towards the limit.
  for (std::size_t i = 0; i < chats.size() && static_cast<int>(i) < limit; ++i) {
    std::optional<Dialog> dialog = co_await dialog_for(core, chats[i]);
    if (dialog) out.push_back(std::move(*dialog));
  }
  co_return out;
}

// Walks from the newest message towards older ones and stops at the first id not above min_id, so
// the result is newest first. With ids 12, 11, 10 and min_id 10 it holds 12 and 11.
asio::awaitable<std::vector<Message>> TdlibClient::messages_after(std::int64_t chat, std::int64_t min_id, int limit) {
  auto core = core_;
  std::vector<Message> out;
  // Zero makes TDLib start at the newest message.
  std::int64_t from = 0;
  // TDLib often answers with fewer messages than asked: a short page is not the end.
  while (static_cast<int>(out.size()) < limit) {
    // TDLib gives at most 100 messages per request. For a limit of 250, full pages are asked for
    // as 100, 100 and 50.
    json query = {{"@type", "getChatHistory"}, {"chat_id", chat}, {"from_message_id", from},
                                        {"offset", 0}, {"limit", std::min(100, limit - static_cast<int>(out.size()))},
                                        {"only_local", false}};
    json page = co_await core->request(std::move(query),
                                       LOGIN_TIMEOUT);
    const json messages = page.value("messages", json::array());
    if (messages.empty()) break;
    bool done = false;
    for (const json& m : messages) {
      if (!m.is_object()) continue;
      // Advanced even for messages skipped below; otherwise a page holding only those would be
      // requested again and again. It keeps TDLib's own id, which the next request needs.
      from = num(m, "id");
      if (!is_server_message(from)) continue;
      Message message = parse_message(m);
      if (message.id <= min_id) {
        done = true;
        break;
      }
      out.push_back(std::move(message));
      if (static_cast<int>(out.size()) >= limit) break;
    }
    if (done) break;
  }
  co_return out;
}

// Passes messages to `each` from newest to oldest, until it returns false, `limit` messages were
// passed or the history ends.
asio::awaitable<void> TdlibClient::messages_before(std::int64_t chat, std::int64_t offset_date, int limit,
                                                   double pause_seconds, std::function<bool(const Message&)> each) {
  auto core = core_;
  std::int64_t from = 0;
  int offset = 0;
  if (offset_date != 0) {
    // The newest message strictly older than the offset date starts the pass, itself included.
    try {
      // TDLib finds the last message sent no later than the given date, so one second is
      // subtracted to exclude the offset date itself: 1000 becomes 999.
      json query = {{"@type", "getChatMessageByDate"}, {"chat_id", chat}, {"date", offset_date - 1}};
      json m = co_await core->request(std::move(query),
                                      LOGIN_TIMEOUT);
      from = num(m, "id");
      // Shifts the first page by one so that it includes the message just found.
      offset = -1;
    } catch (const TelegramError& e) {
      // No message is that old, so the pass ends without calling `each`.
      if (e.code() == 404) co_return;
      throw;
    }
  }
  int count = 0;
  bool first = true;
  while (count < limit) {
    // The pause falls between pages only, not before the first, and follows the configured clock.
    if (!first) co_await core->config.clock->sleep(pause_seconds);
    first = false;
    const int want = std::min(100, limit - count);
    json query = {{"@type", "getChatHistory"}, {"chat_id", chat}, {"from_message_id", from},
                                        {"offset", offset}, {"limit", std::max(want, -offset)}, {"only_local", false}};
    json page = co_await core->request(std::move(query),
                                       LOGIN_TIMEOUT);
    // Only the first page is shifted; keeping the shift would deliver the last message of each
    // page twice.
    offset = 0;
    const json messages = page.value("messages", json::array());
    if (messages.empty()) co_return;
    for (const json& m : messages) {
      if (!m.is_object()) continue;
      from = num(m, "id");
      // Skipped messages do not count towards the limit, but they have already moved `from`
      // forward.
      if (!is_server_message(from)) continue;
      if (!each(parse_message(m))) co_return;
      if (++count >= limit) co_return;
    }
  }
}

// A delivery in progress keeps the handlers it copied; updates still queued go to the new ones.
void TdlibClient::set_handlers(UpdateHandlers handlers) { core_->handlers = std::move(handlers); }

// Sends only the differences: with 1 and 2 open and 2 and 3 wanted, it opens 3 and closes 1.
// Before login nothing is sent or remembered, so the call has to be repeated afterwards.
void TdlibClient::set_open_chats(const std::set<std::int64_t>& chats) {
  auto core = core_;
  if (core->closed() || core->auth != "authorizationStateReady") return;
  std::vector<json> requests;
  for (std::int64_t chat : chats)
    if (!core->open_chats.count(chat)) requests.push_back({{"@type", "openChat"}, {"chat_id", chat}});
  for (std::int64_t chat : core->open_chats)
    if (!chats.count(chat)) requests.push_back({{"@type", "closeChat"}, {"chat_id", chat}});
  // Recorded before the requests run, so another call made meanwhile compares against the new set.
  core->open_chats = chats;
  for (json& r : requests) {
    // Each request runs by itself and the caller does not wait. The lambda owns copies of the core
    // and the request, as both must outlive this function. A detached coroutine's exception would
    // be lost, hence the logging inside.
    asio::co_spawn(
        core->executor(),
        [core, r]() -> asio::awaitable<void> {
          try {
            co_await core->request(r, LOGIN_TIMEOUT);
          } catch (const std::exception& e) {
            log::telegram().warn("{} {}: {}", type_of(r), num(r, "chat_id"), e.what());
          }
        },
        asio::detached);
  }
}

asio::awaitable<void> TdlibClient::wait_closed() {
  // A released client may get no further objects, the closed state included, so released() has to
  // end the wait too.
  auto core = core_;
  while (!core->closed() && !core->released()) co_await core->wait_change();
}

TdlibClientFactory::TdlibClientFactory(std::filesystem::path library) : path_(std::move(library)) {}

// Looks for the file once and remembers the answer without loading anything. After a failed load
// it stays false.
bool TdlibClientFactory::available() {
  if (library_) return true;
  if (load_failed_) return false;
  if (!found_) {
    found_ = TdjsonLibrary::exists(path_, error_);
    if (!*found_) log::telegram().warn("{}", error_);
  }
  return *found_;
}

// Loads the library on first use. A failure is remembered through load_failed_, so later calls
// return false without trying again.
bool TdlibClientFactory::prepare() {
  if (library_) return true;
  if (!available()) return false;
  library_ = TdjsonLibrary::load(path_, error_);
  if (!library_) {
    load_failed_ = true;
    log::telegram().warn("{}", error_);
  }
  return library_ != nullptr;
}

// prepare() must have succeeded before, since the client receives library_ as it is.
std::shared_ptr<TelegramClient> TdlibClientFactory::make(asio::any_io_executor executor, const ClientSetup& setup) {
  TdlibConfig config;
  config.library = library_;
  config.database_dir = setup.database_dir;
  config.session = setup.session;
  config.api_id = setup.api_id;
  config.api_hash = setup.api_hash;
  try {
    config.proxy = tdlib_proxy(build_proxy(setup.proxy));
  } catch (const std::runtime_error& e) {
    // An invalid proxy does not prevent the client from being created; connect reports it as a
    // NetworkError, so it never falls back to a direct connection.
    config.proxy_error = e.what();
  }
  config.connect_timeout = setup.connect_timeout;
  config.clock = setup.clock;
  return std::make_shared<TdlibClient>(std::move(executor), std::move(config));
}

void TdlibClientFactory::stop() {
  // Allows up to 10 seconds for released clients to be reported closed, so clients should be
  // dropped before this call.
  if (library_) library_->stop(10);
}

}  // namespace ryx
