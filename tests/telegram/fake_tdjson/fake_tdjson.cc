// A scripted stand-in for libtdjson; README.md beside this file describes the
// scenario format and the built-in behaviour.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Generated message number n gets the id n * SHIFT, so number 3 becomes 3145728 and the low 20
// bits stay zero.
constexpr std::int64_t SHIFT = 1 << 20;

// The state of one id given out by td_create_client_id. Entries stay in the clients map after
// closing, with closed set, so a late request still finds its client and is answered with an
// error.
struct Client {
  int id = 0;
  // Turns true with the first request handled, which makes the client announce its first
  // authorization state.
  bool started = false;
  bool closed = false;
  std::string auth = "authorizationStateWaitTdlibParameters";
  // Empty until setTdlibParameters names the folder; save_db writes nothing before that.
  fs::path db;
  std::string key;
  // Only remembered by setTdlibParameters; it is compared with the scenario's api_id at the phone
  // or QR step.
  std::int64_t api_id = 0;
  // The latest QR link. A new request replaces it, and a scan of an older link then has no effect.
  std::string link;
  int links = 0;
  // Requests handled so far by type, the current one included; the scenario's flood entries pick a
  // call by this number.
  std::map<std::string, int> calls;
  bool streaming = false;
};

// One entry of the queue. td_receive runs the action if there is one and goes on looking,
// otherwise it returns the text. Only start_stream fills in stream and db; the -1 elsewhere keeps
// handed_out from recording progress.
struct Item {
  Clock::time_point due;
  std::string text;                 // an object to hand out, or
  std::function<void()> action;     // something to do at that time
  int stream = -1;                  // its place in the scenario's stream
  fs::path db;                      // where the stream's progress is kept
};

// Guards all the state below. The exported functions take it and the helpers expect it to be held
// already; it is not recursive, so a helper or a queued action that locked it again would hang.
std::mutex mutex;
std::condition_variable ready;
// Shared by all clients and kept in the order of queueing, not of due time; td_receive searches it
// for the earliest entry.
std::deque<Item> queue;
std::map<int, Client> clients;
json scenario = json::object();
// How often each entry of the scenario's replies was used, by position and summed over all
// clients. Creating a client resets the counts.
std::vector<int> rule_uses;
int next_id = 1;
void (*log_callback)(int, const char*) = nullptr;
// At -1, log messages of level 0 and above are dropped until td_set_log_message_callback sets a
// limit.
int log_max = -1;
// The text handed out last to each calling thread: like the real library's,
// valid until that thread's next td_receive or td_execute. Kept in a map
// rather than in thread-local storage: a dlopen'ed library's thread-local
// block is allocated on first use, and LeakSanitizer's scan of such blocks
// can misread where one lies and crash at exit.
std::map<std::thread::id, std::string> out_buffers;

// Map nodes do not move when other threads add theirs, so the returned pointer stays good until
// the same thread comes here again.
const char* hand_out(std::string text) {
  std::string& buffer = out_buffers[std::this_thread::get_id()];
  buffer = std::move(text);
  return buffer.c_str();
}

// An empty value counts as unset.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Appends one JSON line per request to the record file. Text that does not parse is kept as a JSON
// string, so malformed requests show up in the record too.
void record(int id, const std::string& request) {
  const char* path = env("RYX_FAKE_TDJSON_RECORD");
  if (!path) return;
  json line = {{"client", id}};
  auto parsed = json::parse(request, nullptr, false);
  line["request"] = parsed.is_discarded() ? json(request) : parsed;
  std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

// Queues an object for td_receive. It is turned into text right away, so later changes to the
// client do not alter it, and the client's id is stamped on it because all clients share one
// queue.
void push(Client& c, json object, int delay_ms = 0) {
  object["@client_id"] = c.id;
  queue.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), object.dump(), {}, -1, {}});
  ready.notify_all();
}

// --- the stream: updates handed out one after another, as a channel posts ---

