#pragma once
// A change of settings as the settings page sends it: any of common_dir,
// proxy, open_hours, dup_window, web_port, and api_id with api_hash. Worked
// out on a copy, so that a value that does not convert leaves the settings
// as they were.

#include "storage/settings.h"
#include "util/json.h"

namespace ryx {

struct SettingsChange {
  Settings settings;     // the settings with the change applied
  bool restart = false;  // a proxy was given: it takes effect at the next connection to Telegram
};

// Steps, in order:
// - common_dir: trimmed of white space ("" means detection).
// - proxy: null reads as {}; a password or secret of exactly "***" (how the
//   state object shows a stored secret) keeps the stored value; without a
//   host the proxy is removed. restart is true for a non-empty object.
// - open_hours (a number), dup_window and web_port (whole numbers, a fraction
//   cut towards zero): numbers or texts of numbers.
// - api_id, unless null: a whole number (empty, 0 or false give 0); api_hash
//   becomes the trimmed body api_hash with a non-zero id, else "".
// Throws std::invalid_argument naming the key for a value that does not convert.
[[nodiscard]] SettingsChange settings_change(const Settings& current, const json& body);

}  // namespace ryx
