#pragma once
// The reader at a glance, as the page's state shows it: one snapshot of
// values that the reader service gathers at the moment it is asked.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace ryx {

struct ReaderStatus {
  std::string status;    // Telegram access status
  std::string me;        // the account's display name, "" when nobody is logged in
  std::string tg_error;  // the last Telegram error text, "" when none
  bool tg_available = false;
  std::int64_t seq = 0;   // the journal's last sequence number, 0 without a journal
  std::string common;     // the Common folder in use, "" when none is known
  json channels = json::array();  // as stored in the settings
  json eas = json::array();       // EA status records
  json proxy = json::object();    // as stored, secrets included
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

// What a (re)connection to Telegram had missed and what its catch-up passed on.
struct CatchUpReport {
  struct Channel {
    std::string name;
    int passed = 0;         // messages passed on as new
    bool at_limit = false;  // the catch-up limit was reached: posts may be missing
  };
  // The last message or online heartbeat before the connection (Unix seconds);
  // 0 when nothing was seen before it.
  double last_seen = 0;
  double connected = 0;  // when the connection went online
  std::vector<Channel> channels;

  [[nodiscard]] bool limit_reached() const;
  // One line for the feed, the log and the setup checks, e.g. "not receiving
  // for 12 min; caught up 3 messages in Gold VIP, 30 in FX Desk (limit
  // reached: posts may be missing)".
  [[nodiscard]] std::string summary() const;
};

// One history export of this run, as its record stands at the moment asked.
struct ExportJob {
  std::string id;
  std::optional<std::int64_t> ch;  // none when no channel was named
  std::string state = "running";
  std::int64_t count = 0;
  json result = nullptr;
  std::string error;
  std::int64_t started = 0;
  // The post times of the first and last message fetched, once the fetch is over.
  std::optional<std::pair<std::int64_t, std::int64_t>> span;

  [[nodiscard]] json to_json() const;
};

}  // namespace ryx
