#pragma once
// What the login page shows when starting a login fails: the Telegram
// library's texts for a refused API key, an invalid phone number and a
// request to wait, put in words for the user; any other text as it is.

#include <string>
#include <string_view>

namespace ryx {

[[nodiscard]] std::string friendly(std::string_view message);

}  // namespace ryx
