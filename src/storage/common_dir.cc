/*
 * Finds MetaTrader's Common folder and prepares the bridge folder inside it. search_patterns lists
 * the places to look, expand turns each into paths on disk, and common_candidates drops repeats
 * and ranks the rest by the status files that score finds in them. A folder typed into the
 * settings bypasses the search. Errors while searching count as nothing found, whereas
 * make_bridge_dir throws when it cannot create its folders.
 */
#include "storage/common_dir.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <system_error>

#include "storage/settings.h"
#include "util/env.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

// A pattern is a fixed start followed by components, each a name or "*"
// (any one folder name that does not begin with a dot).
struct Pattern {
  // Taken literally: a "*" in it would not be expanded.
  fs::path start;
  std::vector<std::string> parts;
};

// The path from a Wine prefix down to the Common folder; the "*" stands for the user's folder,
// whose name is not known in advance.
const std::vector<std::string> WINE_TAIL = {"drive_c", "users",  "*",      "AppData", "Roaming",
                                            "MetaQuotes", "Terminal", "Common", "Files"};

std::vector<Pattern> search_patterns(const CommonSearch& where) {
  if (where.windows) {
    const fs::path roaming = where.appdata ? fs::path(*where.appdata) : where.home / "AppData" / "Roaming";
    return {{roaming / "MetaQuotes" / "Terminal" / "Common" / "Files", {}}};
  }
  // The order of the prefixes matters: it decides between folders that score the same, so an
  // explicitly given Wine prefix comes first.
  const fs::path& home = where.home;
  const fs::path support = home / "Library" / "Application Support";
  std::vector<Pattern> prefixes;
  if (where.wineprefix) prefixes.push_back({*where.wineprefix, {}});
  prefixes.push_back({support / std::string(MT5_MAC_PREFIX), {}});
  prefixes.push_back({support / "CrossOver" / "Bottles", {"*"}});
  prefixes.push_back({home / ".wine", {}});
  prefixes.push_back({home / ".mt5", {}});
  prefixes.push_back({home / ".wine_mt5", {}});
  prefixes.push_back({home / ".local" / "share" / "wineprefixes", {"*"}});
  for (Pattern& p : prefixes) p.parts.insert(p.parts.end(), WINE_TAIL.begin(), WINE_TAIL.end());
  return prefixes;
}

// Walks one component per call and adds each full match to out. A fixed name is appended without a
// look at the disk; only a "*" lists a folder, and existence is tested once the parts run out.
void expand(const fs::path& base, std::span<const std::string> parts, std::vector<fs::path>& out) {
  std::error_code ec;
  if (parts.empty()) {
    // symlink_status does not follow the last link, so a dangling link matches here too; the
    // is_directory test in common_candidates drops it.
    if (fs::exists(fs::symlink_status(base, ec))) out.push_back(base);
    return;
  }
  if (parts.front() != "*") {
    expand(base / parts.front(), parts.subspan(1), out);
    return;
  }
  // A folder that is missing or cannot be listed sets ec, and the loop ends with no matches from
  // it.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    expand(it->path(), parts.subspan(1), out);
  }
}

struct Score {
  int reported = 0;  // holds at least one status file
  int live = 0;      // one of them changed within LIVE_SECONDS
  // The newest change, compared only between folders that are not live.
  fs::file_time_type newest = fs::file_time_type::min();

  // Compares the fields in the order they are declared: any reporting folder beats one without
  // reports, then live beats stale, and only then does the time count. Reordering the fields would
  // change the ranking.
  auto operator<=>(const Score&) const = default;
};

