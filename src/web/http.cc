#include "web/http.h"

#include <algorithm>
#include <limits>

#include "util/utf.h"

namespace ryx {
namespace {

// A whole number with an optional sign, as content-length must be. Values
// past the int64 range saturate: they are refused as too long either way.
std::optional<std::int64_t> whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 10 - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < cap) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a blank, then %XX escapes as bytes; a "%" without two hex digits stays.
std::string form_unescape(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return sanitize_utf8(bytes);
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
  auto value = parse_json(body);
  return value ? std::move(*value) : json::object();
}

std::string_view Request::header(std::string_view name) const {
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
    case 500: return "Server Error";
    default: return "OK";
  }
}

std::optional<std::size_t> find_head_end(std::string_view data, std::size_t searched_from) {
  // The terminator may straddle the previous search's end.
  const std::size_t from = searched_from > 3 ? searched_from - 3 : 0;
  const auto at = data.find("\r\n\r\n", from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

std::optional<RequestHead> parse_head(std::string_view head) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }

  // The first line splits at single blanks into method, target and the rest.
  const std::string_view first = lines.front();
  const auto blank1 = first.find(' ');
  if (blank1 == std::string_view::npos) return std::nullopt;
  const auto blank2 = first.find(' ', blank1 + 1);
  if (blank2 == std::string_view::npos) return std::nullopt;

  RequestHead out;
  Request& request = out.request;
  request.method = std::string(first.substr(0, blank1));
  const std::string_view target = first.substr(blank1 + 1, blank2 - blank1 - 1);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[ascii_lower(trim_blanks(lines[i].substr(0, colon)))] =
        std::string(trim_blanks(lines[i].substr(colon + 1)));
  }

  const std::string_view length = request.header("content-length");
  if (!length.empty()) {
    const auto value = whole_number(length);
    if (!value) return std::nullopt;
    out.content_length = *value;
  }

  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = decode_query(target.substr(question + 1));
  return out;
}

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size()) {
      out.emplace(form_unescape(pair.substr(0, eq)), form_unescape(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

bool body_wanted(std::int64_t content_length) { return content_length > 0 && content_length < BODY_LIMIT; }

std::string serialize(const Response& response) {
  std::string out;
  out.reserve(256 + response.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.ctype;
  out += "\r\nContent-Length: ";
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
  out += response.body;
  return out;
}

}  // namespace ryx
