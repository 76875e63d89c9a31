/*
 * Checks how a reader folder becomes settings, templates and history records and how these are
 * written back. The usual path is to put raw bytes into a temporary folder, make a Store, whose
 * constructor loads settings.json, and compare the values in memory and then the file after a
 * save. Settings hold JSON values as they were read, so a value of the wrong type has to survive
 * loading and saving and is judged only where it is used. Templates go through a cache in the
 * Store, while history is appended to and read from one file per channel. The Store tests share
 * nothing; the config_dir test changes the environment of the process and puts it back.
 */
#include "storage/store.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

#include "support/temp_dir.h"
#include "util/files.h"
#include "util/json.h"


namespace ryx {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// A whole number may be written as a float, so 600.0 reads as 600. A fraction, a number outside
// the int64 range or a number in quotes is an error, and is neither rounded, clamped nor parsed.
TEST(Settings, AWholeNumberSettingReadsOnlyWholeValuesInRange) {
  struct Case {
    json value;
    std::optional<std::int64_t> read;  // none: the type error
  };
  // The edges matter here. -9223372036854775808.0 is exactly -2^63, the lowest int64 value, and is
  // read. 9223372036854775808.0 is 2^63, one above the highest value, and is refused. The int64
  // maximum turned into a double is also 2^63, so a plain "not greater than the maximum" test on
  // doubles would let it through.
  const Case cases[] = {
      {.value = 8765, .read = 8765},
      {.value = 600.0, .read = 600},
      {.value = -9223372036854775808.0, .read = std::numeric_limits<std::int64_t>::min()},
      {.value = 9223372036854775807ull, .read = std::numeric_limits<std::int64_t>::max()},
      {.value = 1.5, .read = std::nullopt},
      {.value = 1e300, .read = std::nullopt},
      {.value = -1e300, .read = std::nullopt},
      {.value = 9223372036854775808.0, .read = std::nullopt},
      {.value = 18446744073709551615ull, .read = std::nullopt},
      {.value = "8765", .read = std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.read) {
      EXPECT_EQ(setting_integer(c.value, "web_port"), *c.read) << c.value.dump();
    } else {
      EXPECT_THROW((void)setting_integer(c.value, "web_port"), std::runtime_error) << c.value.dump();
    }
  }
}

// The folder lies three levels below an existing one, so the missing parents have to be made too.
TEST(Store, CreatesFolderWithSubfoldersOwnerOnly) {
  TempDir dir;
  const auto root = dir / "a" / "b" / "reader";
  Store store(root);
  EXPECT_TRUE(fs::is_directory(root / "templates"));
  EXPECT_TRUE(fs::is_directory(root / "history"));
  EXPECT_EQ(test::file_mode(root), 0700u);
  EXPECT_FALSE(fs::exists(root / "settings.json"));  // loading creates nothing
}

TEST(Store, DefaultSettingsFileByteForByte) {
  TempDir dir;
  Store store(dir.path());
  store.save_settings();
  // The order of the keys, the indent of two, the ".0" of open_hours and the missing line end
  // after the last brace are all fixed by this text.
  EXPECT_EQ(read_text(dir / "settings.json"),
            "{\n"
            "  \"common_dir\": \"\",\n"
            "  \"web_host\": \"127.0.0.1\",\n"
            "  \"web_port\": 8765,\n"
            "  \"proxy\": {},\n"
            "  \"channels\": [],\n"
            "  \"open_hours\": 72.0,\n"
            "  \"dup_window\": 600,\n"
            "  \"api_id\": 0,\n"
            "  \"api_hash\": \"\",\n"
            "  \"open_browser\": true\n"
            "}");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  EXPECT_EQ(test::file_mode(dir / "settings.json"), 0600u);
}

TEST(Store, LoadTakesKnownKeysAsTheyStandAndDropsOthersAtNextSave) {
  struct Case {
    const char* file;
    json web_port;
    json web_host;
  };
  // The first three files are JSON objects, so their known keys are taken over even with a text, a
  // list or null as the value. The last three give the defaults: no JSON, JSON that is not an
  // object, and a byte that is not valid UTF-8.
  const Case cases[] = {
      {.file = R"({"web_port": 9999})", .web_port = 9999, .web_host = "127.0.0.1"},
      {.file = R"({"web_port": "9999", "theme": "dark"})", .web_port = "9999", .web_host = "127.0.0.1"},
      {.file = R"({"web_host": null, "web_port": [1]})", .web_port = json::array({1}), .web_host = nullptr},
      {.file = "not json", .web_port = 8765, .web_host = "127.0.0.1"},
      {.file = "[1, 2]", .web_port = 8765, .web_host = "127.0.0.1"},
      {.file = "{\"web_host\": \"\xFF\"}", .web_port = 8765, .web_host = "127.0.0.1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "settings.json", c.file);
    Store store(dir.path());
    EXPECT_EQ(store.settings.web_port, c.web_port) << c.file;
    EXPECT_EQ(store.settings.web_host, c.web_host) << c.file;
    // No case sets open_hours, so it shows that keys absent from a readable file keep their
    // defaults.
    EXPECT_EQ(store.settings.open_hours, 72.0);
    store.save_settings();
    const auto saved = json::parse(read_text(dir / "settings.json"));
    // The ten known keys are written whatever the file held; "theme" from the second case is not
    // among them.
    EXPECT_EQ(saved.size(), 10u);
    EXPECT_FALSE(saved.contains("theme"));
    EXPECT_EQ(saved["web_port"], c.web_port);
  }
}

TEST(Store, AnUnreadableSettingsFileIsMovedAsideByTheNextSave) {
  struct Case {
    const char* file;
    bool kept;
  };
  // The first file breaks off after a comma and the second is valid JSON but no object. Both may
  // hold something the user wants back, so they are kept. A file of blanks holds nothing to keep
  // and counts as readable.
  const Case cases[] = {
      {.file = R"({"api_id": 777, "api_hash": "abc",)", .kept = true},
      {.file = "[1, 2]", .kept = true},
      {.file = R"({"api_id": 777})", .kept = false},
      {.file = "  \n", .kept = false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "settings.json", c.file);
    Store store(dir.path());
    EXPECT_EQ(store.settings_unreadable(), c.kept) << c.file;
    store.save_settings();
    EXPECT_TRUE(json::parse(read_text(dir / "settings.json")).is_object()) << c.file;
    EXPECT_EQ(fs::exists(dir / "settings.json.broken"), c.kept) << c.file;
    if (c.kept) {
      EXPECT_EQ(read_text(dir / "settings.json.broken"), c.file);
      // The save that moved the file aside also clears the flag, which is why the second save
      // below has nothing to move.
      EXPECT_FALSE(store.settings_unreadable());
      // Only the file that did not load is kept: a second save leaves it alone.
      write_text(dir / "settings.json.broken", "kept");
      store.save_settings();
      EXPECT_EQ(read_text(dir / "settings.json.broken"), "kept");
    }
  }
}

// Compares the Store with a small model of the loading rule on 300 damaged files. Reading the
// channel list and saving must also get by without an exception, whatever values came through.
TEST(Store, AnyBytesInSettingsGiveDefaultsOrTheFileValues) {
  // A fixed start value makes every run try the same bytes, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string seed = R"({"web_port": 9999, "channels": [{"id": -1001}], "proxy": {"type": "socks5"}})";
  for (int round = 0; round < 300; ++round) {
    std::string bytes = seed;
    // Up to three bytes change, fewer if a position comes up twice or gets its old value again.
    // The cut below keeps from 0 bytes to the whole text, so empty and uncut files are possible
    // too.
    for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
    bytes.resize(rng() % (bytes.size() + 1));
    TempDir dir;
    write_text(dir / "settings.json", bytes);
    Store store(dir.path());
    // The model: start with the defaults and, if the bytes parse to an object, put its values over
    // the keys that the defaults have. Unknown keys are ignored.
    const json expected = [&] {
      json defaults = Settings().to_json();
      const auto parsed = parse_json(bytes);
      if (parsed && parsed->is_object())
        for (const auto& [k, v] : parsed->items())
          if (defaults.contains(k)) defaults[k] = v;
      return defaults;
    }();
    EXPECT_EQ(store.settings.to_json(), expected) << bytes;
    (void)store.settings.channel_list();
    EXPECT_NO_THROW(store.save_settings());
  }
}

TEST(Settings, ChannelListFillsDefaultsAndSetChannelsWritesFourKeys) {
  Settings s;
  s.channels = json::parse(R"([{"id": -1001, "extra": 1}, {"name": "no id"}, {"id": "-5"},
                               {"id": -1002, "name": "Gold", "enabled": false, "username": "gold"},
                               {"id": -1003, "enabled": 0}, {"id": -1004, "enabled": null},
                               {"id": -1005, "enabled": ""}, {"id": -1006, "enabled": "yes", "name": 5}])");
  auto list = s.channel_list();
  // Of the eight entries, the one without an id and the one whose id is a text are left out. The
  // check is fatal because the lines below index up to 5.
  ASSERT_EQ(list.size(), 6u);
  // Entries 2 to 4 have 0, null and "" for enabled, which count as false; the text "yes" in entry
  // 5 counts as true. A name that is not a text becomes empty.
  for (int i = 2; i <= 4; ++i) EXPECT_FALSE(list[i].enabled) << list[i].id;
  EXPECT_TRUE(list[5].enabled);
  EXPECT_EQ(list[5].name, "");
  list.resize(2);
  EXPECT_EQ(list[0].id, -1001);
  EXPECT_EQ(list[0].name, "");
  EXPECT_TRUE(list[0].enabled);
  EXPECT_EQ(list[0].username, "");
  EXPECT_EQ(list[1].name, "Gold");
  EXPECT_FALSE(list[1].enabled);
  // Writing back fills in the defaults for the keys that -1001 lacked and drops its "extra", so
  // the stored list does not keep unknown keys.
  s.set_channels(list);
  EXPECT_EQ(dump_line(s.channels),
            R"([{"id": -1001, "name": "", "enabled": true, "username": ""}, )"
            R"({"id": -1002, "name": "Gold", "enabled": false, "username": "gold"}])");
}

TEST(Store, TemplateCacheKeepsFirstReadUntilSaved) {
  TempDir dir;
  write_text(dir / "templates" / "5.json", "{broken");
  Store store(dir.path());
  auto first = store.template_for(5);
  // A template file that can't be parsed gives the default template, and that result is cached
  // like any other.
  EXPECT_EQ(first->to_json(), Template().to_json());
  write_text(dir / "templates" / "5.json", R"({"name": "later"})");
  EXPECT_EQ(store.template_for(5), first);  // the very object, file not read again
  auto mine = std::make_shared<Template>(Template::from_json(R"({"name": "mine", "default_symbol": "XAUUSD"})"));
  store.save_template(5, mine);
  // Saving puts the very object that was passed into the cache, so later callers share it.
  EXPECT_EQ(store.template_for(5), mine);
  EXPECT_EQ(read_text(dir / "templates" / "5.json"), mine->to_json());
  EXPECT_FALSE(fs::exists(dir / "templates" / "5.tmp"));
  // The id is used with its sign, so the file name of a negative id starts with a minus.
  EXPECT_EQ(store.template_path(-1001234567890), dir / "templates" / "-1001234567890.json");
}

TEST(Store, FailedTemplateSaveKeepsOldFileAndCache) {
  TempDir dir;
  Store store(dir.path());
  auto old = std::make_shared<Template>(Template::from_json(R"({"name": "old"})"));
  store.save_template(7, old);
  // A folder where the temporary file must go makes the write fail, even for root.
  fs::create_directory(dir / "templates" / "7.tmp");
  // The file is written before the cache changes. In the other order the failed save would leave a
  // template in memory that the file does not have.
  EXPECT_THROW(store.save_template(7, std::make_shared<Template>()), std::system_error);
  EXPECT_EQ(store.template_for(7), old);
  EXPECT_EQ(read_text(dir / "templates" / "7.json"), old->to_json());
}

TEST(Store, HistoryLinesRoundTripAndBrokenLinesAreSkipped) {
  TempDir dir;
  Store store(dir.path());
  json a = json::parse(R"({"ch": -1001234567890, "chn": "Gold Signals", "mid": 5, "ts": 2000000000, "ets": 0,
                           "reply": 0, "text": "XAUUSD BUY NOW", "media": false})");
  store.append_history(-1001234567890, a);
  EXPECT_EQ(read_text(store.history_path(-1001234567890)),
            "{\"ch\": -1001234567890, \"chn\": \"Gold Signals\", \"mid\": 5, \"ts\": 2000000000, \"ets\": 0, "
            "\"reply\": 0, \"text\": \"XAUUSD BUY NOW\", \"media\": false}\n");
  // The text holds U+2028 and U+0085, which Unicode counts as line breaks. Records are separated
  // by line ends in the file, so neither character may split this one in two.
  json b = a;
  b["mid"] = 6;
  b["text"] = "line\xE2\x80\xA8sep and next\xC2\x85line \xF0\x9F\x9A\x80";
  store.append_history(-1001234567890, b);
  auto records = store.read_history(-1001234567890);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], b);

  // A write cut short leaves a half line: limit 1 then gives nothing, no limit skips it.
  append_file(store.history_path(-1001234567890), "{\"ch\": -100, \"mi");
  EXPECT_TRUE(store.read_history(-1001234567890, 1).empty());
  EXPECT_EQ(store.read_history(-1001234567890).size(), 2u);
  // The next record stands on a line of its own instead of being glued on.
  json c = a;
  c["mid"] = 7;
  store.append_history(-1001234567890, c);
  records = store.read_history(-1001234567890);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["mid"], 7);
  // The limit takes lines from the end of the file, so 1 gives the newest record.
  EXPECT_EQ(store.read_history(-1001234567890, 1).at(0)["mid"], 7);
  EXPECT_TRUE(store.read_history(42).empty());
}

