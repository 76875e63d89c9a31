/*
 * Reads endpoint arguments from JSON bodies and query strings, and builds the POST guard for
 * endpoints. Absent values give a default, except where a channel is required, and values of the
 * wrong kind throw std::invalid_argument. Channel ids from body and query both go through
 * channel_value, so the same rules hold for either.
 */
#include "web/api_args.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "util/text.h"

namespace ryx {
namespace {

// Being noreturn lets value-returning functions such as channel_value end with this call.
[[noreturn]] void not_whole(std::string_view name, const std::string& shown) {
  throw std::invalid_argument(std::string(name) + " must be a whole number, not " + shown);
}

// A whole number with blanks around it, as typed into a form.
std::optional<std::int64_t> whole_text(std::string_view text) { return whole_number(trim_blanks(text)); }

// Takes the response by value, so it lives in the coroutine's frame until awaited.
asio::awaitable<Response> ready(Response response) { co_return response; }

}  // namespace

json body_object(const Request& request) {
  json body = request.json_body();
  // An array or a bare number counts as an empty body, so the key lookups that follow work on an
  // object.
  return body.is_object() ? body : json::object();
}

std::int64_t channel_value(const json& value, std::string_view name) {
  if (value.is_null()) return 0;
  // is_number_integer also holds for unsigned numbers, which need their own test because they can
  // exceed INT64_MAX.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return value.get<std::int64_t>();
    not_whole(name, value.dump());
  }
  if (value.is_number_float()) {
    // A whole float passes, 5.0 as 5, while 5.5 throws. The range test precedes the cast, which is
    // undefined for values that do not fit.
    const double d = value.get<double>();
    // 2^63 is the first double beyond the range.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
    not_whole(name, value.dump());
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (trim_blanks(text).empty()) return 0;
    if (auto v = whole_text(text)) return *v;
  }
  not_whole(name, value.dump());
}

std::int64_t body_channel(const json& body) {
  const auto it = body.find("ch");
  return it == body.end() ? 0 : channel_value(*it);
}

std::int64_t required_channel(const json& body) {
  const auto it = body.find("ch");
  if (it == body.end() || it->is_null()) throw std::invalid_argument("ch is required: the channel's id");
  return channel_value(*it);
}

std::int64_t query_channel(const Request& request) {
  const auto it = request.query.find("ch");
  // Wrapped as a JSON string to take the text branch: " 12 " gives 12 and an empty value 0.
  return it == request.query.end() ? 0 : channel_value(json(it->second));
}

std::int64_t query_integer(const Request& request, const std::string& key, std::int64_t fallback) {
  const auto it = request.query.find(key);
  if (it == request.query.end() || trim_blanks(it->second).empty()) return fallback;
  if (auto v = whole_text(it->second)) return *v;
  not_whole(key, json(it->second).dump());
}

std::string body_text(const json& body, std::string_view key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A number is taken as its JSON text, so 12345 sent without quotes reads as "12345".
  if (it->is_number()) return it->dump();
  throw std::invalid_argument(std::string(key) + " must be a text");
}

std::vector<std::string> body_texts(const json& body, std::string_view key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  std::vector<std::string> texts;
  if (it->is_array()) {
    for (const json& v : *it) {
      if (!v.is_string()) break;
      texts.push_back(v.get<std::string>());
    }
    // The loop stops at the first element that is no text, leaving the sizes unequal: ["a", 1,
    // "b"] gives 1 against 3 and throws. An empty array passes.
    if (texts.size() == it->size()) return texts;
  }
  throw std::invalid_argument(std::string(key) + " must be a list of texts");
}

std::optional<Response> refuse_unless_post(const Request& request, std::string_view endpoint) {
  if (request.method == "POST") return std::nullopt;
  return jresp({{"error", std::string(endpoint) + " changes the reader's state and is served only to POST "
                                                  "with the x-ryx-token header; nothing was changed"}},
               400);
}

Endpoint post_only(std::string name, Endpoint endpoint) {
  // Not a coroutine itself: the method is tested at the call, and a refused request never reaches
  // the endpoint.
  return [name = std::move(name), endpoint = std::move(endpoint)](const Request& request) -> asio::awaitable<Response> {
    if (auto refused = refuse_unless_post(request, name)) return ready(std::move(*refused));
    return endpoint(request);
  };
}

}  // namespace ryx
