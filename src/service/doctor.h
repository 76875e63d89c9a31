#pragma once
// The setup checks: what stands between the user and a working copy chain,
// in plain words, one row per subject. The rows are worked out from a
// snapshot of the reader's state (CheckFacts); the only thing they change is
// a short-lived probe file in the bridge folder, written to learn whether
// the terminal's Common folder can be written at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/status.h"
#include "util/json.h"

namespace ryx {

class ReaderApp;

// One check: its subject, "ok", "warn" or "fail", what was found, and what
// the user can do ("" when there is nothing to do).
struct CheckRow {
  std::string name;
  std::string status;
  std::string detail;
  std::string fix;

  bool operator==(const CheckRow&) const = default;
  // {"name", "status", "detail", "fix"} in this order.
  [[nodiscard]] json to_json() const;
};

// Everything the rows look at, taken at one moment.
struct CheckFacts {
  std::string os;     // the operating system's name ("Linux")
  bool demo = false;  // RYX_DEMO_UI set: no key needed, a fixed Common folder shown
  // The Telegram client library: whether it loads; when it does not, why and
  // where it was looked for.
  bool library = true;
  std::string library_error;
  std::vector<std::filesystem::path> library_places;
  std::int64_t api_id = 0;  // the API id in use, 0 when there is none
  std::string telegram;     // Telegram access status ("stopped", "online", ...)
  std::string me;           // the logged-in account
  std::string last_error;   // Telegram access's last error text
  std::string key_where;    // where the session key is kept, "" until used
  double flood_until = 0;   // Unix time until which Telegram asked to wait
  std::vector<std::string> channels;  // names of the enabled channels, in settings order
  std::optional<CatchUpReport> catch_up;  // of the latest connection, none before one
  std::optional<std::filesystem::path> common;  // the Common folder in use
  std::string common_error;  // why the Common folder could not be worked out ("" when it could)
  std::vector<std::filesystem::path> candidates;  // what the detection finds, best first
  json experts = json::array();  // EA status records (text values, with age and file)
  std::int64_t reader_seq = 0;   // the journal's last number, 0 without a journal
  double now = 0;                // Unix seconds
};

// The check rows, in their fixed order. Creates the bridge folder in the
// Common folder when it is missing, and writes and removes its probe file.
[[nodiscard]] std::vector<CheckRow> check_rows(const CheckFacts& facts);

// The setup checks of a reader service, worked out afresh from its
// check_facts().
[[nodiscard]] std::vector<CheckRow> doctor(ReaderApp& app);

[[nodiscard]] json check_rows_json(const std::vector<CheckRow>& rows);

// The rows as the doctor command prints them: "[OK  ] name: detail", and for
// a row that is not ok and has a fix, a second line "        -> fix".
[[nodiscard]] std::string doctor_text(const std::vector<CheckRow>& rows);

}  // namespace ryx