const json& stream_updates() {
  static const json none = json::array();
  if (!scenario.contains("stream") || !scenario["stream"].contains("updates")) return none;
  return scenario["stream"]["updates"];
}

// How many stream updates this database folder has been given, across restarts. A missing or
// unreadable file parses to a discarded value and counts as 0.
int stream_delivered(const fs::path& db) {
  std::ifstream in(db / "fake_stream.json");
  const json stored = json::parse(in, nullptr, false);
  return stored.is_object() ? stored.value("delivered", 0) : 0;
}

// Like Telegram after a reconnection, the last few updates handed out before
// come again; then the stream goes on where it was.
void start_stream(Client& c) {
  const json& updates = stream_updates();
  if (updates.empty()) return;
  const json& s = scenario["stream"];
  // With 10 updates delivered and redeliver 3, the stream starts again at index 7: 7, 8 and 9 are
  // repeats and 10 is the first new one. At the default timing they fall due after 300, 320, 340
  // and 360 ms.
  const int from = std::max(0, stream_delivered(c.db) - s.value("redeliver", 0));
  const int start = s.value("start_ms", 300), interval = s.value("interval_ms", 20);
  for (int i = from; i < static_cast<int>(updates.size()); ++i) {
    json update = updates[i];
    // fake_text is there for stream_messages, which needs the edited text; the client must not see
    // it in the update.
    update.erase("fake_text");
    update["@client_id"] = c.id;
    queue.push_back({Clock::now() + std::chrono::milliseconds(start + (i - from) * interval), update.dump(), {}, i, c.db});
  }
  ready.notify_all();
}

// Saves progress when an update is really handed out, not when it is queued, so updates still
// waiting at a shutdown come again later. Repeats lie below the stored count and leave it alone:
// after 10 deliveries, index 7 changes nothing and index 10 stores 11.
void handed_out(const Item& item) {
  if (item.stream < 0 || item.stream < stream_delivered(item.db)) return;
  std::ofstream(item.db / "fake_stream.json") << json{{"delivered", item.stream + 1}}.dump();
}

// The stream's messages as the channel shows them now: posted so far, edited
// as far as the edits came, deleted ones gone.
void stream_messages(std::int64_t chat_id, std::vector<json>& out) {
  const json& updates = stream_updates();
  if (updates.empty()) return;
  int delivered = 0;
  // The channel is one for all clients, so the client that is furthest ahead decides what has been
  // posted.
  for (const auto& [id, c] : clients) delivered = std::max(delivered, stream_delivered(c.db));
  std::map<std::int64_t, json> messages;
  for (int i = 0; i < std::min<int>(delivered, static_cast<int>(updates.size())); ++i) {
    const json& u = updates[i];
    const std::string type = u.value("@type", "");
    if (type == "updateNewMessage" && u["message"].value("chat_id", std::int64_t{0}) == chat_id) {
      messages[u["message"]["id"].get<std::int64_t>()] = u["message"];
    } else if (type == "updateMessageEdited" && u.value("chat_id", std::int64_t{0}) == chat_id) {
      auto it = messages.find(u.value("message_id", std::int64_t{0}));
      // An edit of a message that is not in the map, such as one already deleted or not from the
      // stream, is passed over.
      if (it == messages.end()) continue;
      it->second["edit_date"] = u["edit_date"];
      it->second["content"]["text"]["text"] = u.value("fake_text", "");
    } else if (type == "updateDeleteMessages" && u.value("chat_id", std::int64_t{0}) == chat_id) {
      for (const json& id : u["message_ids"]) messages.erase(id.get<std::int64_t>());
    }
  }
  for (auto& [id, m] : messages) out.push_back(std::move(m));
}

// Runs action from a td_receive call once the delay is over, with mutex held. If nobody calls
// td_receive, it does not run.
void later(int delay_ms, std::function<void()> action) {
  queue.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), {}, std::move(action), -1, {}});
  ready.notify_all();
}

