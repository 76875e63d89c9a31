#include "web/login_errors.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "service/help_links.h"

namespace ryx {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

}  // namespace

std::string friendly(std::string_view message) {
  // Telegram refuses the key with API_ID_INVALID, or API_ID_PUBLISHED_FLOOD
  // for a key that was made public; the library itself refuses an empty one
  // with "Valid api_id must be provided" (or api_hash). Tried before the
  // flood rule, which the published key's text would match too.
  if (contains_any(message, {"api_id/api_hash", "API_ID_INVALID", "API_ID_PUBLISHED_FLOOD", "Valid api_id must",
                             "Valid api_hash must"})) {
    return "Telegram does not accept this api_id / api_hash. Check both values on " +
           std::string(API_DEVELOPMENT_PAGE) +
           " > API development tools and enter them again (Login page > Change key).";
  }
  if (contains_any(message, {"PHONE_NUMBER_INVALID", "phone number is invalid"})) {
    return "The phone number is not valid. Use the international format, e.g. +44 7700 900123.";
  }
  // FLOOD_WAIT_n, PHONE_NUMBER_FLOOD, and the client's "A wait of n seconds is required".
  if (contains_ignoring_case(message, "flood") || contains(message, "wait of")) {
    return "Telegram asks to wait before the next login attempt: " + std::string(message);
  }
  return std::string(message);
}

}  // namespace ryx
