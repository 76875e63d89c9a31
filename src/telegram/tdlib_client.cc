#include "telegram/tdlib_client.h"

#include <openssl/rand.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>

#include "telegram/tdjson_library.h"
#include "util/log.h"

namespace ryx {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// TDLib message id = server id * 2^20; the low 20 bits mark local and
// scheduled messages.
constexpr int SERVER_SHIFT = 20;
constexpr std::int64_t LOCAL_BITS = (std::int64_t{1} << SERVER_SHIFT) - 1;

// How long a step that needs no network may take before the library counts as stuck.
constexpr double LOCAL_TIMEOUT = 15;
// How long a login step may wait for Telegram's answer.
constexpr double LOGIN_TIMEOUT = 60;
// A flood wait longer than the library waits out by itself.
constexpr std::string_view RETRY_PREFIX = "Too Many Requests: retry after ";

struct TdlibFunction {
  std::string_view function;
  // MTProto methods, "outer>inner" for wrapped ones; empty: answered locally
  std::vector<std::string_view> methods;
};

// What each TDLib function sends to Telegram (TDLib 1.8.67). The guard judges
// a function by these requests; a function not listed here is never sent.
const std::vector<TdlibFunction>& function_table() {
  static const std::vector<TdlibFunction> table = {
      // local: answered by the library from memory and its database
      {"getOption", {}},
      {"getAuthorizationState", {}},
      {"close", {}},
      {"destroy", {}},
      {"closeChat", {}},
      {"getProxies", {}},
      {"addProxy", {}},
      {"removeProxy", {}},
      {"enableProxy", {}},
      {"disableProxy", {}},
      // opens the database, then the library connects: its first request is
      // help.getConfig inside the connection's initialisation wrappers
      {"setTdlibParameters", {"invokeWithLayer>initConnection>help.getConfig"}},
      // login
      {"setAuthenticationPhoneNumber", {"auth.sendCode"}},
      {"checkAuthenticationCode", {"auth.signIn", "account.getPassword"}},
      {"checkAuthenticationPassword", {"account.getPassword", "auth.checkPassword"}},
      {"requestQrCodeAuthentication", {"auth.exportLoginToken", "auth.importLoginToken"}},
      {"logOut", {"auth.logOut"}},
      // reading
      {"getMe", {"users.getUsers"}},
      {"getUser", {"users.getUsers"}},
      {"getChats", {"messages.getPinnedDialogs", "messages.getDialogs"}},
      {"getChat", {"messages.getPeerDialogs"}},
      {"getSupergroup", {"channels.getChannels"}},
      {"getBasicGroup", {"messages.getChats"}},
      {"getChatHistory", {"messages.getHistory"}},
      {"getChatMessageByDate", {"messages.getHistory"}},
      {"getMessage", {"channels.getMessages", "messages.getMessages"}},
      {"openChat",
       {"updates.getChannelDifference", "messages.getPeerSettings", "channels.getParticipants",
        "channels.getFullChannel"}},
      // writes, listed so that a refusal names the request Telegram would have received
      {"sendMessage", {"messages.sendMessage"}},
      {"sendMessageAlbum", {"messages.sendMultiMedia"}},
      {"forwardMessages", {"messages.forwardMessages"}},
      {"viewMessages", {"messages.readHistory", "messages.getMessagesViews"}},
      {"openMessageContent", {"messages.readMessageContents"}},
      {"readAllChatMentions", {"messages.readMentions"}},
      {"readAllChatReactions", {"messages.readReactions"}},
      {"toggleChatIsMarkedAsUnread", {"messages.markDialogUnread"}},
      {"sendChatAction", {"messages.setTyping"}},
      {"joinChat", {"channels.joinChannel"}},
      {"joinChatByInviteLink", {"messages.importChatInvite"}},
      {"leaveChat", {"channels.leaveChannel"}},
      {"setOption", {"account.updateStatus"}},
      {"terminateAllOtherSessions", {"auth.resetAuthorizations"}},
      {"terminateSession", {"account.resetAuthorization"}},
      {"confirmQrCodeAuthentication", {"auth.acceptLoginToken"}},
  };
  return table;
}

std::string random_key() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source for the session key");
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += alphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

std::string str(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t num(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

std::string type_of(const json& object) { return object.is_object() ? str(object, "@type") : std::string(); }

std::string first_username(const json& object) {
  auto it = object.find("usernames");
  if (it == object.end() || !it->is_object()) return "";
  auto active = it->find("active_usernames");
  if (active == it->end() || !active->is_array() || active->empty() || !(*active)[0].is_string()) return "";
  return (*active)[0].get<std::string>();
}

// A key made by random_key: 32 bytes in base64 with one padding character.
bool is_database_key(const std::string& text) {
  if (text.size() != 44 || text[43] != '=') return false;
  return std::all_of(text.begin(), text.begin() + 43, [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '/';
  });
}

// The chat ids of both lists in order, each once.
std::vector<std::int64_t> merge_ids(const json& first, const json& second) {
  std::vector<std::int64_t> out;
  for (const json* list : {&first, &second})
    for (const json& id : list->value("chat_ids", json::array()))
      if (id.is_number_integer() && std::find(out.begin(), out.end(), id.get<std::int64_t>()) == out.end())
        out.push_back(id.get<std::int64_t>());
  return out;
}

bool is_server_message(std::int64_t id) { return id > 0 && (id & LOCAL_BITS) == 0; }

}  // namespace

std::optional<std::vector<TelegramRequest>> tdlib_requests(std::string_view function) {
  for (const TdlibFunction& entry : function_table()) {
    if (entry.function != function) continue;
    std::vector<TelegramRequest> out;
    for (std::string_view chain : entry.methods) {
      // "outer>inner>...": wrappers around the method that is executed.
      std::vector<std::string_view> parts;
      for (std::size_t at = 0;;) {
        const auto next = chain.find('>', at);
        parts.push_back(chain.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
      }
      TelegramRequest request = method_request(parts.back());
      for (auto it = parts.rbegin() + 1; it != parts.rend(); ++it) request = wrapper_request(*it, std::move(request));
      out.push_back(std::move(request));
    }
    return out;
  }
  return std::nullopt;
}

json tdlib_proxy(const ProxySetup& setup) {
  if (!setup.proxy) return nullptr;
  if (const auto* mt = std::get_if<MtProxy>(&*setup.proxy)) {
    // TDLib always speaks MTProxy with the padded intermediate transport the secret asks for.
    return {{"@type", "proxy"}, {"server", mt->host}, {"port", mt->port},
            {"type", {{"@type", "proxyTypeMtproto"}, {"secret", mt->secret}}}};
  }
  const auto& p = std::get<ProxyOptions>(*setup.proxy);
  json type;
  if (p.proxy_type == "socks5")
    type = {{"@type", "proxyTypeSocks5"}, {"username", p.username.value_or("")}, {"password", p.password.value_or("")}};
  else if (p.proxy_type == "http")
    type = {{"@type", "proxyTypeHttp"}, {"username", p.username.value_or("")}, {"password", p.password.value_or("")},
            {"http_only", false}};
  else if (p.proxy_type == "socks4")
    throw std::runtime_error(
        "SOCKS4 proxies are not supported by the Telegram client library: use SOCKS5 on the same server "
        "(most SOCKS servers speak both) or an HTTP proxy, and change the proxy type in Settings.");
  else
    throw std::runtime_error("The proxy type \"" + p.proxy_type +
                             "\" is not supported: use socks5, http or mtproxy in Settings.");
  // TDLib connects to Telegram's addresses, never to host names, so the
  // proxy resolves nothing either way.
  return {{"@type", "proxy"}, {"server", p.addr}, {"port", p.port}, {"type", type}};
}

Message parse_message(const json& m) {
  Message out;
  out.id = num(m, "id") >> SERVER_SHIFT;
  out.date = num(m, "date");
  out.edit_date = num(m, "edit_date");
  if (auto it = m.find("reply_to"); it != m.end() && it->is_object()) {
    out.has_reply = true;
    if (type_of(*it) == "messageReplyToMessage") out.reply_to = num(*it, "message_id") >> SERVER_SHIFT;
  }
  const json content = m.value("content", json::object());
  const std::string kind = type_of(content);
  static const std::vector<std::string_view> media = {
      "messagePhoto",    "messageVideo",   "messageDocument", "messageAnimation", "messageAudio",
      "messageVoiceNote", "messageVideoNote", "messageSticker", "messagePaidMedia", "messageInvoice",
      "messagePoll",     "messageLocation", "messageVenue",   "messageContact",   "messageDice",
      "messageGame",     "messageStory",    "messageUnsupported"};
  if (kind == "messageText") {
    out.text = str(content.value("text", json::object()), "text");
  } else if (kind == "messageAnimatedEmoji") {
    out.text = str(content, "emoji");
  } else if (std::find(media.begin(), media.end(), kind) != media.end()) {
    if (auto caption = content.find("caption"); caption != content.end() && caption->is_object())
      out.text = str(*caption, "text");
    out.has_media = true;
  }
  return out;
}

// Everything the client holds, shared with the tasks it starts and the
// objects posted from the receive thread, so that dropping the client never
// leaves them with a dangling pointer.
struct TdlibClient::Core : std::enable_shared_from_this<Core> {
  struct Pending {
    explicit Pending(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<json> answer;
  };

  asio::any_io_executor executor;
  TdlibConfig config;
  int id = 0;
  bool started = false;
  bool dead = false;
  bool closed = false;
  bool reached = false;  // connectionStateReady seen at least once
  std::string auth;        // the authorization_state's @type
  std::string connection;  // the connection state's @type
  std::string qr_link;
  int qr_generation = 0;
  std::int64_t next_extra = 0;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  UpdateHandlers handlers;
  std::deque<json> updates;
  bool consuming = false;
  std::set<std::int64_t> open_chats;

  Core(asio::any_io_executor ex, TdlibConfig cfg) : executor(std::move(ex)), config(std::move(cfg)) {
    if (!config.clock) config.clock = std::make_shared<SystemClock>();
  }

  void notify() {
    auto woken = std::move(waiters);
    waiters.clear();
    for (auto& timer : woken) timer->cancel();
  }

  // Completes at the next state change or after `seconds` of real time (0: no limit).
  asio::awaitable<void> wait_change(double seconds = 0) {
    auto timer = std::make_shared<asio::steady_timer>(executor);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(seconds));
    auto self = shared_from_this();
    while (!pred()) {
      const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) co_return false;
      co_await wait_change(left);
    }
    co_return true;
  }

  void start() {
    if (started) return;
    started = true;
    std::weak_ptr<Core> weak = shared_from_this();
    auto ex = executor;
    id = config.library->create_client([weak, ex](std::string text) {
      asio::post(ex, [weak, text = std::move(text)] {
        if (auto core = weak.lock()) core->on_object(text);
      });
    });
  }

  void close() {
    if (!started) return;
    if (!closed) config.library->send(id, R"({"@type":"close"})");
    config.library->release_client(id, closed);
    dead = true;
    handlers = {};
    for (auto& [_, p] : pending) p->timer.cancel();
    notify();
  }

  void on_object(const std::string& text) {
    if (dead) return;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    json& object = *parsed;
    if (auto extra = object.find("@extra"); extra != object.end() && extra->is_number_integer()) {
      auto it = pending.find(extra->get<std::int64_t>());
      if (it != pending.end()) {
        it->second->answer = std::move(object);
        it->second->timer.cancel();
        pending.erase(it);
      }
      return;
    }
    const std::string type = type_of(object);
    if (type == "updateAuthorizationState") {
      const json& state = object["authorization_state"];
      auth = type_of(state);
      if (auth == "authorizationStateWaitOtherDeviceConfirmation") {
        qr_link = str(state, "link");
        ++qr_generation;
      }
      if (auth == "authorizationStateClosed") {
        closed = true;
        config.library->release_client(id, true);
        for (auto& [_, p] : pending) p->timer.cancel();
      }
      notify();
    } else if (type == "updateConnectionState") {
      connection = type_of(object["state"]);
      if (connection == "connectionStateReady" || connection == "connectionStateUpdating") reached = true;
      notify();
    } else if (type == "updateNewMessage" || type == "updateMessageEdited" || type == "updateDeleteMessages") {
      if (!handlers.on_new) return;
      updates.push_back(std::move(object));
      if (!consuming) {
        consuming = true;
        asio::co_spawn(executor, consume(shared_from_this()), asio::detached);
      }
      notify();
    }
  }

  // Hands the updates to the handlers one at a time, in the order received.
  static asio::awaitable<void> consume(std::shared_ptr<Core> self) {
    while (!self->dead && !self->updates.empty()) {
      json update = std::move(self->updates.front());
      self->updates.pop_front();
      try {
        co_await self->deliver(update);
      } catch (const std::exception& e) {
        log::telegram().error("update handler failed: {}", e.what());
      }
    }
    self->consuming = false;
  }

  asio::awaitable<void> deliver(const json& update) {
    const std::string type = type_of(update);
    UpdateHandlers h = handlers;  // a handler may replace them while it runs
    if (type == "updateNewMessage") {
      const json& m = update["message"];
      if (!is_server_message(num(m, "id")) || !h.on_new) co_return;
      co_await h.on_new(num(m, "chat_id"), parse_message(m));
    } else if (type == "updateMessageEdited") {
      const std::int64_t chat = num(update, "chat_id"), message_id = num(update, "message_id");
      if (!is_server_message(message_id) || !h.on_edit || (h.wanted && !h.wanted(chat))) co_return;
      auto self = shared_from_this();
      json query = {{"@type", "getMessage"}, {"chat_id", chat}, {"message_id", message_id}};
      json m = co_await request(std::move(query), LOGIN_TIMEOUT);
      Message message = parse_message(m);
      message.edit_date = std::max(message.edit_date, num(update, "edit_date"));
      co_await h.on_edit(chat, message);
    } else if (type == "updateDeleteMessages") {
      // Only real deletions: not messages dropped from the cache or merely become inaccessible.
      if (!update.value("is_permanent", false) || update.value("from_cache", false) || !h.on_delete) co_return;
      std::vector<std::int64_t> ids;
      for (const json& id : update.value("message_ids", json::array()))
        if (id.is_number_integer() && is_server_message(id.get<std::int64_t>()))
          ids.push_back(id.get<std::int64_t>() >> SERVER_SHIFT);
      const std::int64_t chat = num(update, "chat_id");
      if (ids.empty() || chat == 0) co_return;
      co_await h.on_delete(chat, std::move(ids));
    }
  }

  // Screens the request and hands it to the library; the id its answer will carry.
  std::int64_t send_screened(json& query) {
    const std::string function = type_of(query);
    auto requests = tdlib_requests(function);
    if (!requests) {
      // Not in the table: refused under the function's own name.
      TelegramRequest unknown;
      unknown.name = function;
      requests = std::vector<TelegramRequest>{unknown};
    }
    if (closed || dead) throw TelegramError(500, "Request aborted");
    start();
    const std::int64_t extra = ++next_extra;
    query["@extra"] = extra;
    const std::string text = query.dump();
    ReadOnlyClient guard([&](const std::vector<TelegramRequest>&, bool, int) {
      config.library->send(id, text);
      return json();
    });
    guard._call(*requests);
    return extra;
  }

  // The answer, or the library's error as an exception.
  json take_answer(Pending& p, std::int64_t extra, const std::string& function) {
    if (!p.answer) {
      pending.erase(extra);
      if (closed || dead) throw TelegramError(500, "Request aborted");
      throw TelegramError(-1, "no answer from the Telegram client library to " + function);
    }
    json answer = std::move(*p.answer);
    if (type_of(answer) == "error") {
      const int code = static_cast<int>(num(answer, "code"));
      const std::string message = str(answer, "message");
      if (code == 429 && message.starts_with(RETRY_PREFIX))
        throw FloodWaitError(std::max(1, std::atoi(message.c_str() + RETRY_PREFIX.size())));
      throw TelegramError(code, message);
    }
    return answer;
  }

  asio::awaitable<json> request(json query, double timeout_seconds) {
    auto self = shared_from_this();
    const std::string function = type_of(query);
    const std::int64_t extra = send_screened(query);
    auto p = std::make_shared<Pending>(executor);
    if (timeout_seconds > 0)
      p->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(timeout_seconds)));
    else
      p->timer.expires_at(std::chrono::steady_clock::time_point::max());
    pending[extra] = p;
    co_await p->timer.async_wait(use_tuple);
    co_return take_answer(*p, extra, function);
  }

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