// Copies @extra from the request to the answer, which is how the caller tells which request an
// answer belongs to.
void reply(Client& c, const json& request, json answer) {
  if (request.contains("@extra")) answer["@extra"] = request["@extra"];
  push(c, std::move(answer));
}

json error(int code, const std::string& message) {
  return {{"@type", "error"}, {"code", code}, {"message", message}};
}

const json& account() {
  static const json none = json::object();
  return scenario.contains("account") ? scenario["account"] : none;
}

// Writes the key and login state that a later setTdlibParameters on the same folder reads back.
// This is what lets a login outlive the process.
void save_db(const Client& c, bool authorized) {
  if (c.db.empty()) return;
  std::error_code ec;
  fs::create_directories(c.db, ec);
  std::ofstream(c.db / "fake_db.json") << json{{"key", c.key}, {"authorized", authorized}}.dump();
}

// Changes the state and queues the matching update together, so the two cannot drift apart.
// Reaching the ready state also queues the scenario's events and, unless stream_after names a
// request to wait for, starts the stream.
void set_auth(Client& c, const std::string& state, json extra = json::object()) {
  c.auth = state;
  extra["@type"] = state;
  push(c, {{"@type", "updateAuthorizationState"}, {"authorization_state", extra}});
  if (state == "authorizationStateReady" && scenario.contains("events")) {
    for (const json& event : scenario["events"])
      if (event.value("when", "ready") == "ready") push(c, event["update"], event.value("delay_ms", 0));
  }
  if (state == "authorizationStateReady" && !scenario.contains("stream_after")) start_stream(c);
}

// Common end of the code and QR logins. If the account has a password, nothing is saved yet: the
// login counts only once checkAuthenticationPassword succeeds.
void logged_in(Client& c) {
  if (!account().value("password", "").empty()) {
    set_auth(c, "authorizationStateWaitPassword", {{"password_hint", ""}});
    return;
  }
  save_db(c, true);
  set_auth(c, "authorizationStateReady");
}

// The final state is queued before closed is set. Updates already in the queue are still
// delivered; only new requests are refused.
void closed(Client& c) {
  set_auth(c, "authorizationStateClosed");
  c.closed = true;
}

// --- chats and messages ---

const json* find_chat(std::int64_t id) {
  // The result points into scenario, so it must not be kept beyond the creation of another client,
  // which replaces the scenario.
  if (!scenario.contains("chats")) return nullptr;
  for (const json& chat : scenario["chats"])
    if (chat.value("id", std::int64_t{0}) == id) return &chat;
  return nullptr;
}

json usernames(const json& chat) {
  const std::string name = chat.value("username", "");
  if (name.empty()) return nullptr;
  return {{"@type", "usernames"}, {"active_usernames", {name}}, {"disabled_usernames", json::array()},
          {"editable_username", name}};
}

// Supergroup and basic-group ids are derived from the marked chat id.
std::int64_t entity_id(const json& chat) {
  const std::int64_t id = chat.value("id", std::int64_t{0});
  const std::string kind = chat.value("kind", "");
  // For example, channel -1001234567890 gives 1234567890. The subtraction undoes itself, so the
  // same formula leads back to the marked id.
  if (kind == "channel" || kind == "supergroup" || kind == "banned_channel") return -1000000000000 - id;
  if (kind == "basic_group") return -id;
  return id;
}

// Kinds other than the channel and group ones, bots included, come out as private chats. A banned
// channel still looks like a channel here; the ban shows only in getSupergroup.
json chat_object(const json& chat) {
  const std::string kind = chat.value("kind", "");
  json type;
  if (kind == "channel" || kind == "supergroup" || kind == "banned_channel")
    type = {{"@type", "chatTypeSupergroup"}, {"supergroup_id", entity_id(chat)}, {"is_channel", kind != "supergroup"}};
  else if (kind == "basic_group")
    type = {{"@type", "chatTypeBasicGroup"}, {"basic_group_id", entity_id(chat)}};
  else
    type = {{"@type", "chatTypePrivate"}, {"user_id", entity_id(chat)}};
  return {{"@type", "chat"}, {"id", chat["id"]}, {"type", type}, {"title", chat.value("title", "")}};
}

