#pragma once
// The state object that the page polls: the reader's status at a glance.
// The reader service gathers the values at every call; this file fixes the
// object's keys, their order and what is hidden from the page.

#include <cstdint>
#include <functional>
#include <string>

#include "util/json.h"
#include "web/server.h"

namespace ryx {

struct StateValues {
  std::string status;    // Telegram access status
  std::string me;        // the account's display name, "" when nobody is logged in
  std::string tg_error;  // the last Telegram error text, "" when none
  bool tg_available = false;
  std::int64_t seq = 0;   // the journal's last sequence number, 0 without a journal
  std::string common;     // the Common folder in use, "" when none is known
  json channels = json::array();  // as stored in the settings
  json eas = json::array();       // EA status records
  json proxy = json::object();    // as stored; secrets are hidden in the answer
  // Settings as stored.
  json common_dir = "";
  json web_port = 8765;
  json open_hours = 72.0;
  json dup_window = 600;
  bool own_api = false;  // the settings hold an API id of their own
  std::int64_t uptime = 0;
  std::int64_t feed_n = 0;
  // Why trade events do not reach the terminal, "" while they do.
  std::string bridge_error;
  bool demo = false;  // demo mode shows a fixed Common folder and no bridge error
};

// Demo mode's Common folder, the one a typical Windows terminal uses.
inline constexpr std::string_view DEMO_COMMON = R"(C:\Users\Trader\AppData\Roaming\MetaQuotes\Terminal\Common\Files)";

// The state object, keys in their fixed order. The proxy's password and
// secret show as "***" when set; a missing proxy shows as an empty object.
[[nodiscard]] json state_object(const StateValues& values, std::string_view version);

// The `state` endpoint over a function that gathers the values.
[[nodiscard]] Endpoint state_endpoint(std::function<StateValues()> gather, std::string version);

}  // namespace ryx
