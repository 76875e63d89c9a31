#pragma once
// The read-only guard. Every request the reader's Telegram client sends goes
// through ReadOnlyClient::_call, which lets through only login, reading and
// connection upkeep and refuses everything else before any of it is sent.
//
// Requests are described by their MTProto method, independent of the client
// library: messages.getHistory has the request name "GetHistoryRequest" and
// the namespace "messages"; core-protocol methods (ping, invokeWithLayer)
// have the namespace "". A wrapper request (invokeWithLayer, initConnection)
// carries the request it executes in `query`.

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace ryx {

struct TelegramRequest {
  std::string name;                       // "GetHistoryRequest"
  std::string ns;                         // "messages"; "" for the core protocol
  std::shared_ptr<const TelegramRequest> query;  // the wrapped request, or null
  json body;                              // what the client library sends; passed on unchanged
};

// The request for an MTProto method name: "messages.getHistory" gives
// {"GetHistoryRequest", "messages"}, "ping_delay_disconnect" gives
// {"PingDelayDisconnectRequest", ""}.
[[nodiscard]] TelegramRequest method_request(std::string_view method, json body = {});
// The wrapper method carrying inner in its query.
[[nodiscard]] TelegramRequest wrapper_request(std::string_view method, TelegramRequest inner, json body = {});

// TelegramRequest names that always pass. The wrappers among them are opened by _call.
inline constexpr std::array<std::string_view, 10> ALLOWED_NAMES = {
    "PingRequest",
    "PingDelayDisconnectRequest",
    "DestroySessionRequest",
    "InitConnectionRequest",
    "InvokeWithLayerRequest",
    "InvokeAfterMsgRequest",
    "InvokeWithoutUpdatesRequest",
    "ResolveUsernameRequest",
    "CheckChatInviteRequest",
    "SearchRequest",
};

// The auth requests that act on the account beyond this session.
inline constexpr std::array<std::string_view, 2> BLOCKED_AUTH = {
    "ResetAuthorizationsRequest",  // ends every other session of the account
    "AcceptLoginTokenRequest",     // confirms another device's QR login
};

class ReadOnlyViolation : public std::runtime_error {
 public:
  // what() is "read-only reader refused " + request_name.
  explicit ReadOnlyViolation(const std::string& request_name);
  [[nodiscard]] const std::string& request_name() const { return request_name_; }

 private:
  std::string request_name_;
};

// One request on its own, without looking into wrapped requests.
[[nodiscard]] bool request_allowed(const TelegramRequest& request);

// Screens a call: for each request, the request itself and its innermost
// request (reached through allow-listed wrappers only). The first refused one
// is logged as "blocked write request <name>" and thrown as ReadOnlyViolation.
void screen_requests(const std::vector<TelegramRequest>& requests);

// The client library's own request path: the requests, the ordering flag and
// the flood-sleep threshold in seconds; returns what the library returns.
using RequestSender =
    std::function<json(const std::vector<TelegramRequest>& requests, bool ordered, int flood_sleep_threshold)>;

// The client library's request path behind the guard. Nothing reaches the
// sender unless every request of the call passes.
class ReadOnlyClient {
 public:
  static constexpr int DEFAULT_FLOOD_SLEEP_THRESHOLD = 120;

  explicit ReadOnlyClient(RequestSender sender);

  json _call(const TelegramRequest& request, bool ordered = false,
             int flood_sleep_threshold = DEFAULT_FLOOD_SLEEP_THRESHOLD);
  json _call(const std::vector<TelegramRequest>& requests, bool ordered = false,
             int flood_sleep_threshold = DEFAULT_FLOOD_SLEEP_THRESHOLD);

 private:
  RequestSender sender_;
};

}  // namespace ryx