// Joins generated history, listed messages and the stream's present state into one list, newest
// first. It is built anew on each call, so edits and deletions delivered since the last call are
// reflected.
std::vector<json> messages_of(std::int64_t chat_id) {
  std::vector<json> out;
  const std::string key = std::to_string(chat_id);
  static const json no_history = json::object();
  const json& h = scenario.contains("history") && scenario["history"].contains(key) ? scenario["history"][key]
                                                                                     : no_history;
  if (h.contains("generate")) {
    const json& g = h["generate"];
    const std::int64_t first_id = g.value("first_id", 1), first_date = g.value("first_date", 1700000000),
                       step = g.value("step", 60);
    for (int i = 0; i < g.value("count", 0); ++i) {
      const std::int64_t sid = first_id + i;
      out.push_back({{"@type", "message"}, {"id", sid * SHIFT}, {"chat_id", chat_id},
                     {"date", first_date + i * step}, {"edit_date", 0}, {"reply_to", nullptr},
                     {"content", {{"@type", "messageText"},
                                  {"text", {{"@type", "formattedText"}, {"text", "message " + std::to_string(sid)},
                                            {"entities", json::array()}}}}}});
    }
  }
  if (h.contains("messages"))
    for (const json& m : h["messages"]) out.push_back(m);
  stream_messages(chat_id, out);
  // The callers depend on descending ids: getChatHistory cuts its page from the front, and
  // getChatMessageByDate takes the first hit.
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["id"] > b["id"]; });
  return out;
}

// --- requests ---

void control(const json& command);
// Declared early because the exported functions use both before their definitions at the end.
void poll_control_file();

// A rule fits when the type is equal and each field under match has the same value in the request.
// Fields that match does not list are ignored.
bool matches(const json& rule, const json& request) {
  if (rule.value("request", "") != request.value("@type", "")) return false;
  if (rule.contains("match"))
    for (auto& [k, v] : rule["match"].items())
      if (!request.contains(k) || request[k] != v) return false;
  return true;
}