TEST(Store, HistoryReadsForeignLineEndsAndBadBytes) {
  TempDir dir;
  Store store(dir.path());
  // CRLF, a lone CR and LF each end a line, and the last line has no end at all. The line with the
  // bad byte and the blank one give no record, which leaves 1, 2 and 3.
  write_text(store.history_path(1), "{\"mid\": 1}\r\n{\"mid\": 2}\r{\"mid\": \"\xFF\"}\n\n{\"mid\": 3}");
  const auto records = store.read_history(1);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["mid"], 3);
  EXPECT_EQ(store.read_history(1, 2).size(), 1u);  // the limit counts lines, not records
}

// Saves the three variables before the test and restores them after it, since the environment
// belongs to the whole process and later tests would see the changes.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"RYX_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      const char* old = std::getenv(v);
      // The value is copied because a later setenv may overwrite what getenv points to. A variable
      // that was not set is kept as nullopt, so that it is removed again and not set to an empty
      // text.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConfigDirTest, FollowsRyxHomeThenXdgThenHome) {
  TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("RYX_HOME", (dir / "x" / "y").c_str(), 1);
  EXPECT_EQ(config_dir(), dir / "x" / "y");
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  ::setenv("RYX_HOME", "", 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  // An empty variable counts as not set. RYX_HOME names the folder itself, whereas "ryx-reader" is
  // added below XDG_CONFIG_HOME and below .config in HOME.
  EXPECT_EQ(config_dir(), dir / "xdg" / "ryx-reader");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(config_dir(), dir / ".config" / "ryx-reader");
  // An explicit folder never looks up the default.
  fs::remove_all(dir / ".config");
  Store store(dir / "explicit");
  EXPECT_FALSE(fs::exists(dir / ".config"));
}

}  // namespace
}  // namespace ryx
