#include "service/support_bundle.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstdlib>
#include <sstream>

#include "service/reader_setup.h"
#include "support/expert_status.h"
#include "support/run_program.h"
#include "util/files.h"
#include "util/log.h"

namespace ryx {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::ReaderSetup;
using test::TempDir;
using test::write_text;

// A program found on PATH, as a shell would find it.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Checks every entry's CRC with Python's zipfile, lists the entries with
// their compression methods and unpacks them into a folder.
constexpr const char* UNPACK = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, i.compress_type] for i in z.infolist()]))
    z.extractall(sys.argv[2])
)";

struct Unpacked {
  std::vector<std::string> names;
  std::map<std::string, std::string> files;  // name -> bytes
};

// The archive as standard tools see it; fails the test when they refuse it.
Unpacked unpack(const std::string& zip, const TempDir& dir) {
  const fs::path file = dir / "bundle.zip";
  const fs::path out = dir / "unpacked";
  write_text(file, zip);
  Unpacked result;
  const std::string unzip = on_path("unzip");
  const std::string python = on_path("python3");
  if (unzip.empty() || python.empty()) {
    ADD_FAILURE() << "the tests need unzip and python3";
    return result;
  }
  const auto tested = test::run_program(unzip, {"-t", "-q", file.string()});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  const auto listed = test::run_program(python, {"-c", UNPACK, file.string(), out.string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  const auto list = parse_json(listed.out);
  if (!list) {
    ADD_FAILURE() << listed.out;
    return result;
  }
  for (const json& entry : *list) {
    const std::string name = entry[0].get<std::string>();
    EXPECT_EQ(entry[1], 8) << name << " is not deflated";
    result.names.push_back(name);
    result.files[name] = read_text(out / name);
  }
  return result;
}

std::string journal_of(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "seq=" + std::to_string(i) + "\tkind=NOTE\n";
  return text;
}

TEST(SupportBundle, EntriesInOrderWithTheirContent) {
  ReaderSetup s;
  log::configure_log(s.dir / "home", true, false);
  s.store->settings.channels = json::array({
      {{"id", -1001000000001}, {"name", "Gold Signals VIP"}, {"enabled", true}, {"username", "gold"}},
      {{"id", -1001000000002}, {"name", "FX Daily"}, {"enabled", false}, {"username", ""}},
      {{"id", -1001000000003}, {"name", "Crypto café"}, {"enabled", true}, {"username", ""}},
  });
  s.store->settings.proxy = {{"type", "socks5"}, {"host", "proxy.example"}, {"port", 1080},
                             {"user", "bob"},    {"password", "pw"},          {"secret", ""}};
  auto tpl = std::make_shared<Template>();
  tpl->name = "Gold house style";
  tpl->buy_words = {"achat"};
  s.store->save_template(-1001000000001, tpl);
  ReaderApp& app = s.make();
  app.manual_signal("GOLD BUY 2350 SL 2340 TP 2360");
  s.expert("5012345.ryx", test::expert_status_text("5012345", "1"), 1);
  write_text(s.bridge() / "ea" / "5012345.res", "t=1\tseq=1\tkind=NEW\tres=ok\n");
  write_text(s.bridge() / "signals.ryx", journal_of(1200));

  TempDir out;
  const Unpacked bundle = unpack(app.support_bundle(), out);
  EXPECT_EQ(bundle.names, (std::vector<std::string>{"settings.json", "doctor.json", "ea_status.json",
                                                     "ea_results.json", "feed.json", "templates/-1001000000001.json",
                                                     "templates/-1001000000002.json",
                                                     "templates/-1001000000003.json", "reader.log",
                                                     "signals_tail.ryx"}));
  if (bundle.names.size() != 10) return;

  const json settings = json::parse(bundle.files.at("settings.json"));
  EXPECT_EQ(settings["api_id"], 12345);
  EXPECT_EQ(settings["api_hash"], "***");
  EXPECT_EQ(settings["proxy"], json({{"type", "socks5"}, {"host", "proxy.example"}, {"port", 1080},
                                     {"user", "bob"}, {"password", "***"}, {"secret", ""}}));
  EXPECT_EQ(settings["channels"], s.store->settings.channels);
  // Written as people read it: indented, non-ASCII as itself.
  EXPECT_NE(bundle.files.at("settings.json").find("\n  \"common_dir\": "), std::string::npos);
  EXPECT_NE(bundle.files.at("settings.json").find("Crypto café"), std::string::npos);
  EXPECT_EQ(s.store->settings.api_hash, "0123456789abcdef");  // the settings themselves keep it

  const json doctor = json::parse(bundle.files.at("doctor.json"));
  ASSERT_TRUE(doctor.is_array() && !doctor.empty());
  EXPECT_EQ(doctor[0], json({{"name", "Reader"}, {"status", "ok"}, {"detail", "RYX Reader 1.0.0, Linux"}, {"fix", ""}}));
  EXPECT_EQ(doctor.back()["name"], "EA 5012345");

  const json status = json::parse(bundle.files.at("ea_status.json"));
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["login"], "5012345");
  EXPECT_EQ(status[0]["file"], "5012345.ryx");
  EXPECT_EQ(json::parse(bundle.files.at("ea_results.json")).size(), 1u);
  const json feed = json::parse(bundle.files.at("feed.json"));
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["kind"], "OPEN");

  EXPECT_EQ(bundle.files.at("templates/-1001000000001.json"), tpl->to_json());
  EXPECT_EQ(bundle.files.at("templates/-1001000000002.json"), Template{}.to_json());
  EXPECT_NE(bundle.files.at("reader.log").find("OPEN Manual test"), std::string::npos);
  const std::string expected_tail = journal_of(1200).substr(journal_of(700).size());
  EXPECT_EQ(bundle.files.at("signals_tail.ryx"), expected_tail.substr(0, expected_tail.size() - 1));
}

