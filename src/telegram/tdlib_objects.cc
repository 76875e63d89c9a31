/*
 * Turns TDLib's JSON into the reader's records and errors, and the reader's proxy options into
 * TDLib's JSON; no function here sends anything or keeps state between calls. Listing a chat takes
 * two steps: chat_details_query builds the request for the chat's group or user, and dialog_of
 * joins that answer with the chat. Most optional fields are read through str, num and type_of, so
 * an absent one ends up as a plain default that the branches then have to handle. Message ids are
 * shifted down to the server's numbering as they are read.
 */
#include "telegram/tdlib_objects.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "telegram/tdlib_client.h"

namespace ryx {
namespace tdlib {
namespace {

constexpr int SERVER_SHIFT = 20;
// A mask of the 20 low bits, 1048575. Server message 5 has the TDLib id 5 * 1048576 = 5242880,
// where these bits are all zero.
constexpr std::int64_t LOCAL_BITS = (std::int64_t{1} << SERVER_SHIFT) - 1;

// A flood wait longer than the library waits out by itself.
constexpr std::string_view RETRY_PREFIX = "Too Many Requests: retry after ";

// Takes the first active username only. Each level is checked before it is entered, so a user or
// group without a username gives "".
std::string first_username(const json& object) {
  auto it = object.find("usernames");
  if (it == object.end() || !it->is_object()) return "";
  auto active = it->find("active_usernames");
  if (active == it->end() || !active->is_array() || active->empty() || !(*active)[0].is_string()) return "";
  return (*active)[0].get<std::string>();
}

}  // namespace

std::string str(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A fraction is cut off (2.9 reads as 2), and a number sent as a JSON string reads as 0.
std::int64_t num(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

std::string type_of(const json& object) { return object.is_object() ? str(object, "@type") : std::string(); }

bool is_server_message(std::int64_t tdlib_id) { return tdlib_id > 0 && (tdlib_id & LOCAL_BITS) == 0; }

// The shift drops the low bits without a check: 5242880 and 5242881 both give 5, though only the
// first is a server message. Where that matters, test is_server_message first.
std::int64_t server_id(std::int64_t tdlib_id) { return tdlib_id >> SERVER_SHIFT; }

Me me_of(const json& user) { return Me{str(user, "first_name"), first_username(user)}; }

// The first occurrence fixes the position: [3, 1] and [1, 7] give [3, 1, 7]. The search is linear
// in the ids kept so far, so the cost grows with the square of the list.
std::vector<std::int64_t> merge_ids(const json& first, const json& second) {
  std::vector<std::int64_t> out;
  for (const json* list : {&first, &second})
    for (const json& id : list->value("chat_ids", json::array()))
      if (id.is_number_integer() && std::find(out.begin(), out.end(), id.get<std::int64_t>()) == out.end())
        out.push_back(id.get<std::int64_t>());
  return out;
}

json chat_details_query(const json& chat) {
  const json type = chat.value("type", json::object());
  const std::string kind = type_of(type);
  if (kind == "chatTypeSupergroup") return {{"@type", "getSupergroup"}, {"supergroup_id", num(type, "supergroup_id")}};
  if (kind == "chatTypeBasicGroup") return {{"@type", "getBasicGroup"}, {"basic_group_id", num(type, "basic_group_id")}};
  if (kind == "chatTypePrivate") return {{"@type", "getUser"}, {"user_id", num(type, "user_id")}};
  // Any other type, a secret chat for example, ends here; dialog_of returns nothing for the same
  // types, so the two lists of types must stay in step.
  return nullptr;
}

std::optional<Dialog> dialog_of(const json& chat, const json& details) {
  const json type = chat.value("type", json::object());
  const std::string kind = type_of(type);
  // Kind and username start empty and are filled in by the branch for the chat's type.
  Dialog d{num(chat, "id"), str(chat, "title"), "", ""};
  if (kind == "chatTypeSupergroup") {
    // A missing status reads as "", which matches neither refusal, so the chat stays listed.
    const std::string status = type_of(details.value("status", json::object()));
    if (status == "chatMemberStatusBanned" || status == "chatMemberStatusLeft") return std::nullopt;
    d.kind = type.value("is_channel", false) ? "channel" : "group";
    d.username = first_username(details);
  } else if (kind == "chatTypeBasicGroup") {
    const std::string status = type_of(details.value("status", json::object()));
    // A group counts as active unless the details say otherwise.
    if (!details.value("is_active", true) || status == "chatMemberStatusBanned" || status == "chatMemberStatusLeft")
      return std::nullopt;
    d.kind = "group";
  } else if (kind == "chatTypePrivate") {
    // Only userTypeBot makes a bot; every other user type, or none, is shown as an ordinary chat.
    d.kind = type_of(details.value("type", json::object())) == "userTypeBot" ? "bot" : "chat";
    d.username = first_username(details);
  } else {
    return std::nullopt;
  }
  return d;
}

void throw_error(const json& error) {
  const int code = static_cast<int>(num(error, "code"));
  const std::string message = str(error, "message");
  // "Too Many Requests: retry after 35" gives a wait of 35 seconds. atoi returns 0 when no digits
  // follow the prefix, and max raises that to 1 so that a wait is never zero. A 429 with other
  // wording goes on as a TelegramError.
  if (code == 429 && message.starts_with(RETRY_PREFIX))
    throw FloodWaitError(std::max(1, std::atoi(message.c_str() + RETRY_PREFIX.size())));
  throw TelegramError(code, message);
}

void check_login_state(const std::string& auth) {
  if (auth == "authorizationStateReady") return;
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
  // Reached by every state not named above, including an empty one; the state goes into the text
  // so that the user can report it.
  throw TelegramError(400, "The login did not complete (" + auth + ")");
}

}  // namespace tdlib

using tdlib::num;
using tdlib::str;
using tdlib::type_of;

json tdlib_proxy(const ProxySetup& setup) {
  // Null is the only result that means a direct connection; an unusable proxy type throws instead.
  if (!setup.proxy) return nullptr;
  if (const auto* mt = std::get_if<MtProxy>(&*setup.proxy)) {
    // TDLib always speaks MTProxy with the padded intermediate transport the secret asks for.
    return {{"@type", "proxy"}, {"server", mt->host}, {"port", mt->port},
            {"type", {{"@type", "proxyTypeMtproto"}, {"secret", mt->secret}}}};
  }
  const auto& p = std::get<ProxyOptions>(*setup.proxy);
  json type;
  // The type is compared exactly, in lower case. Missing credentials are sent as empty strings,
  // and http_only false lets TDLib tunnel through the HTTP proxy with CONNECT.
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
  out.id = tdlib::server_id(num(m, "id"));
  out.date = num(m, "date");
  out.edit_date = num(m, "edit_date");
  // A reply to something other than a message, such as a story, still sets has_reply but leaves
  // reply_to at its default. The replied-to id is shifted like the message's own, so the two can
  // be compared.
  if (auto it = m.find("reply_to"); it != m.end() && it->is_object()) {
    out.has_reply = true;
    if (type_of(*it) == "messageReplyToMessage") out.reply_to = tdlib::server_id(num(*it, "message_id"));
  }
  const json content = m.value("content", json::object());
  const std::string kind = type_of(content);
  // Content types that count as media, with or without a caption. A type in neither this list nor
  // the branches below, such as a service message, leaves the text and has_media as they were
  // constructed.
  static const std::vector<std::string_view> media = {
      "messagePhoto",    "messageVideo",   "messageDocument", "messageAnimation", "messageAudio",
      "messageVoiceNote", "messageVideoNote", "messageSticker", "messagePaidMedia", "messageInvoice",
      "messagePoll",     "messageLocation", "messageVenue",   "messageContact",   "messageDice",
      "messageGame",     "messageStory",    "messageUnsupported"};
  if (kind == "messageText") {
    out.text = str(content.value("text", json::object()), "text");
  } else if (kind == "messageAnimatedEmoji") {
    // TDLib reports a message of one animated emoji as a type of its own; it is read as text, not
    // as media.
    out.text = str(content, "emoji");
  } else if (std::find(media.begin(), media.end(), kind) != media.end()) {
    if (auto caption = content.find("caption"); caption != content.end() && caption->is_object())
      out.text = str(*caption, "text");
    out.has_media = true;
  }
  return out;
}

}  // namespace ryx