// Answers one request. The order matters: a closed client refuses everything, then scripted
// replies win over flood errors, and those win over the built-in behaviour. A scripted reply
// therefore also skips the built-in state changes, such as a login step.
void handle(Client& c, const json& request) {
  const std::string type = request.value("@type", "");
  const int call = ++c.calls[type];
  if (c.closed) return reply(c, request, error(500, "Request aborted"));
  if (!c.started) {
    c.started = true;
    set_auth(c, "authorizationStateWaitTdlibParameters");
  }

  if (scenario.contains("replies")) {
    const json& rules = scenario["replies"];
    // Grows the counts on first use; later calls keep the numbers already there.
    rule_uses.resize(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const json& rule = rules[i];
      if (!matches(rule, request)) continue;
      // With times 2, a rule answers twice and is then skipped, so a later rule or the built-in
      // behaviour takes the third request.
      if (rule.contains("times") && rule_uses[i] >= rule["times"].get<int>()) continue;
      ++rule_uses[i];
      reply(c, request, rule["reply"]);
      if (rule.contains("updates"))
        for (const json& u : rule["updates"]) push(c, u);
      return;
    }
  }
  // Calls count from 1 for each client: call 2 for getChat fails only the second getChat, and the
  // third goes through. Requests answered by a scripted rule are counted as well.
  if (scenario.contains("flood"))
    for (const json& f : scenario["flood"])
      if (f.value("request", "") == type && f.value("call", 0) == call)
        return reply(c, request, error(429, "Too Many Requests: retry after " + std::to_string(f.value("seconds", 1))));

  const json ok = {{"@type", "ok"}};
  if (type == "getOption") return reply(c, request, {{"@type", "optionValueString"}, {"value", "fake"}});
  if (type == "setTdlibParameters") {
    if (c.auth != "authorizationStateWaitTdlibParameters")
      return reply(c, request, error(400, "Unexpected setTdlibParameters"));
    c.db = request.value("database_directory", "");
    c.key = request.value("database_encryption_key", "");
    c.api_id = request.value("api_id", std::int64_t{0});
    json stored;
    if (std::ifstream in(c.db / "fake_db.json"); in) stored = json::parse(in, nullptr, false);
    // Checked before save_db, so a wrong key cannot overwrite the stored one. The state is left
    // unchanged, and the client may send the parameters again.
    if (stored.is_object() && stored.value("key", "") != c.key)
      return reply(c, request, error(401, "Wrong database encryption key"));
    const bool authorized =
        scenario.value("authorized", false) || (stored.is_object() && stored.value("authorized", false));
    // Also creates the folder and records the key on first use, even when nobody is logged in yet.
    save_db(c, authorized);
    if (authorized)
      set_auth(c, "authorizationStateReady");
    else
      set_auth(c, "authorizationStateWaitPhoneNumber");
    reply(c, request, ok);
    // Connecting comes at once and ready 20 ms later; with network set to false the client stays
    // at connecting.
    push(c, {{"@type", "updateConnectionState"}, {"state", {{"@type", "connectionStateConnecting"}}}});
    if (scenario.value("network", true))
      push(c, {{"@type", "updateConnectionState"}, {"state", {{"@type", "connectionStateReady"}}}}, 20);
    return;
  }
  // Telegram takes any API key at the connection and refuses a wrong one at the first login step.
  const bool key_refused = scenario.contains("api_id") && scenario["api_id"] != c.api_id;
  if (key_refused && (type == "setAuthenticationPhoneNumber" || type == "requestQrCodeAuthentication"))
    return reply(c, request, error(400, "API_ID_INVALID"));
  if (type == "setAuthenticationPhoneNumber") {
    if (request.value("phone_number", "") != account().value("phone", ""))
      return reply(c, request, error(400, "PHONE_NUMBER_INVALID"));
    reply(c, request, ok);
    return set_auth(c, "authorizationStateWaitCode", {{"code_info", {{"phone_number", account()["phone"]}}}});
  }
  if (type == "checkAuthenticationCode") {
    if (c.auth != "authorizationStateWaitCode")
      return reply(c, request, error(400, "Call to checkAuthenticationCode unexpected"));
    if (request.value("code", "") != account().value("code", ""))
      return reply(c, request, error(400, "PHONE_CODE_INVALID"));
    // The answer is queued before the state change, so the caller sees ok first and then the next
    // authorization state.
    reply(c, request, ok);
    return logged_in(c);
  }
  if (type == "checkAuthenticationPassword") {
    if (c.auth != "authorizationStateWaitPassword")
      return reply(c, request, error(400, "Call to checkAuthenticationPassword unexpected"));
    if (request.value("password", "") != account().value("password", ""))
      return reply(c, request, error(400, "PASSWORD_HASH_INVALID"));
    reply(c, request, ok);
    // Only here is a login with a password stored as authorized.
    save_db(c, true);
    return set_auth(c, "authorizationStateReady");
  }
  if (type == "requestQrCodeAuthentication") {
    c.link = "tg://login?token=fake" + std::to_string(++c.links);
    reply(c, request, ok);
    set_auth(c, "authorizationStateWaitOtherDeviceConfirmation", {{"link", c.link}});
    // Only the first link is scanned by itself. Later ones need a scan command, so a test can let
    // a link go stale.
    if (scenario.contains("qr_scan_after_ms") && c.links == 1) {
      const int id = c.id;
      const std::string link = c.link;
      // The link is captured by value to be compared with the client's link at that time. If a new
      // one was requested or the login moved on meanwhile, the scan is dropped.
      later(scenario["qr_scan_after_ms"].get<int>(), [id, link] {
        auto it = clients.find(id);
        if (it != clients.end() && it->second.link == link &&
            it->second.auth == "authorizationStateWaitOtherDeviceConfirmation")
          logged_in(it->second);
      });
    }
    return;
  }
  if (type == "getMe") {
    if (c.auth != "authorizationStateReady") return reply(c, request, error(401, "Unauthorized"));
    json user = {{"@type", "user"}, {"id", account().value("id", 1001)},
                 {"first_name", account().value("first_name", "")}, {"last_name", ""},
                 {"type", {{"@type", "userTypeRegular"}}}};
    user["usernames"] = usernames(account());
    return reply(c, request, user);
  }
  if (type == "logOut") {
    set_auth(c, "authorizationStateLoggingOut");
    reply(c, request, ok);
    // Empties the folder but leaves it in place. The stored login and the stream progress go with
    // it, so the next start asks for a phone number unless the scenario says authorized.
    std::error_code ec;
    if (!c.db.empty())
      for (const auto& entry : fs::directory_iterator(c.db, ec)) fs::remove_all(entry.path(), ec);
    return closed(c);
  }
  // Unlike logOut this leaves the folder alone, so a new client with the same folder and key is
  // logged in again.
  if (type == "close") {
    reply(c, request, ok);
    set_auth(c, "authorizationStateClosing");
    return closed(c);
  }
  // Starts the stream once per client and then falls through, so the request that set it off still
  // gets its usual answer. A request answered by a scripted or flood reply returns earlier and
  // does not start it.
  if (type == scenario.value("stream_after", std::string()) && !c.streaming) {
    c.streaming = true;
    start_stream(c);
  }
  if (type == "openChat" || type == "closeChat" || type == "enableProxy" || type == "disableProxy" ||
      type == "removeProxy")
    return reply(c, request, ok);
  if (type == "getProxies") return reply(c, request, {{"@type", "addedProxies"}, {"proxies", json::array()}});
  if (type == "addProxy")
    return reply(c, request, {{"@type", "addedProxy"}, {"id", 2}, {"is_enabled", request.value("enable", false)},
                              {"proxy", request["proxy"]}});

  // Everything below needs a login.
  if (c.auth != "authorizationStateReady") return reply(c, request, error(401, "Unauthorized"));
  const std::int64_t chat_id = request.value("chat_id", std::int64_t{0});
  if (type == "getChats") {
    json ids = json::array();
    // A request without a chat list, or with any list other than the archive, gets the chats that
    // are not archived.
    const bool archive = request.contains("chat_list") && request["chat_list"].is_object() &&
                         request["chat_list"].value("@type", "") == "chatListArchive";
    if (scenario.contains("chats"))
      for (const json& chat : scenario["chats"])
        if (chat.value("archived", false) == archive && static_cast<int>(ids.size()) < request.value("limit", 100))
          ids.push_back(chat["id"]);
    return reply(c, request, {{"@type", "chats"}, {"total_count", ids.size()}, {"chat_ids", ids}});
  }
  if (type == "getChat") {
    const json* chat = find_chat(chat_id);
    return reply(c, request, chat ? chat_object(*chat) : error(400, "Chat not found"));
  }
  if (type == "getSupergroup" || type == "getBasicGroup" || type == "getUser") {
    // The three requests differ only in the field that carries the id; the shape of the answer
    // follows the request type, not the chat's kind.
    const char* field = type == "getSupergroup" ? "supergroup_id" : type == "getBasicGroup" ? "basic_group_id" : "user_id";
    const std::int64_t wanted = request.value(field, std::int64_t{0});
    if (scenario.contains("chats"))
      for (const json& chat : scenario["chats"]) {
        if (entity_id(chat) != wanted) continue;
        const std::string kind = chat.value("kind", "");
        const json status = {{"@type", kind == "banned_channel" ? "chatMemberStatusBanned" : "chatMemberStatusMember"}};
        if (type == "getSupergroup")
          return reply(c, request, {{"@type", "supergroup"}, {"id", wanted}, {"usernames", usernames(chat)},
                                    {"status", status}, {"is_channel", kind != "supergroup"}});
        if (type == "getBasicGroup")
          return reply(c, request, {{"@type", "basicGroup"}, {"id", wanted}, {"status", status}, {"is_active", true}});
        return reply(c, request, {{"@type", "user"}, {"id", wanted}, {"first_name", chat.value("title", "")},
                                  {"usernames", usernames(chat)},
                                  {"type", {{"@type", kind == "bot" ? "userTypeBot" : "userTypeRegular"}}}});
      }
    return reply(c, request, error(400, "Not found"));
  }
  if (type == "getChatHistory") {
    const std::int64_t from = request.value("from_message_id", std::int64_t{0});
    const int offset = request.value("offset", 0);
    // page_size lets a scenario hand out shorter pages than asked for: limit 100 with page_size 3
    // gives at most 3 messages.
    const int limit = std::min(request.value("limit", 100), scenario.value("page_size", 100));
    json page = json::array();
    for (const json& m : messages_of(chat_id)) {
      const std::int64_t id = m["id"].get<std::int64_t>();
      // From 0 starts at the newest message. Otherwise offset 0 leaves out the starting message
      // and any other offset includes it: with ids 30, 20, 10 and from 20, the page is 10 or 20,
      // 10.
      if (from != 0 && (offset == 0 ? id >= from : id > from)) continue;
      if (static_cast<int>(page.size()) >= limit) break;
      page.push_back(m);
    }
    return reply(c, request, {{"@type", "messages"}, {"total_count", page.size()}, {"messages", page}});
  }
  if (type == "getChatMessageByDate") {
    const std::int64_t date = request.value("date", std::int64_t{0});
    // Going from the highest id down, the first message not later than the date is the answer;
    // with dates 300, 200, 100 a request for 250 finds 200.
    for (const json& m : messages_of(chat_id))
      if (m["date"].get<std::int64_t>() <= date) return reply(c, request, m);
    return reply(c, request, error(404, "Not Found"));
  }
  if (type == "getMessage") {
    for (const json& m : messages_of(chat_id))
      if (m["id"] == request["message_id"]) return reply(c, request, m);
    return reply(c, request, error(404, "Not Found"));
  }
  // An unknown request gets an error rather than silence, so the caller does not wait for an
  // answer and the message names the type to script.
  reply(c, request, error(400, "fake: no reply for " + type));
}

}  // namespace