  void wipe_database() {
    std::error_code ec;
    fs::remove_all(config.database_dir, ec);
    fs::create_directories(config.database_dir, ec);
    make_private_dir_quiet();
  }

  void make_private_dir_quiet() {
    std::error_code ec;
    fs::permissions(config.database_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }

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
        if (std::string_view(e.what()) != "Wrong database encryption key") throw;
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
    const std::function<bool()> reached_telegram = [this] { return reached || closed; };
    const bool ready = co_await wait_until(reached_telegram, config.connect_timeout);
    if (!ready) {
      const bool via_proxy = connection == "connectionStateConnectingToProxy" || !config.proxy.is_null();
      throw NetworkError(via_proxy ? "no connection through the proxy within " + seconds_text() +
                                         " (check the proxy in Settings)"
                                   : "no connection to Telegram's servers within " + seconds_text() +
                                         " (check the internet connection)");
    }
  }

  std::string seconds_text() const {
    const auto s = static_cast<long long>(config.connect_timeout);
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
  }

  // Proxies are kept in TDLib's database: make it hold exactly the configured one.
  asio::awaitable<void> apply_proxy() {
    auto self = shared_from_this();
    json list = {{"@type", "getProxies"}};
    json known = co_await request(std::move(list), LOCAL_TIMEOUT);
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
    auto self = shared_from_this();
    const std::function<bool()> moved_on = [this, from] { return auth != from || closed; };
    if (!co_await wait_until(moved_on, LOGIN_TIMEOUT))
      throw TelegramError(-1, "no answer from Telegram to the login step");
    co_await login_state();
  }

