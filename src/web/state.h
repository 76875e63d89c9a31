#pragma once
// The state object that the page polls: the reader's status at a glance.
// The reader service gathers the values at every call (ReaderStatus); this
// file fixes the object's keys, their order and what is hidden from the page.

#include <cstdint>
#include <functional>
#include <string>

#include "service/status.h"
#include "util/json.h"
#include "web/server.h"

namespace ryx {

// Demo mode's Common folder, the one a typical Windows terminal uses.
inline constexpr std::string_view DEMO_COMMON = R"(C:\Users\Trader\AppData\Roaming\MetaQuotes\Terminal\Common\Files)";

// The state object, keys in their fixed order. The proxy's password and
// secret show as "***" when set; a missing proxy shows as an empty object.
[[nodiscard]] json state_object(const ReaderStatus& values, std::string_view version);

// The `state` endpoint over a function that gathers the values.
[[nodiscard]] Endpoint state_endpoint(std::function<ReaderStatus()> gather, std::string version);

}  // namespace ryx