extern "C" {

// Reads the scenario anew for each client, so a test can change the file or the variable between
// clients. A missing or malformed file leaves an empty scenario. Existing clients share the new
// scenario too, and queued items stay.
__attribute__((visibility("default"))) int td_create_client_id() {
  std::lock_guard lock(mutex);
  scenario = json::object();
  rule_uses.clear();
  if (const char* path = env("RYX_FAKE_TDJSON_SCENARIO")) {
    std::ifstream in(path);
    json parsed = json::parse(in, nullptr, false);
    if (parsed.is_object()) scenario = parsed;
  }
  const int id = next_id++;
  clients[id].id = id;
  return id;
}

__attribute__((visibility("default"))) void td_send(int client_id, const char* request) {
  std::lock_guard lock(mutex);
  // Recorded before any check, so the record also holds requests that are dropped below or held
  // back.
  record(client_id, request);
  auto it = clients.find(client_id);
  json parsed = json::parse(request, nullptr, false);
  // Dropped without an answer, as there is no client or no @extra to address one to.
  if (it == clients.end() || !parsed.is_object()) return;
  if (scenario.contains("hold"))
    for (const json& h : scenario["hold"])
      if (h.value("request", "") == parsed.value("@type", "")) {
        // Handled as if it had arrived this much later.
        return later(h.value("ms", 0), [client_id, parsed] {
          // The client is looked up again when the delay ends, and the request then meets the
          // state of that moment: if the client was closed meanwhile, it gets the 500 error.
          auto held = clients.find(client_id);
          if (held != clients.end()) handle(held->second, parsed);
        });
      }
  handle(it->second, parsed);
}

// Returns the next due item, or null after timeout seconds. Each round takes in control commands,
// picks the earliest item and runs it, returns it or sleeps. The sleep releases mutex, so other
// threads can send meanwhile.
__attribute__((visibility("default"))) const char* td_receive(double timeout) {
  std::unique_lock lock(mutex);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  for (;;) {
    poll_control_file();
    auto due = queue.end();
    // The strict comparison keeps the earlier queued of two items due at the same moment, so
    // replies and updates keep their order.
    for (auto it = queue.begin(); it != queue.end(); ++it)
      if (due == queue.end() || it->due < due->due) due = it;
    const auto now = Clock::now();
    if (due != queue.end() && due->due <= now) {
      // Moved out and erased before the action runs, because actions queue more items, which
      // invalidates iterators into the deque.
      Item item = std::move(*due);
      queue.erase(due);
      if (item.action) {
        item.action();
        continue;
      }
      handed_out(item);
      return hand_out(std::move(item.text));
    }
    // Checked after the queue, so a timeout of 0 still returns an item that is already due.
    if (now >= deadline) return nullptr;
    auto wake = due != queue.end() ? std::min(deadline, due->due) : deadline;
    // A new control file does not signal the condition variable, so the wait is cut into steps of
    // at most 20 ms to look for it.
    if (env("RYX_FAKE_TDJSON_CONTROL")) wake = std::min(wake, now + std::chrono::milliseconds(20));
    ready.wait_until(lock, wake);
  }
}

__attribute__((visibility("default"))) const char* td_execute(const char* request) {
  (void)request;
  // The request is not looked at; the answer is a fixed ok, placed in the calling thread's buffer.
  std::lock_guard lock(mutex);
  return hand_out(R"({"@type":"ok"})");
}

__attribute__((visibility("default"))) void td_set_log_message_callback(int max_level,
                                                                      void (*callback)(int, const char*)) {
  std::lock_guard lock(mutex);
  log_max = max_level;
  log_callback = callback;
}

// The in-process way to send a command, with the same format as a line of the control file.
// Malformed text is ignored by control.
__attribute__((visibility("default"))) void fake_tdjson_control(const char* command) {
  std::lock_guard lock(mutex);
  control(json::parse(command, nullptr, false));
}

}  // extern "C"

