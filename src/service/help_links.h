#pragma once
// Addresses the reader names in its texts for the user.

#include <string_view>

namespace ryx {

// Telegram's site where a user creates an API id and hash of their own
// (under "API development tools").
inline constexpr std::string_view API_DEVELOPMENT_PAGE = "https://my.telegram.org";

}  // namespace ryx