  // Turns the current authorisation state into the outcome of a login step.
  asio::awaitable<void> login_state() {
    if (auth == "authorizationStateReady") co_return;
    if (auth == "authorizationStateWaitPassword") throw PasswordNeededError();
    if (auth == "authorizationStateWaitRegistration") {
      // Creating an account is not a reader's business.
      throw TelegramError(400, "This phone number has no Telegram account yet: create the account in the Telegram "
                               "app first, then log in here.");
    }
    if (auth == "authorizationStateWaitEmailAddress" || auth == "authorizationStateWaitEmailCode" ||
        auth == "authorizationStateWaitPremiumPurchase")
      throw TelegramError(400, "Telegram asks for a login step this reader does not support (" + auth +
                                   "): log in with the QR code instead.");
    throw TelegramError(400, "The login did not complete (" + auth + ")");
  }

  asio::awaitable<std::string> qr_request() {
    auto self = shared_from_this();
    const int before = qr_generation;
    json query = {{"@type", "requestQrCodeAuthentication"}, {"other_user_ids", json::array()}};
    co_await request(std::move(query), LOGIN_TIMEOUT);
    const std::function<bool()> link_or_login = [this, before] {
      return qr_generation > before || auth == "authorizationStateReady" || auth == "authorizationStateWaitPassword" ||
             closed;
    };
    if (!co_await wait_until(link_or_login, LOGIN_TIMEOUT))
      throw TelegramError(-1, "no QR login link from Telegram");
    co_return qr_link;
  }
};