namespace {

// Carries out one command, which may combine log, push and scan. A push goes to each client that
// is not closed, stamped with that client's own id.
void control(const json& parsed) {
  if (!parsed.is_object()) return;
  if (parsed.contains("log")) {
    const int level = parsed["log"].value("level", 2);
    const std::string text = parsed["log"].value("text", "");
    // Called with mutex held, so the callback must not call back into the functions exported here.
    if (log_callback && level <= log_max) log_callback(level, text.c_str());
  }
  for (auto& [id, c] : clients) {
    if (c.closed) continue;
    if (parsed.contains("push")) push(c, parsed["push"]);
    // Both checks are needed: the link stays set after the login, so without the state check a
    // second scan would log in again.
    if (parsed.contains("scan") && parsed["scan"] == c.link && c.auth == "authorizationStateWaitOtherDeviceConfirmation")
      logged_in(c);
  }
}

// Commands from another process: the file named by RYX_FAKE_TDJSON_CONTROL,
// one command a line, taken and removed when it appears. Writers put it in
// place by renaming, so it is never read half written.
void poll_control_file() {
  const char* path = env("RYX_FAKE_TDJSON_CONTROL");
  if (!path) return;
  std::ifstream in(path);
  if (!in) return;
  std::vector<json> commands;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) commands.push_back(json::parse(line, nullptr, false));
  in.close();
  std::error_code ec;
  // Removed before the commands run, so each is carried out once and a new file can be put in
  // place right away.
  fs::remove(path, ec);
  for (const json& command : commands) control(command);
}

}  // namespace
