#pragma once
// How the endpoints read what a request gives them, and the rule for those
// that change the reader's state.
//
// Bodies are lenient: a body that is empty, not JSON, or JSON but not an
// object reads as an object without members, so every member takes its
// default. A value of the wrong kind where one is needed fails the request
// (500 with the text of the failure).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "web/http.h"
#include "web/server.h"

namespace ryx {

// The request's body as an object (see above).
[[nodiscard]] json body_object(const Request& request);

// A channel id: a whole number, or a text of one (blanks around it allowed).
// Null, "" and an absent value give 0. Throws std::invalid_argument naming
// `name` for anything else, a fraction or a number beyond 64 bits.
[[nodiscard]] std::int64_t channel_value(const json& value, std::string_view name = "ch");
// The body member `ch`, 0 when absent.
[[nodiscard]] std::int64_t body_channel(const json& body);
// The body member `ch`, which must be present and not null.
[[nodiscard]] std::int64_t required_channel(const json& body);
// The query value `ch`, 0 when absent or empty.
[[nodiscard]] std::int64_t query_channel(const Request& request);

// A whole-number query value; `fallback` when absent or empty. Throws
// std::invalid_argument naming the key for any other text.
[[nodiscard]] std::int64_t query_integer(const Request& request, const std::string& key, std::int64_t fallback);

// A text member: a text as it is, a number as its JSON text, "" when absent
// or null. Throws std::invalid_argument for a list, object or boolean.
[[nodiscard]] std::string body_text(const json& body, std::string_view key);

// A list-of-texts member: [] when absent or null. Throws
// std::invalid_argument naming the key for anything but a list of texts.
[[nodiscard]] std::vector<std::string> body_texts(const json& body, std::string_view key);

// The answer to a request that asks an endpoint changing the reader's state
// for something other than POST; nothing for POST. POST alone needs the token
// in its header, so a page elsewhere that can only make the browser send a
// GET with the cookie cannot log the user out or empty the channel list.
[[nodiscard]] std::optional<Response> refuse_unless_post(const Request& request, std::string_view endpoint);

// The endpoint, answering other methods than POST with refuse_unless_post
// and changing nothing.
[[nodiscard]] Endpoint post_only(std::string name, Endpoint endpoint);

}  // namespace ryx
