#pragma once
// Where the terminal's Common files folder is. MetaTrader 5 runs natively on
// Windows and under Wine elsewhere, so there may be several Common folders on
// one machine: one per Wine prefix. They are found anew at every call (a
// terminal installed while the reader runs is found without a restart) and
// ranked so that the one a running expert reports in comes first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace ryx {

// The Wine prefix of the MetaTrader 5 application for macOS, in the user's
// "Library/Application Support".
inline constexpr std::string_view MT5_MAC_PREFIX = "net.metaquotes.wine.metatrader5";
// The bridge folder's name inside the Common folder unless RYX_BRIDGE says otherwise.
inline constexpr std::string_view BRIDGE_NAME = "RYX";
// A status file modified this recently belongs to an expert that still runs.
inline constexpr int LIVE_SECONDS = 30;

// What the search depends on besides the file system. from_environment reads
// this platform and process; tests fill it in to stand in for another one.
struct CommonSearch {
  bool windows = false;
  std::filesystem::path home;
  std::optional<std::string> appdata = std::nullopt;     // APPDATA (Windows)
  std::optional<std::string> wineprefix = std::nullopt;  // WINEPREFIX (elsewhere)

  [[nodiscard]] static CommonSearch from_environment();
};

// Every Common folder present, best first: folders holding expert status files
// (ea/*.ryx in their RYX folder) before those without; among them the ones
// with a status file changed within LIVE_SECONDS first, in search order (two
// running experts must not swap places at every heartbeat), then the stopped
// ones, most recent report first; folders without reports in search order.
[[nodiscard]] std::vector<std::filesystem::path> common_candidates();
[[nodiscard]] std::vector<std::filesystem::path> common_candidates(const CommonSearch& where);

// Where the search looks, in search order: one path per pattern, with "*"
// standing for any one folder name. Told to a user when nothing is found.
[[nodiscard]] std::vector<std::string> common_search_places();
[[nodiscard]] std::vector<std::string> common_search_places(const CommonSearch& where);

// The Common folder in use: the setting's path as typed when it is not empty
// (none when that is not an existing folder), else the best candidate.
// A setting that is neither text nor null throws, naming the setting.
[[nodiscard]] std::optional<std::filesystem::path> choose_common_dir(const json& setting);

// The bridge folder inside common, created with its ea and replay folders.
// RYX_BRIDGE, when set, names it (empty: the Common folder itself). Throws
// std::filesystem::filesystem_error when the folders cannot be made.
[[nodiscard]] std::optional<std::filesystem::path> make_bridge_dir(
    const std::optional<std::filesystem::path>& common);

}  // namespace ryx
