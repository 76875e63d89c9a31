#pragma once
// TDLib's JSON objects read into the reader's records, dialogs and errors.
// Every reader is lenient: a missing or mistyped field reads as empty or 0.
// (The message record and the proxy object, which callers outside the
// client use as well, are declared in tdlib_client.h.)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telegram/client.h"
#include "util/json.h"

namespace ryx::tdlib {

// A string or integer member, or "" / 0 when it is missing or of another type.
[[nodiscard]] std::string str(const json& object, const char* key);
[[nodiscard]] std::int64_t num(const json& object, const char* key);
// The "@type" of an object; "" for anything else.
[[nodiscard]] std::string type_of(const json& object);

// TDLib's message id is the server's id times 2^20; the low 20 bits mark
// local and scheduled messages, which Telegram's server never saw.
[[nodiscard]] bool is_server_message(std::int64_t tdlib_id);
[[nodiscard]] std::int64_t server_id(std::int64_t tdlib_id);

// The account of a "user" object.
[[nodiscard]] Me me_of(const json& user);

// The chat ids of two "chats" objects in order, each once.
[[nodiscard]] std::vector<std::int64_t> merge_ids(const json& first, const json& second);

// The request for what a "chat" object's type needs to be listed (its
// supergroup, basic group or user); null for a chat the reader does not list.
[[nodiscard]] json chat_details_query(const json& chat);
// The dialog of a chat and the object chat_details_query asked for; nothing
// for a chat the account cannot read (banned, left, deactivated).
[[nodiscard]] std::optional<Dialog> dialog_of(const json& chat, const json& details);

// The library's "error" object as the exception callers expect: a
// FloodWaitError for a wait longer than the library sits out by itself,
// otherwise a TelegramError with the library's code and message.
[[noreturn]] void throw_error(const json& error);

// The outcome of a login step in the authorisation state that followed it:
// returns when the login is complete, otherwise throws PasswordNeededError
// or a TelegramError that tells the user what to do.
void check_login_state(const std::string& auth);

}  // namespace ryx::tdlib
