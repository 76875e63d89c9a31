#include "storage/common_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_text;

const fs::path TAIL = fs::path("drive_c") / "users" / "user" / "AppData" / "Roaming" / "MetaQuotes" /
                      "Terminal" / "Common" / "Files";

// Makes the Common folder of a Wine prefix and returns it.
fs::path common_in(const fs::path& prefix, std::string_view user = "user") {
  const fs::path common = prefix / "drive_c" / "users" / std::string(user) / "AppData" / "Roaming" /
                          "MetaQuotes" / "Terminal" / "Common" / "Files";
  fs::create_directories(common);
  return common;
}

// An expert's status file in the Common folder, last changed `age` ago.
void report(const fs::path& common, std::string_view login, std::chrono::seconds age) {
  const fs::path file = common / "RYX" / "ea" / (std::string(login) + ".ryx");
  write_text(file, "login=" + std::string(login) + "\n");
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

using Env = test::ScopedEnv;

TEST(CommonCandidates, WindowsLooksOnlyInRoamingAppData) {
  TempDir home;
  CommonSearch where{.windows = true, .home = home.path()};
  EXPECT_TRUE(common_candidates(where).empty());

  const fs::path roaming = home / "AppData" / "Roaming" / "MetaQuotes" / "Terminal" / "Common" / "Files";
  fs::create_directories(roaming);
  common_in(home / ".wine");  // not searched on Windows
  EXPECT_EQ(common_candidates(where), std::vector<fs::path>{roaming});

  const fs::path other = home / "elsewhere";
  const fs::path named = other / "MetaQuotes" / "Terminal" / "Common" / "Files";
  fs::create_directories(named);
  where.appdata = other.string();
  EXPECT_EQ(common_candidates(where), std::vector<fs::path>{named});
}

TEST(CommonCandidates, UnreportedFoldersKeepSearchOrder) {
  TempDir home;
  const fs::path h = home.path();
  const fs::path support = h / "Library" / "Application Support";
  // Made out of order, so the result's order can only come from the search.
  const std::vector<fs::path> expected = {
      common_in(h / "custom"),
      common_in(support / "net.metaquotes.wine.metatrader5"),
      common_in(support / "CrossOver" / "Bottles" / "Alpha"),
      common_in(support / "CrossOver" / "Bottles" / "Beta"),
      common_in(h / ".wine"),
      common_in(h / ".mt5"),
      common_in(h / ".wine_mt5"),
      common_in(h / ".local" / "share" / "wineprefixes" / "a"),
      common_in(h / ".local" / "share" / "wineprefixes" / "b", "zed"),
  };
  common_in(support / "CrossOver" / "Bottles" / ".hidden");
  common_in(h / ".wine", ".dotuser");
  // A file where a Common folder would be is skipped.
  write_text(h / ".local" / "share" / "wineprefixes" / "c" / TAIL, "not a folder");

  const CommonSearch where{.windows = false, .home = h, .wineprefix = (h / "custom").string()};
  EXPECT_EQ(common_candidates(where), expected);

  const CommonSearch without{.windows = false, .home = h};
  EXPECT_EQ(common_candidates(without), std::vector<fs::path>(expected.begin() + 1, expected.end()));
}

TEST(CommonCandidates, SameFolderFromTwoPatternsIsListedOnceFirst) {
  TempDir home;
  const fs::path wine = common_in(home / ".wine");
  const fs::path mt5 = common_in(home / ".mt5");
  const CommonSearch where{.home = home.path(), .wineprefix = (home / ".wine").string() + "/"};
  EXPECT_EQ(common_candidates(where), (std::vector<fs::path>{wine, mt5}));
}

TEST(CommonSearchPlaces, OnePathPerPatternInSearchOrder) {
  const std::string tail = "/drive_c/users/*/AppData/Roaming/MetaQuotes/Terminal/Common/Files";
  const CommonSearch unix_like{.home = "/home/ana", .wineprefix = "/opt/mt5/"};
  EXPECT_EQ(common_search_places(unix_like),
            (std::vector<std::string>{
                "/opt/mt5" + tail,
                "/home/ana/Library/Application Support/net.metaquotes.wine.metatrader5" + tail,
                "/home/ana/Library/Application Support/CrossOver/Bottles/*" + tail,
                "/home/ana/.wine" + tail,
                "/home/ana/.mt5" + tail,
                "/home/ana/.wine_mt5" + tail,
                "/home/ana/.local/share/wineprefixes/*" + tail,
            }));
  const CommonSearch windows{.windows = true, .home = "/home/ana"};
  EXPECT_EQ(common_search_places(windows),
            std::vector<std::string>{"/home/ana/AppData/Roaming/MetaQuotes/Terminal/Common/Files"});
}

TEST(CommonCandidates, RankingByExpertReports) {
  struct Case {
    std::string_view name;
    std::vector<std::optional<int>> ages;  // per prefix in search order: seconds since the report
    std::vector<int> order;                // expected prefix indexes
  };
  const Case cases[] = {
      {"only the second reports", {{}, 600}, {1, 0}},
      {"both stopped: newest first", {3600, 600}, {1, 0}},
      {"both stopped, first newer", {600, 3600}, {0, 1}},
      {"two live experts keep search order", {20, 1}, {0, 1}},
      {"two live experts keep search order (other way)", {1, 20}, {0, 1}},
      {"live before stopped", {900, 10, {}}, {1, 0, 2}},
      {"none reports", {{}, {}, {}}, {0, 1, 2}},
  };
  const char* prefixes[] = {".wine", ".mt5", ".wine_mt5"};
  for (const auto& c : cases) {
    TempDir home;
    std::vector<fs::path> commons;
    for (std::size_t i = 0; i < c.ages.size(); ++i) {
      commons.push_back(common_in(home / prefixes[i]));
      if (c.ages[i]) report(commons.back(), "5012345", std::chrono::seconds(*c.ages[i]));
    }
    std::vector<fs::path> expected;
    for (const int i : c.order) expected.push_back(commons[i]);
    EXPECT_EQ(common_candidates(CommonSearch{.home = home.path()}), expected) << c.name;
  }
}

TEST(CommonCandidates, OnlyStatusFilesInRyxCount) {
  TempDir home;
  const fs::path first = common_in(home / ".wine");
  const fs::path second = common_in(home / ".mt5");
  // Not status files: another extension, a folder named like one, another bridge name.
  write_text(first / "RYX" / "ea" / "1.res", "t=1\n");
  fs::create_directories(first / "RYX" / "ea" / "2.ryx");
  write_text(first / "ABC" / "ea" / "3.ryx", "login=3\n");
  EXPECT_EQ(common_candidates(CommonSearch{.home = home.path()}), (std::vector<fs::path>{first, second}));
  report(second, "4", 100s);
  EXPECT_EQ(common_candidates(CommonSearch{.home = home.path()}), (std::vector<fs::path>{second, first}));
}

TEST(ChooseCommonDir, SettingWinsOverDetection) {
  TempDir home;
  const Env home_env("HOME", home.path().string());
  const Env prefix_env("WINEPREFIX", std::nullopt);
  EXPECT_EQ(choose_common_dir(""), std::nullopt);

  // Appears while the reader runs: found at the next call.
  const fs::path detected = common_in(home / ".wine");
  EXPECT_EQ(choose_common_dir(""), detected);
  EXPECT_EQ(choose_common_dir(nullptr), detected);

  const fs::path typed = home / "my common";
  EXPECT_EQ(choose_common_dir(typed.string()), std::nullopt);
  fs::create_directories(typed);
  EXPECT_EQ(choose_common_dir(typed.string()), typed);
  write_text(home / "a file", "x");
  EXPECT_EQ(choose_common_dir((home / "a file").string()), std::nullopt);
}

TEST(MakeBridgeDir, NameFromTheEnvironment) {
  struct Case {
    std::optional<std::string> ryx_bridge;
    std::string_view folder;  // inside the Common folder
  };
  const Case cases[] = {{std::nullopt, "RYX"}, {"ABC", "ABC"}, {"", ""}};
  for (const auto& c : cases) {
    TempDir common;
    const Env env("RYX_BRIDGE", c.ryx_bridge);
    const fs::path expected = c.folder.empty() ? common.path() : common / std::string(c.folder);
    EXPECT_EQ(make_bridge_dir(common.path()), expected) << c.folder;
    EXPECT_TRUE(fs::is_directory(expected / "ea")) << c.folder;
    EXPECT_TRUE(fs::is_directory(expected / "replay")) << c.folder;
  }
  EXPECT_EQ(make_bridge_dir(std::nullopt), std::nullopt);
}

TEST(MakeBridgeDir, RefusesPathsAndUnwritableFolders) {
  TempDir common;
  {
    const Env env("RYX_BRIDGE", "../outside");
    EXPECT_THROW((void)make_bridge_dir(common.path()), std::runtime_error);
    EXPECT_FALSE(fs::exists(common.path().parent_path() / "outside"));
  }
  const Env env("RYX_BRIDGE", std::nullopt);
  write_text(common / "RYX", "a file in the way");
  EXPECT_THROW((void)make_bridge_dir(common.path()), fs::filesystem_error);
}

TEST(StoreBridgeDir, FollowsTheSettingAtEveryCall) {
  TempDir home;
  const Env home_env("HOME", home.path().string());
  const Env prefix_env("WINEPREFIX", std::nullopt);
  const Env bridge_env("RYX_BRIDGE", std::nullopt);
  Store store(home / "reader");
  EXPECT_EQ(store.bridge_dir(), std::nullopt);

  const fs::path detected = common_in(home / ".wine");
  EXPECT_EQ(store.common_dir(), detected);
  EXPECT_EQ(store.bridge_dir(), detected / "RYX");

  const fs::path chosen = home / "chosen";
  fs::create_directories(chosen);
  store.settings.common_dir = chosen.string();
  EXPECT_EQ(store.bridge_dir(), chosen / "RYX");
  EXPECT_TRUE(fs::is_directory(chosen / "RYX" / "replay"));
}

}  // namespace
}  // namespace ryx