TEST(SupportBundle, NoSecretAndNoPrivateFileWhateverTheFolderHolds) {
  ReaderSetup s;
  log::configure_log(s.dir / "home", true, false);
  const std::vector<std::string> secrets = {"hashSECRET51c8e0", "pwSECRET9a1d", "mtSECRET44f0", "sessionSECRET77b2"};
  s.store->settings.api_hash = secrets[0];
  s.store->settings.proxy = {{"type", "mtproxy"}, {"host", "mt.example"}, {"port", 443},
                             {"user", "u"},       {"password", secrets[1]}, {"secret", secrets[2]}};
  s.store->settings.channels = json::array({{{"id", -1001000000001}, {"name", "Gold"}, {"enabled", true}}});
  s.store->save_session(secrets[3]);
  s.store->save_settings();
  ReaderApp& app = s.make();
  app.manual_signal("GOLD BUY 2350 SL 2340 TP 2360");
  // Files of the reader folder that never go into a bundle, each with a
  // text found nowhere else.
  s.store->append_history(-1001000000001, json{{"ch", -1001000000001}, {"text", "historyONLY3e1f"}});
  write_text(s.dir / "home" / "engine_state.json", R"({"engineONLY8c2d": 1})");
  write_text(s.dir / "home" / "exports" / "gold.jsonl", "exportONLY5b9a\n");
  write_text(s.bridge() / "signals.ryx", journal_of(3));

  std::vector<std::string> hidden = secrets;
  for (const char* file : {"session.dat", "session.key", "web_token", "settings.json"}) {
    const std::string text = read_text(s.dir / "home" / file);
    ASSERT_FALSE(text.empty()) << file;
    if (std::string_view(file) != "settings.json") hidden.push_back(text);
  }
  // The vault texts of the secrets as the settings file keeps them.
  const json stored = json::parse(read_text(s.dir / "home" / "settings.json"));
  hidden.push_back(stored["api_hash"].get<std::string>());
  hidden.push_back(stored["proxy"]["password"].get<std::string>());
  hidden.push_back(app.token());
  for (const char* only : {"historyONLY3e1f", "engineONLY8c2d", "exportONLY5b9a"}) hidden.push_back(only);

  TempDir out;
  const Unpacked bundle = unpack(app.support_bundle(), out);
  ASSERT_EQ(bundle.names.size(), 8u);
  for (const auto& [name, bytes] : bundle.files)
    for (const std::string& secret : hidden) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << name;
  const json settings = json::parse(bundle.files.at("settings.json"));
  EXPECT_EQ(settings["proxy"]["password"], "***");
  EXPECT_EQ(settings["proxy"]["secret"], "***");
  EXPECT_EQ(bundle.files.at("signals_tail.ryx"), "seq=1\tkind=NOTE\nseq=2\tkind=NOTE\nseq=3\tkind=NOTE");
}

