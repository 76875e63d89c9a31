// TdlibClient: the guard on its request path, and its reading of TDLib objects.

#include <spdlog/sinks/ostream_sink.h>

#include <elf.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tdlib_fixture.h"
#include "telegram/guard.h"
#include "telegram/tdjson_library.h"
#include "telegram/tdlib_client.h"
#include "util/log.h"

namespace ryx::test {
namespace {

using ReadOnly = ReaderFixture;

TEST_F(ReadOnly, WritesAreRefusedBeforeTheLibrary) {
  scenario(base_scenario());
  login_and_watch({});
  // The reader hands its client out through a more general type, and the cast reaches the request
  // call of TdlibClient itself. A null result means the fixture was given some other client, so
  // the test stops before the pointer is used.
  auto* client = dynamic_cast<TdlibClient*>(reader->client());
  ASSERT_NE(client, nullptr);

  std::ostringstream log_text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
  // The pattern leaves the bare message, without time or level. The stream gathers the lines of
  // all cases, which is why each case below searches it for its own request name.
  sink->set_pattern("%v");
  ryx::log::telegram().sinks().push_back(sink);
  // Logging in has already put requests on record, so the test compares counts instead of
  // expecting an empty record.
  const auto before = requests().size();

  struct Case {
    json request;
    // The name the guard reports. For a function in the table it is the Telegram request behind
    // it, so sendMessage is refused as SendMessageRequest; a function missing from the table is
    // refused under its own name.
    std::string refused;
  };
  const Case cases[] = {
      {{{"@type", "sendMessage"}, {"chat_id", 1}}, "SendMessageRequest"},
      {{{"@type", "viewMessages"}, {"chat_id", 1}, {"message_ids", {1048576}}, {"force_read", true}}, "ReadHistoryRequest"},
      {{{"@type", "joinChat"}, {"chat_id", 1}}, "JoinChannelRequest"},
      {{{"@type", "leaveChat"}, {"chat_id", 1}}, "LeaveChannelRequest"},
      {{{"@type", "terminateAllOtherSessions"}}, "ResetAuthorizationsRequest"},
      {{{"@type", "confirmQrCodeAuthentication"}, {"link", "tg://login?token=x"}}, "AcceptLoginTokenRequest"},
      {{{"@type", "setOption"}, {"name", "online"}, {"value", nullptr}}, "UpdateStatusRequest"},
      {{{"@type", "registerUser"}, {"first_name", "x"}}, "registerUser"},  // not in the table at all
  };
  for (const Case& c : cases) {
    // Stays empty when nothing is thrown, so a request that slips through fails the comparison
    // below and the loop still goes on to the next case.
    std::string error;
    try {
      run(client->request(c.request));
    } catch (const ReadOnlyViolation& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "read-only reader refused " + c.refused);
    EXPECT_NE(log_text.str().find("blocked write request " + c.refused), std::string::npos) << c.refused;
  }
  // The sink writes into log_text, a local of this test, while the logger outlives it. It must be
  // taken off before the test returns, and it is the last sink because it was the last one added.
  ryx::log::telegram().sinks().pop_back();
  // A refusal has to happen before the library sees the request: eight refused calls leave the
  // record as long as it was.
  EXPECT_EQ(requests().size(), before);

  // Allowed requests go on afterwards.
  EXPECT_EQ(run(client->request({{"@type", "getMe"}}))["first_name"], "Desk");
}

// The counterpart of the refusals above: the table lookup and the screening are called directly,
// with no client or loop. Each function must be in the table, and none of the requests listed for
// it may count as a write.
TEST(TdlibRequests, ReadingAndLoginPassTheGuard) {
  for (const char* function : {"getChatHistory", "getChats", "setAuthenticationPhoneNumber", "checkAuthenticationPassword",
                               "requestQrCodeAuthentication", "logOut", "openChat", "getOption", "close"}) {
    auto requests = tdlib_requests(function);
    // An unknown function gives no value, so this has to stop the test before the next line
    // dereferences the result.
    ASSERT_TRUE(requests.has_value()) << function;
    EXPECT_NO_THROW(screen_requests(*requests)) << function;
  }
  // No value means "not in the table", which differs from a function known to need no refusal.
  // That is why registerUser is refused in the test above although no request is listed for it.
  EXPECT_FALSE(tdlib_requests("registerUser").has_value());
}

// An explicit path or RYX_TDJSON gives a list of exactly one, with no fallback to an installed
// copy. Only when neither is given does the search list appear, and its order is part of what is
// checked.
TEST(TdjsonCandidates, ANamedFileIsTheOnlyOneElseBesideTheProgramThenNodeModules) {
  EXPECT_EQ(tdjson_candidates("/opt/x/libtdjson.so"), std::vector<std::filesystem::path>({"/opt/x/libtdjson.so"}));
  {
    test::ScopedEnv named("RYX_TDJSON", "/srv/td.so");
    EXPECT_EQ(tdjson_candidates(), std::vector<std::filesystem::path>({"/srv/td.so"}));
  }
  // A value set in the developer's own environment would be the only candidate, and the checks of
  // the search list below would fail.
  test::ScopedEnv unset("RYX_TDJSON", std::nullopt);
  const auto list = tdjson_candidates();
  // Stops the test before list[1] is read from a shorter list.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].filename(), "libtdjson.so");
  EXPECT_EQ(list[1].filename(), "libtdjson.so");
  EXPECT_NE(list[1].string().find("node_modules/@prebuilt-tdlib/linux-x64-glibc/"), std::string::npos);
}

TEST(TdjsonLibrary, ANamedPathThatIsNoFileIsAnErrorThatSaysSo) {
  test::TempDir dir;
  struct Case {
    std::filesystem::path named;
    std::string problem;
  };
  // The second path does exist but is a directory, so the two cases tell a missing file from
  // something that cannot be loaded as one.
  const Case cases[] = {
      {.named = dir / "nowhere" / "libtdjson.so", .problem = "which does not exist"},
      {.named = dir.path(), .problem = "which is not a file"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv named("RYX_TDJSON", c.named.string());
    std::string error;
    // No path is passed in, so the name comes from RYX_TDJSON, and the error must mention both the
    // variable and its value.
    EXPECT_EQ(TdjsonLibrary::load({}, error), nullptr);
    EXPECT_EQ(error, "RYX_TDJSON names " + c.named.string() + ", " + c.problem +
                         ": name the Telegram client library (libtdjson.so) there, or unset RYX_TDJSON.");
  }
}

TEST(ParseMessage, ContentKinds) {
  struct Case {
    const char* name;
    json message;
    // Server ids, as parse_message returns them. The TDLib objects carry them shifted left by 20
    // bits: id 3 goes in as 3145728 and must come out as 3.
    std::int64_t id, reply;
    bool has_reply;
    std::string text;
    bool media;
  };
  // This id is shifted by hand, since tdlib_message shifts only the message's own id: 7 << 20 is
  // 7340032, and the expected reply is 7.
  const json reply = {{"@type", "messageReplyToMessage"}, {"chat_id", -100}, {"message_id", 7 << 20}};
  // A story reply sets has_reply but has no message id to give, so reply stays 0: the flag cannot
  // be derived from the id. The pin notice holds a message_id in its content, which must not be
  // taken for a reply.
  const Case cases[] = {
      {"text", tdlib_message(-100, 3, 1, text_content("hello")), 3, 0, false, "hello", false},
      {"photo", tdlib_message(-100, 4, 1, photo_content("")), 4, 0, false, "", true},
      {"caption", tdlib_message(-100, 5, 1, photo_content("TP hit"), reply), 5, 7, true, "TP hit", true},
      {"story reply", tdlib_message(-100, 6, 1, text_content("x"), {{"@type", "messageReplyToStory"}}), 6, 0, true, "x",
       false},
      {"service", tdlib_message(-100, 8, 1, {{"@type", "messagePinMessage"}, {"message_id", 1}}), 8, 0, false, "", false},
  };
  for (const Case& c : cases) {
    const Message m = parse_message(c.message);
    EXPECT_EQ(m.id, c.id) << c.name;
    EXPECT_EQ(m.reply_to, c.reply) << c.name;
    EXPECT_EQ(m.has_reply, c.has_reply) << c.name;
    EXPECT_EQ(m.text, c.text) << c.name;
    EXPECT_EQ(m.has_media, c.media) << c.name;
  }
}

TEST(TdlibProxy, FromTheProxySetting) {
  struct Case {
    json setting;
    std::string expected;  // the TDLib proxy object, "null" for a direct connection
  };
  // A missing or empty host means a direct connection, even when a port is set. Without a type the
  // proxy is SOCKS5, and a port given as the text "1080" comes out as the number 1080.
  const Case cases[] = {
      {json::object(), "null"},
      {{{"host", ""}, {"port", 1080}}, "null"},
      {{{"host", "h"}, {"port", "1080"}},
       R"({"@type":"proxy","server":"h","port":1080,"type":{"@type":"proxyTypeSocks5","username":"","password":""}})"},
      {{{"type", "MTProxy"}, {"host", "h"}, {"port", 443}, {"secret", "ab"}},
       R"({"@type":"proxy","server":"h","port":443,"type":{"@type":"proxyTypeMtproto","secret":"ab"}})"},
      {{{"type", "HTTP"}, {"host", "h"}, {"port", 8080}, {"user", "u"}, {"password", "p"}},
       R"({"@type":"proxy","server":"h","port":8080,"type":{"@type":"proxyTypeHttp","username":"u","password":"p","http_only":false}})"},
  };
  // Comparing the dumped text makes the order of the members count as well as their values.
  for (const Case& c : cases) EXPECT_EQ(tdlib_proxy(build_proxy(c.setting)).dump(), c.expected) << c.setting.dump();
  for (const char* type : {"socks4", "carrier-pigeon"})
    EXPECT_THROW((void)tdlib_proxy(build_proxy({{"type", type}, {"host", "h"}, {"port", 1080}})), std::runtime_error);
}

// The test double is loaded and unloaded by many tests under the sanitizers.
// A loaded library's thread-local block is allocated on first use, and the
// leak checker's scan at exit can misread such a block and crash, depending
// on where the process's memory happens to lie: the double keeps none.
TEST(FakeLibrary, HasNoThreadLocalStorage) {
  // Reads the file's ELF program headers directly; a thread-local block would show up there as a
  // PT_TLS segment.
  std::ifstream in(FAKE_TDJSON, std::ios::binary);
  Elf64_Ehdr header{};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header));
  // The literal is split because a hex escape takes every hex digit after it, and the E of "ELF"
  // is one.
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(header.e_ident), 4), "\x7f" "ELF");
  // The loop reads the headers back to back into Elf64_Phdr, which works only if the file's
  // entries have that very size.
  ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
  // With no entries the loop would check nothing and the test would pass.
  ASSERT_GT(header.e_phnum, 0);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&segment), sizeof segment));
    EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_TLS)) << "segment " << i << " of " << FAKE_TDJSON;
  }
}

}  // namespace
}  // namespace ryx::test