Score score(const fs::path& common, fs::file_time_type now) {
  Score s;
  std::error_code ec;
  const fs::path ea = common / std::string(BRIDGE_NAME) / "ea";
  for (fs::directory_iterator it(ea, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".ryx") continue;
    std::error_code file_ec;
    if (!fs::is_regular_file(it->path(), file_ec)) continue;
    // A file that went away since the listing does not count.
    const fs::file_time_type changed = fs::last_write_time(it->path(), file_ec);
    if (file_ec) continue;
    s.reported = 1;
    s.newest = std::max(s.newest, changed);
    // A change time slightly ahead of now gives a negative difference and counts as live.
    if (now - changed <= std::chrono::seconds(LIVE_SECONDS)) s.live = 1;
  }
  // Makes all live folders equal, so the search order decides between them. Otherwise two
  // terminals that keep writing their status files could swap places from one call to the next.
  if (s.live) s.newest = fs::file_time_type::min();
  return s;
}

}  // namespace

std::vector<fs::path> common_candidates() { return common_candidates(CommonSearch::from_environment()); }

std::vector<fs::path> common_candidates(const CommonSearch& where) {
  std::vector<fs::path> found;
  for (const Pattern& pattern : search_patterns(where)) {
    std::vector<fs::path> matches;
    expand(pattern.start, pattern.parts, matches);
    for (fs::path& m : matches) m = m.lexically_normal();
    // Directory listings come in no fixed order; sorting within each pattern makes the result
    // repeatable while the order of the patterns is kept.
    std::sort(matches.begin(), matches.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& m : matches) {
      std::error_code ec;
      if (!fs::is_directory(m, ec)) continue;
      // A Wine prefix set to the home folder's .wine yields the same path from two patterns; the
      // first one stays. Only the path texts are compared, so two links to one folder remain two
      // candidates.
      if (std::find(found.begin(), found.end(), m) != found.end()) continue;
      found.push_back(m);
    }
  }
  const fs::file_time_type now = fs::file_time_type::clock::now();
  std::vector<std::pair<Score, fs::path>> ranked;
  ranked.reserve(found.size());
  // score has returned before emplace_back moves the path, so f is still intact when it is read.
  // One shared now measures every folder against the same moment.
  for (fs::path& f : found) ranked.emplace_back(score(f, now), std::move(f));
  // Best first; the sort must be stable, because equal scores rely on the search order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> result;
  result.reserve(ranked.size());
  for (auto& [s, path] : ranked) result.push_back(std::move(path));
  return result;
}

std::vector<std::string> common_search_places() { return common_search_places(CommonSearch::from_environment()); }

// Gives the patterns themselves with "*" left in, whether or not the places exist.
std::vector<std::string> common_search_places(const CommonSearch& where) {
  std::vector<std::string> places;
  for (const Pattern& pattern : search_patterns(where)) {
    fs::path place = pattern.start;
    for (const std::string& part : pattern.parts) place /= part;
    places.push_back(place.lexically_normal().string());
  }
  return places;
}

std::optional<fs::path> choose_common_dir(const json& setting) {
  const std::string typed = setting.is_null() ? std::string() : setting_text(setting, "common_dir");
  if (!typed.empty()) {
    std::error_code ec;
    // A typed folder that does not exist gives nothing instead of falling back to the search, so
    // another terminal's folder is not picked in its place.
    if (fs::is_directory(typed, ec)) return fs::path(typed);
    return std::nullopt;
  }
  std::vector<fs::path> candidates = common_candidates();
  if (candidates.empty()) return std::nullopt;
  return std::move(candidates.front());
}

std::optional<fs::path> make_bridge_dir(const std::optional<fs::path>& common) {
  if (!common) return std::nullopt;
  const std::string name = env_var_raw("RYX_BRIDGE").value_or(std::string(BRIDGE_NAME));
  // A name, not a path: the bridge folder stays inside the Common folder.
  if (name.find_first_of("/\\") != std::string::npos || name == "..") {
    throw std::runtime_error("RYX_BRIDGE must be a folder name, not a path: " + name);
  }
  // An empty name puts ea and replay straight into the Common folder.
  const fs::path bridge = name.empty() ? *common : *common / name;
  // Also creates the bridge folder itself; folders that already exist are not an error.
  fs::create_directories(bridge / "ea");
  fs::create_directories(bridge / "replay");
  return bridge;
}

}  // namespace ryx
