/*
 * Builds request descriptions from MTProto method names and screens them before they are sent.
 * Both _call overloads end in the vector one, which runs screen_requests over the whole batch and
 * only then invokes the sender. A refusal is an exception, so one bad request keeps its entire
 * batch from going out. The verdict rests on name, namespace and wrapped query; the body is never
 * inspected.
 */
#include "telegram/guard.h"

#include <algorithm>
#include <cctype>

#include "util/log.h"

namespace ryx {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// The innermost request reached through allow-listed wrappers. A wrapper
// that is not on the list is not opened: it is judged by its own name.
const TelegramRequest& innermost(const TelegramRequest& request) {
  const TelegramRequest* current = &request;
  while (current->query && listed(ALLOWED_NAMES, current->name)) current = current->query.get();
  return *current;
}

[[noreturn]] void refuse(const TelegramRequest& request) {
  log::telegram().error("blocked write request {}", request.name);
  throw ReadOnlyViolation(request.name);
}

}  // namespace

TelegramRequest method_request(std::string_view method, json body) {
  TelegramRequest request;
  std::string_view bare = method;
  // Splits at the last dot; without one the namespace stays empty.
  if (const auto dot = method.rfind('.'); dot != std::string_view::npos) {
    request.ns = std::string(method.substr(0, dot));
    bare = method.substr(dot + 1);
  }
  // ping_delay_disconnect -> PingDelayDisconnect, getHistory -> GetHistory.
  bool upper = true;
  for (const char c : bare) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast matters because toupper is undefined for negative char values.
    request.name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  request.name += "Request";
  request.body = std::move(body);
  return request;
}

TelegramRequest wrapper_request(std::string_view method, TelegramRequest inner, json body) {
  TelegramRequest request = method_request(method, std::move(body));
  request.query = std::make_shared<const TelegramRequest>(std::move(inner));
  return request;
}

ReadOnlyViolation::ReadOnlyViolation(const std::string& request_name)
    : std::runtime_error("read-only reader refused " + request_name), request_name_(request_name) {}

bool request_allowed(const TelegramRequest& request) {
  if (listed(ALLOWED_NAMES, request.name)) return true;
  // Decides auth before the prefix rule below, so auth requests pass by default, whatever their
  // verb, unless blocked.
  if (request.ns == "auth") return !listed(BLOCKED_AUTH, request.name);
  return request.name.starts_with("Get");
}

void screen_requests(const std::vector<TelegramRequest>& requests) {
  for (const TelegramRequest& request : requests) {
    if (!request_allowed(request)) refuse(request);
    // A listed wrapper passes on its name alone, so its content needs its own verdict:
    // InvokeWithLayerRequest around SendMessageRequest passes the first check and is refused here
    // under the inner name. An unwrapped request is simply judged twice.
    const TelegramRequest& inner = innermost(request);
    if (!request_allowed(inner)) refuse(inner);
  }
}

ReadOnlyClient::ReadOnlyClient(RequestSender sender) : sender_(std::move(sender)) {}

json ReadOnlyClient::_call(const TelegramRequest& request, bool ordered, int flood_sleep_threshold) {
  return _call(std::vector<TelegramRequest>{request}, ordered, flood_sleep_threshold);
}

json ReadOnlyClient::_call(const std::vector<TelegramRequest>& requests, bool ordered,
                           int flood_sleep_threshold) {
  screen_requests(requests);
  return sender_(requests, ordered, flood_sleep_threshold);
}

}  // namespace ryx
