#pragma once
// The two guards every request passes before it is routed, and the page a
// visitor without the access token sees instead of the web page.
//
// The Host check keeps out a page in the user's browser that points its own
// host name at 127.0.0.1 (DNS rebinding): only a local name passes, unless
// remote access was switched on. The token check finds the candidate token in
// the x-ryx-token header, else the query key t, else the ryx_t cookie; a wrong
// token in the header is final.

#include <string_view>

#include "web/http.h"

namespace ryx {

// Whether the Host check serves this host name ("127.0.0.1", "localhost",
// "[::1]", without the port) when remote visitors are not allowed.
[[nodiscard]] bool local_host_name(std::string_view name);

[[nodiscard]] bool host_allowed(const Request& request, bool allow_remote);
[[nodiscard]] bool token_authorized(const Request& request, std::string_view token);

// Compares in time that depends only on the expected token's length, so a
// client cannot find the token byte by byte from the answer times.
[[nodiscard]] bool same_token(std::string_view candidate, std::string_view token);

// The locked page as the program was built with it (web/static/locked.html),
// for when the static folder holds none.
[[nodiscard]] std::string_view built_in_locked_page();

}  // namespace ryx
