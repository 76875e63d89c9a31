/*
 * Turns the raw bytes of a request into a Request and a Response back into bytes. The server
 * searches its growing buffer with find_head_end, hands the bytes up to that point to parse_head,
 * and asks body_wanted whether to read a body after it. parse_head has three outcomes: nothing
 * (close silently), a head with a refusal to send, or a head to serve, whose query decode_query
 * has already decoded. Answers are built by jresp or text_response and written by serialize_head.
 * The functions share no state, but many return views into the text they were given, which must
 * outlive them.
 */
#include "web/http.h"

#include <algorithm>
#include <limits>

#include "util/utf.h"

namespace ryx {
namespace {

// A whole number with an optional sign, as content-length must be. Values
// past the int64 range saturate: they are refused as too long either way.
std::optional<std::int64_t> saturating_number(std::string_view text) {
  // The sign is kept so that "-5" parses as -5, a length body_wanted turns down, while a lone "-"
  // is no number at all.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  // Below the cap one more digit always fits: the largest result, (cap - 1) * 10 + 9, is still
  // under the int64 maximum. From the cap on the value stands still, far above BODY_LIMIT, but the
  // loop goes on so that a later non-digit is still refused.
  constexpr std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 10 - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < cap) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <typename Pred>
bool all_of(std::string_view text, Pred pred) {
  // True for an empty text, so callers that need at least one character check for that themselves.
  return std::all_of(text.begin(), text.end(), pred);
}

// A method or header name: one or more of the characters HTTP allows in a token.
bool is_token(std::string_view text) {
  constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return !text.empty() && all_of(text, [&](char c) { return is_alnum(c) || marks.find(c) != std::string_view::npos; });
}

bool is_control(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters, so non-ASCII header values would be refused.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// "HTTP/", a digit, "." and a digit: a version, if perhaps not one we speak.
bool is_version(std::string_view text) {
  return text.size() == 8 && text.starts_with("HTTP/") && is_digit(text[5]) && text[6] == '.' && is_digit(text[7]);
}

constexpr std::string_view BAD_LINE_END = "bad request: lines must end in CR LF";
constexpr std::string_view BAD_REQUEST_LINE = "bad request: malformed request line";
constexpr std::string_view BAD_HEADER_LINE = "bad request: malformed header line";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

json Request::json_body() const {
  if (body.empty()) return json::object();
  // Only a failed parse becomes an empty object. Valid JSON of another kind, such as a list, is
  // returned as it is.
  auto value = parse_json(body);
  return value ? std::move(*value) : json::object();
}

std::string_view Request::header(std::string_view name) const {
  // The lookup is exact and parse_head stores names in lower case, so `name` must be lower case
  // too. The view returned points into `headers` and lasts only as long as that entry is
  // unchanged.
  const auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

Response jresp(const json& value, int status) {
  Response response;
  response.status = status;
  response.body = dump_line(value);
  return response;
}

Response text_response(int status, std::string_view ctype, std::string body) {
  Response response;
  response.status = status;
  response.ctype = std::string(ctype);
  response.body = std::move(body);
  return response;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "OK";
  }
}

std::optional<std::size_t> find_head_end(std::string_view data, std::size_t searched_from) {
  // The end ("\n\n" or "\n\r\n") may straddle the previous search's end.
  std::size_t at = data.find('\n', searched_from > 2 ? searched_from - 2 : 0);
  // With "GET / HTTP/1.1\r\n" (16 bytes) searched before and "\r\n" just arrived, the search
  // restarts at 14, finds the LF at 15, sees CR and LF at 16 and 17, and returns 18.
  for (; at != std::string_view::npos; at = data.find('\n', at + 1)) {
    if (at + 1 < data.size() && data[at + 1] == '\n') return at + 2;
    if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

std::optional<std::string_view> host_name(std::string_view value) {
  // Without a colon rfind gives npos, which min turns into the whole length. An empty value gives
  // an empty host rather than nothing, so parse_head lets a request without Host through.
  if (!value.starts_with('[')) return value.substr(0, std::min(value.rfind(':'), value.size()));
  const std::size_t close = value.find(']');
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  const auto ipv6_char = [](char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; };
  if (!all_of(value.substr(1, close - 1), ipv6_char)) return std::nullopt;
  const std::string_view port = value.substr(close + 1);
  // A colon with no digits after it passes, as in "[::1]:", because all_of accepts an empty text.
  if (!port.empty() && (port[0] != ':' || !all_of(port.substr(1), is_digit))) return std::nullopt;
  return value.substr(0, close + 1);
}

std::optional<RequestHead> parse_head(std::string_view head) {
  RequestHead out;
  // Moves `out` away, so each call must be returned at once. Whatever was parsed before goes along
  // with the refusal.
  const auto refuse = [&out](int status, std::string_view reason) {
    out.refusal = text_response(status, "text/plain", std::string(reason));
    return std::optional<RequestHead>(std::move(out));
  };

  if (!head.ends_with("\r\n\r\n")) return refuse(400, BAD_LINE_END);
  // Drops the last line's own CR LF as well as the empty line, so the split below yields no empty
  // line at the end.
  head.remove_suffix(4);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // The split took out every CR LF pair, so a CR or LF still inside a line stood alone.
    if (lines.back().find_first_of("\r\n") != std::string_view::npos) return refuse(400, BAD_LINE_END);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }

  // The first line splits at single blanks into method, target and version.
  const std::string_view first = lines.front();
  const auto blank1 = first.find(' ');
  if (blank1 == std::string_view::npos) return std::nullopt;
  const auto blank2 = first.find(' ', blank1 + 1);
  if (blank2 == std::string_view::npos) return std::nullopt;
  const std::string_view method = first.substr(0, blank1);
  const std::string_view target = first.substr(blank1 + 1, blank2 - blank1 - 1);
  // Takes all that is left, further blanks included: "GET /a b HTTP/1.1" gives the version "b
  // HTTP/1.1", which is_version refuses.
  const std::string_view version = first.substr(blank2 + 1);
  const auto target_byte = [](char c) { return c != ' ' && !is_control(c); };
  if (!is_token(method) || target.empty() || !all_of(target, target_byte) || !is_version(version)) {
    return refuse(400, BAD_REQUEST_LINE);
  }

  Request& request = out.request;
  // Set before the headers are checked, because the server looks at the method to leave the body
  // out of an answer to HEAD, refusals included.
  request.method = std::string(method);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // No blank before the colon and none at the start of the line (an obsolete
    // continuation): either would let a lenient reader see another header.
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos || !is_token(lines[i].substr(0, colon))) return refuse(400, BAD_HEADER_LINE);
    const std::string_view raw_value = lines[i].substr(colon + 1);
    if (!all_of(raw_value, [](char c) { return c == '\t' || !is_control(c); })) return refuse(400, BAD_HEADER_LINE);
    const std::string_view value = trim_blanks(raw_value);
    std::string name = ascii_lower(lines[i].substr(0, colon));
    // try_emplace changes nothing when the name is already there. It gets a copy of `name`, which
    // the checks below still need.
    const auto [at, added] = request.headers.try_emplace(name, value);
    if (added) continue;
    // Which of two Hosts is checked, or which length frames the body, must not be a reader's choice.
    if (name == "host") return refuse(400, "bad request: more than one Host header");
    if (name == "content-length") return refuse(400, "bad request: more than one Content-Length header");
    at->second = std::string(value);
  }
  if (!host_name(request.header("host"))) return refuse(400, "bad request: malformed Host header");

  const std::string_view length = request.header("content-length");
  if (!length.empty()) {
    const auto value = saturating_number(length);
    // Comes before the version and method checks, so a length that is no number closes the
    // connection silently even where those would have answered.
    if (!value) return std::nullopt;
    out.content_length = *value;
  }

  // is_version checked only the form, so "HTTP/2.0" gets this far and is answered with 505 instead
  // of 400.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505, "HTTP version not supported");
  if (method != "GET" && method != "HEAD" && method != "POST") {
    Response answer = text_response(405, "text/plain", "method not allowed");
    answer.headers.emplace_back("Allow", "GET, HEAD, POST");
    out.refusal = std::move(answer);
    return out;
  }

  // Only the first "?" separates: "/a?b=1?2" has the path "/a" and the value "1?2" for "b".
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = decode_query(target.substr(question + 1));
  return out;
}

// A "%" without two hex digits stays.
std::string form_unescape(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, an "A". The index moves on by two here and the loop adds the
      // third step.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Done once over all the bytes, since a character such as "%C3%A9" is whole only after both its
  // escapes are decoded.
  return sanitize_utf8(bytes);
}

std::string percent_escape(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The shift and mask below need a value from 0 to 255 to index HEX: byte 0xE9 gives 14 and 9,
    // so "%E9".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (true) {
    const auto amp = query.find('&');
    // Pairs are cut before anything is decoded, so an escaped "&" or "=" stays part of its key or
    // value.
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size()) {
      // emplace leaves an existing key alone: "a=1&b=&a=2" gives only a = "1", as "b" has no value
      // and the second "a" comes too late.
      out.emplace(form_unescape(pair.substr(0, eq)), form_unescape(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The server converts the length to an unsigned size only after this check, so negative and
// saturated lengths never reach the conversion.
bool body_wanted(std::int64_t content_length) { return content_length > 0 && content_length < BODY_LIMIT; }

std::string serialize(const Response& response) { return serialize_head(response) + response.body; }

std::string serialize_head(const Response& response) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.ctype;
  out += "\r\nContent-Length: ";
  // Counts the body even when the caller sends only this head, as the server does for HEAD.
  out += std::to_string(response.body.size());
  out += "\r\nConnection: close"
         "\r\nCache-Control: no-store"
         "\r\nX-Content-Type-Options: nosniff"
         "\r\nReferrer-Policy: no-referrer"
         "\r\nX-Frame-Options: DENY\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace ryx
