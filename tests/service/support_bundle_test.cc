#include "service/support_bundle.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>


#include "service/reader_setup.h"
#include "support/expert_status.h"
#include "support/unzip.h"
#include "util/files.h"
#include "util/log.h"

namespace ryx {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::ReaderSetup;
using test::TempDir;
using test::write_text;

// The archive as standard tools see it, every entry deflated.
test::Unpacked unpack(const std::string& zip, const TempDir& dir) {
  test::Unpacked result = test::unpack_zip(zip, dir);
  for (std::size_t i = 0; i < result.names.size(); ++i)
    EXPECT_EQ(result.methods[i], 8) << result.names[i] << " is not deflated";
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
  const test::Unpacked bundle = unpack(app.support_bundle(), out);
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
  const test::Unpacked bundle = unpack(app.support_bundle(), out);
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
  const test::Unpacked bundle = unpack(app.support_bundle(), out);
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
  const test::Unpacked bundle = unpack(app.support_bundle(), out);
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