TEST(SupportBundle, WithoutCommonFolderProxyFeedOrLog) {
  ReaderSetup s;
  s.store->settings.common_dir = (s.dir / "no-terminal").string();
  s.store->settings.api_hash = "";
  ReaderApp& app = s.make();
  TempDir out;
  const Unpacked bundle = unpack(app.support_bundle(), out);
  // No channels: no templates; no log file in this folder: no reader.log.
  EXPECT_EQ(bundle.names, (std::vector<std::string>{"settings.json", "doctor.json", "ea_status.json",
                                                     "ea_results.json", "feed.json"}));
  if (bundle.names.size() != 5) return;
  const json settings = json::parse(bundle.files.at("settings.json"));
  EXPECT_EQ(settings["proxy"], json::object());
  EXPECT_EQ(settings["api_hash"], "");
  EXPECT_EQ(bundle.files.at("ea_status.json"), "[]");
  EXPECT_EQ(bundle.files.at("ea_results.json"), "[]");
  EXPECT_EQ(bundle.files.at("feed.json"), "[]");
}

TEST(SupportBundle, AJournalThatCannotBeReadFailsTheBundle) {
  ReaderSetup s;
  ReaderApp& app = s.make();
  fs::remove(s.bridge() / "signals.ryx");
  fs::create_directories(s.bridge() / "signals.ryx");
  EXPECT_THROW((void)app.support_bundle(), std::runtime_error);
}

// What the log keeps of a phone login must not carry the number into a bundle.
TEST(SupportBundle, APhoneNumberTypedIntoTheLoginIsNowhere) {
  ReaderSetup s;
  const std::string phone = "+4915112345678";
  ScopedEnv scenario("RYX_FAKE_TDJSON_SCENARIO", (s.dir / "scenario.json").string());
  ScopedEnv record("RYX_FAKE_TDJSON_RECORD", std::nullopt);
  write_text(s.dir / "scenario.json",
             json{{"account", {{"phone", phone}, {"code", "12345"}, {"first_name", "Desk"}, {"username", "fx_desk"}}}}
                 .dump());
  log::configure_log(s.dir / "home", true, false);
  ReaderApp& app = s.make();
  asio::co_spawn(s.io, app.connection_loop(), asio::detached);
  ASSERT_TRUE(s.run_until([&] { return app.telegram_status() == "need_login"; })) << app.telegram_status();
  // One login step through the service; its failure's text, "" when it worked.
  const auto step = [&](asio::awaitable<std::string> task) {
    std::string failure;
    bool done = false;
    asio::co_spawn(s.io, std::move(task), [&](std::exception_ptr e, std::string) {
      try {
        if (e) std::rethrow_exception(e);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      done = true;
    });
    EXPECT_TRUE(s.run_until([&] { return done; }));
    return failure;
  };
  EXPECT_EQ(step(app.login_phone("+4915199999999")), "PHONE_NUMBER_INVALID");  // a wrong number first
  EXPECT_EQ(step(app.login_phone(" " + phone + " ")), "");
  EXPECT_EQ(step(app.login_code("12345")), "");
  ASSERT_EQ(app.telegram_status(), "online");

  TempDir out;
  const Unpacked bundle = unpack(app.support_bundle(), out);
  ASSERT_TRUE(bundle.files.count("reader.log"));
  EXPECT_NE(bundle.files.at("reader.log").find("telegram: online"), std::string::npos);
  for (const auto& [name, bytes] : bundle.files)
    for (const std::string& number : {std::string("4915112345678"), std::string("4915199999999")})
      EXPECT_EQ(bytes.find(number), std::string::npos) << number << " in " << name;
  app.stop_telegram();
}

TEST(JournalTail, LastLinesJoinedByLineFeeds) {
  struct Case {
    std::string bytes;
    std::size_t count;
    std::string tail;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 500, "a\nb\nc"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\r\nb\rc\n", 2, "b\nc"},
      {"a\n\nb\n", 5, "a\n\nb"},
      {"ok\xff\n", 5, "ok\xEF\xBF\xBD"},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(journal_tail(c.bytes, c.count), c.tail) << c.bytes;
}

TEST(MaskedSettings, OnlySetSecretsAreMasked) {
  Settings settings;
  settings.api_hash = "";
  settings.proxy = {{"host", "h"}, {"password", ""}, {"secret", "s"}};
  const json shown = masked_settings(settings);
  EXPECT_EQ(shown["api_hash"], "");
  EXPECT_EQ(shown["proxy"], json({{"host", "h"}, {"password", ""}, {"secret", "***"}}));
  EXPECT_EQ(settings.proxy["secret"], "s");
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"common_dir", "web_host", "web_port", "proxy", "channels",
                                            "open_hours", "dup_window", "api_id", "api_hash", "open_browser"}));
}

}  // namespace
}  // namespace ryx