TdlibClient::TdlibClient(asio::any_io_executor executor, TdlibConfig config)
    : core_(std::make_shared<Core>(std::move(executor), std::move(config))) {}

TdlibClient::~TdlibClient() { core_->close(); }

asio::awaitable<json> TdlibClient::request(json query, double timeout_seconds) {
  auto core = core_;
  co_return co_await core->request(std::move(query), timeout_seconds);
}

asio::awaitable<void> TdlibClient::connect() {
  auto core = core_;
  co_await core->connect();
}

bool TdlibClient::is_connected() const { return core_->started && core_->reached && !core_->closed; }

asio::awaitable<bool> TdlibClient::is_authorized() {
  auto core = core_;
  co_return core->auth == "authorizationStateReady";
}

asio::awaitable<Me> TdlibClient::get_me() {
  auto core = core_;
  json query = {{"@type", "getMe"}};
  json user = co_await core->request(std::move(query), LOGIN_TIMEOUT);
  co_return Me{str(user, "first_name"), first_username(user)};
}

std::string TdlibClient::session_text() const { return core_->config.session; }

asio::awaitable<std::string> TdlibClient::qr_login() {
  auto core = core_;
  co_return co_await core->qr_request();
}

asio::awaitable<QrOutcome> TdlibClient::qr_wait(double seconds) {
  auto core = core_;
  auto clock = core->config.clock;
  const double deadline = clock->now() + seconds;
  for (;;) {
    if (core->auth == "authorizationStateReady") co_return QrOutcome::confirmed;
    if (core->auth == "authorizationStateWaitPassword") co_return QrOutcome::password_needed;
    if (core->auth == "authorizationStateWaitCode" || core->auth == "authorizationStateWaitPhoneNumber")
      co_return QrOutcome::abandoned;
    if (core->auth != "authorizationStateWaitOtherDeviceConfirmation") co_await core->login_state();
    const double left = deadline - clock->now();
    if (left <= 0) co_return QrOutcome::timed_out;
    auto first = co_await (core->wait_change() || clock->sleep(left));
    if (first.index() == 1 && core->auth == "authorizationStateWaitOtherDeviceConfirmation")
      co_return QrOutcome::timed_out;
  }
}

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

