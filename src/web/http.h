#pragma once
// The HTTP/1.1 subset the web server speaks: one request per connection, a
// head of at most 64 KiB, an optional body announced by content-length, and
// answers that always close the connection.
//
// The head is read strictly, so that no two readers of the same bytes (a
// proxy, a browser, this server) can see different requests in them: every
// line ends in CR LF, header names are tokens followed at once by the colon,
// Host and content-length appear at most once, the version is HTTP/1.0 or
// HTTP/1.1 and the method is GET, HEAD or POST.
//
// The head is taken as Latin-1, one character per byte, so every text here
// holds the bytes exactly as they came; names are lower-cased and values
// trimmed in ASCII only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace ryx {

inline constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
// Bodies of this length or more are never read.
inline constexpr std::int64_t BODY_LIMIT = 5'000'000;

struct Request {
  std::string method;                          // as sent, case kept
  std::string path;                            // percent-escapes not decoded
  std::map<std::string, std::string> query;    // first value of each key, decoded
  // Lower-case names; a repeated header keeps its last value (Host and
  // content-length are never repeated).
  std::map<std::string, std::string> headers;
  std::string body;

  // The body read as JSON; an empty, non-UTF-8 or broken body reads as an empty object.
  [[nodiscard]] json json_body() const;
  // The header's value, or "" when it is absent.
  [[nodiscard]] std::string_view header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string ctype = "application/json";
  // Sent after the standard headers, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The value's one-line JSON text (non-ASCII written as itself) with the status.
[[nodiscard]] Response jresp(const json& value, int status = 200);
[[nodiscard]] Response text_response(int status, std::string_view ctype, std::string body);

// The reason phrase of the status line; "OK" for any status without one.
[[nodiscard]] std::string_view reason_phrase(int status);

// A request head split into its parts. The body is not part of it.
struct RequestHead {
  Request request;               // body empty
  std::int64_t content_length = 0;  // may be negative or beyond BODY_LIMIT: then no body is read
  // Set when the head breaks the rules above: the answer (400, 405 or 505,
  // plain text) given in place of serving the request, whose fields may then
  // be incomplete.
  std::optional<Response> refusal;
};

// Reads a head: the bytes up to and including the empty line that ends it, as
// find_head_end delimits them. Nothing when the first line has fewer than
// three parts or content-length is not a whole number: such a request is
// closed without an answer.
[[nodiscard]] std::optional<RequestHead> parse_head(std::string_view head);

// The position just past the first empty line, or nothing. A line ends at LF
// with or without a CR before it, so that a head with bare LF line ends is
// found (and refused by parse_head) rather than waited on until its deadline.
[[nodiscard]] std::optional<std::size_t> find_head_end(std::string_view data, std::size_t searched_from = 0);

// The host of a Host value, brackets kept ("[::1]" of "[::1]:8765"). A
// bracketed value must be an IPv6 literal, then nothing or ":" and digits,
// else it is malformed (nothing); any other value's host is the text before
// its last colon, or the whole value.
[[nodiscard]] std::optional<std::string_view> host_name(std::string_view value);

// Form decoding of a query: pairs at "&", "+" as a blank, percent-escapes as
// UTF-8 (invalid sequences become U+FFFD), pairs without a value dropped, the
// first value of each key kept.
[[nodiscard]] std::map<std::string, std::string> decode_query(std::string_view query);
// One value of it: "+" as a blank, percent-escapes as UTF-8.
[[nodiscard]] std::string form_unescape(std::string_view text);
// Every byte but A-Z, a-z, 0-9, "-", "_", "." and "~" as a percent-escape, so
// the text can stand in a query or a cookie value and come back whole.
[[nodiscard]] std::string percent_escape(std::string_view text);

// A-Z lowered, every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Whether the body is read: more than 0 and less than BODY_LIMIT bytes.
[[nodiscard]] bool body_wanted(std::int64_t content_length);

// The whole answer: status line, the seven standard headers in their order,
// the extra headers, the empty line and the body.
[[nodiscard]] std::string serialize(const Response& response);
// The same without the body: everything up to and including the empty line.
[[nodiscard]] std::string serialize_head(const Response& response);

}  // namespace ryx
