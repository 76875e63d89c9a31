/*
 * Answers the two guard questions from the request and the caller's arguments, keeping no state.
 * The token check settles on one candidate and leaves the verdict to same_token.
 */
#include "web/access.h"

#include <string>

namespace ryx {
namespace {

const char* const LOCAL_HOSTS[] = {"[::1]", "127.0.0.1", "localhost"};

}  // namespace

bool local_host_name(std::string_view name) {
  for (const char* local : LOCAL_HOSTS)
    if (name == local) return true;
  return false;
}

bool host_allowed(const Request& request, bool allow_remote) {
  if (allow_remote) return true;
  // A Host header that yields no name is refused like a foreign one.
  const auto name = host_name(request.header("host"));
  return name && local_host_name(*name);
}

bool token_authorized(const Request& request, std::string_view token) {
  std::string candidate(request.header("x-ryx-token"));
  if (candidate.empty()) {
    const auto t = request.query.find("t");
    if (t != request.query.end()) candidate = t->second;
  }
  if (candidate.empty()) {
    std::string_view cookie = request.header("cookie");
    // Runs through the whole cookie list, so the last ryx_t counts when there are two.
    while (!cookie.empty()) {
      const auto semi = cookie.find(';');
      const std::string_view part = trim_blanks(cookie.substr(0, semi));
      const auto eq = part.find('=');
      if (part.substr(0, eq) == "ryx_t") {
        // The page's cookie holds the token percent-escaped.
        candidate = eq == std::string_view::npos ? std::string() : form_unescape(part.substr(eq + 1));
      }
      if (semi == std::string_view::npos) break;
      cookie.remove_prefix(semi + 1);
    }
  }
  // An empty candidate is refused first: it would equal an empty token.
  return !candidate.empty() && same_token(candidate, token);
}

bool same_token(std::string_view candidate, std::string_view token) {
  unsigned char diff = candidate.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // A short candidate is padded with zeros; diff already holds the length mismatch, so padding
    // cannot make it match.
    const unsigned char c = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
    diff |= c ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0;
}

}  // namespace ryx