asio::awaitable<std::string> TdlibClient::send_code(const std::string& phone) {
  auto core = core_;
  json query = {{"@type", "setAuthenticationPhoneNumber"}, {"phone_number", phone}, {"settings", nullptr}};
  co_await core->request(std::move(query),
                         LOGIN_TIMEOUT);
  Core* c = core.get();
  // The code is on its way once the library waits for it (or needs nothing more).
  const std::function<bool()> code_sent = [c] {
    return c->auth == "authorizationStateWaitCode" || c->auth == "authorizationStateReady" ||
           c->auth == "authorizationStateWaitPassword" || c->auth == "authorizationStateWaitRegistration" || c->closed;
  };
  co_await core->wait_until(code_sent, LOGIN_TIMEOUT);
  co_return std::string();  // TDLib keeps the phone code hash itself
}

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

asio::awaitable<void> TdlibClient::log_out() {
  auto core = core_;
  std::exception_ptr failure;
  try {
    json query = {{"@type", "logOut"}};
    co_await core->request(std::move(query), LOGIN_TIMEOUT);
  } catch (...) {
    failure = std::current_exception();
  }
  Core* c = core.get();
  const std::function<bool()> is_closed = [c] { return c->closed; };
  if (!co_await core->wait_until(is_closed, LOCAL_TIMEOUT) && !core->closed) {
    // No proper logout possible (no network): drop the local data all the same.
    try {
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
asio::awaitable<std::optional<Dialog>> dialog_of(std::shared_ptr<TdlibClient::Core> core, std::int64_t id);

}  // namespace

asio::awaitable<std::vector<Dialog>> TdlibClient::dialogs(int limit) {
  auto core = core_;
  // The main list, then the archive: channels the user archived are still theirs to read.
  json main_list = {{"@type", "getChats"}, {"chat_list", {{"@type", "chatListMain"}}}, {"limit", limit}};
  json ids = co_await core->request(std::move(main_list), LOGIN_TIMEOUT);
  json archive_list = {{"@type", "getChats"}, {"chat_list", {{"@type", "chatListArchive"}}}, {"limit", limit}};
  json archived = co_await core->request(std::move(archive_list), LOGIN_TIMEOUT);
  const std::vector<std::int64_t> chats = merge_ids(ids, archived);
  std::vector<Dialog> out;
  // Left-out chats count towards the limit.
  for (std::size_t i = 0; i < chats.size() && static_cast<int>(i) < limit; ++i) {
    std::optional<Dialog> dialog = co_await dialog_of(core, chats[i]);
    if (dialog) out.push_back(std::move(*dialog));
  }
  co_return out;
}

namespace {

asio::awaitable<std::optional<Dialog>> dialog_of(std::shared_ptr<TdlibClient::Core> core, std::int64_t id) {
  try {
    json query = {{"@type", "getChat"}, {"chat_id", id}};
    json chat = co_await core->request(std::move(query), LOGIN_TIMEOUT);
    const json type = chat.value("type", json::object());
    const std::string kind = type_of(type);
    Dialog d{num(chat, "id"), str(chat, "title"), "", ""};
    if (kind == "chatTypeSupergroup") {
      json group_query = {{"@type", "getSupergroup"}, {"supergroup_id", num(type, "supergroup_id")}};
      json group = co_await core->request(std::move(group_query), LOGIN_TIMEOUT);
      const std::string status = type_of(group.value("status", json::object()));
      if (status == "chatMemberStatusBanned" || status == "chatMemberStatusLeft") co_return std::nullopt;
      d.kind = type.value("is_channel", false) ? "channel" : "group";
      d.username = first_username(group);
    } else if (kind == "chatTypeBasicGroup") {
      json group_query = {{"@type", "getBasicGroup"}, {"basic_group_id", num(type, "basic_group_id")}};
      json group = co_await core->request(std::move(group_query), LOGIN_TIMEOUT);
      const std::string status = type_of(group.value("status", json::object()));
      if (!group.value("is_active", true) || status == "chatMemberStatusBanned" || status == "chatMemberStatusLeft")
        co_return std::nullopt;
      d.kind = "group";
    } else if (kind == "chatTypePrivate") {
      json user_query = {{"@type", "getUser"}, {"user_id", num(type, "user_id")}};
      json user = co_await core->request(std::move(user_query), LOGIN_TIMEOUT);
      d.kind = type_of(user.value("type", json::object())) == "userTypeBot" ? "bot" : "chat";
      d.username = first_username(user);
    } else {
      co_return std::nullopt;
    }
    co_return d;
  } catch (const FloodWaitError&) {
    throw;
  } catch (const TelegramError&) {
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::vector<Message>> TdlibClient::messages_after(std::int64_t chat, std::int64_t min_id, int limit) {
  auto core = core_;
  std::vector<Message> out;
  std::int64_t from = 0;
  // TDLib often answers with fewer messages than asked: a short page is not the end.
  while (static_cast<int>(out.size()) < limit) {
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

asio::awaitable<void> TdlibClient::messages_before(std::int64_t chat, std::int64_t offset_date, int limit,
                                                   double pause_seconds, std::function<bool(const Message&)> each) {
  auto core = core_;
  std::int64_t from = 0;
  int offset = 0;
  if (offset_date != 0) {
    // The newest message strictly older than the offset date starts the pass, itself included.
    try {
      json query = {{"@type", "getChatMessageByDate"}, {"chat_id", chat}, {"date", offset_date - 1}};
      json m = co_await core->request(std::move(query),
                                      LOGIN_TIMEOUT);
      from = num(m, "id");
      offset = -1;
    } catch (const TelegramError& e) {
      if (e.code() == 404) co_return;
      throw;
    }
  }
  int count = 0;
  bool first = true;
  while (count < limit) {
    if (!first) co_await core->config.clock->sleep(pause_seconds);
    first = false;
    const int want = std::min(100, limit - count);
    json query = {{"@type", "getChatHistory"}, {"chat_id", chat}, {"from_message_id", from},
                                        {"offset", offset}, {"limit", std::max(want, -offset)}, {"only_local", false}};
    json page = co_await core->request(std::move(query),
                                       LOGIN_TIMEOUT);
    offset = 0;
    const json messages = page.value("messages", json::array());
    if (messages.empty()) co_return;
    for (const json& m : messages) {
      if (!m.is_object()) continue;
      from = num(m, "id");
      if (!is_server_message(from)) continue;
      if (!each(parse_message(m))) co_return;
      if (++count >= limit) co_return;
    }
  }
}

void TdlibClient::set_handlers(UpdateHandlers handlers) { core_->handlers = std::move(handlers); }

void TdlibClient::set_open_chats(const std::set<std::int64_t>& chats) {
  auto core = core_;
  if (core->closed || core->auth != "authorizationStateReady") return;
  std::vector<json> requests;
  for (std::int64_t chat : chats)
    if (!core->open_chats.count(chat)) requests.push_back({{"@type", "openChat"}, {"chat_id", chat}});
  for (std::int64_t chat : core->open_chats)
    if (!chats.count(chat)) requests.push_back({{"@type", "closeChat"}, {"chat_id", chat}});
  core->open_chats = chats;
  for (json& r : requests) {
    asio::co_spawn(
        core->executor,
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
  auto core = core_;
  while (!core->closed && !core->dead) co_await core->wait_change();
}

}  // namespace ryx
