#pragma once
// The support bundle: one ZIP archive with what someone helping the user
// needs to see of the set-up, built in memory. Entries, in this order:
//
//   settings.json         the settings, api_hash and the proxy's password and
//                         secret shown as "***" when set
//   doctor.json           the setup checks, worked out at that moment
//   ea_status.json        the experts' status records
//   ea_results.json       their last 300 result rows
//   feed.json             the live feed, oldest first
//   templates/<id>.json   the template of every configured channel, enabled or not
//   reader.log            the current log file, when it can be read
//   signals_tail.ryx      the last 500 lines of the journal, when there is one
//
// Never in it: the Telegram session and its key, the web token, the channel
// histories, the engine state, exports.

#include <cstddef>
#include <string>
#include <string_view>

#include "storage/settings.h"
#include "util/json.h"

namespace ryx {

inline constexpr std::size_t BUNDLE_RESULTS = 300;
inline constexpr std::size_t BUNDLE_JOURNAL_LINES = 500;

// The settings record as an object with its secrets masked; the settings
// themselves are not changed.
[[nodiscard]] json masked_settings(const Settings& settings);

// The last `count` lines of a journal's bytes (invalid UTF-8 replaced),
// joined by line feeds, without one after the last.
[[nodiscard]] std::string journal_tail(std::string_view bytes, std::size_t count = BUNDLE_JOURNAL_LINES);

// ReaderApp::support_bundle makes the archive. It throws when the setup
// checks fail or a journal that is there cannot be read.

}  // namespace ryx
