// Connection and login of TelegramReader over the libtdjson test double.

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "tdlib_fixture.h"
#include "telegram/tdlib_client.h"
#include "util/log.h"

namespace ryx::test {
namespace {

using Login = ReaderFixture;

// Turns a thrown error into its text so that a test can compare it in one line. When nothing is
// thrown it returns a marker, so the comparison fails with a readable message.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// With no file at the path the reader is unavailable even before it tries to connect. A later
// login attempt must repeat the stored error, not report some other failure.
TEST_F(Login, MissingLibraryIsAnError) {
  ReaderOptions options;
  options.clients = std::make_shared<TdlibClientFactory>(dir / "nowhere" / "libtdjson.so");
  TelegramReader lonely(*store, {}, options);
  EXPECT_FALSE(lonely.available());
  EXPECT_FALSE(run(lonely.connect()));
  EXPECT_EQ(lonely.status(), "error");
  EXPECT_NE(lonely.last_error().find("not installed"), std::string::npos) << lonely.last_error();
  EXPECT_EQ(error_of([&] { run(lonely.qr_start()); }), lonely.last_error());
}

// The library maps tens of megabytes, which a reader that waits for its key
// must not carry; a file that turns out not to load is an error then.
TEST_F(Login, TheLibraryIsLoadedOnlyOnceAKeyExists) {
  const std::filesystem::path library = dir / "lib" / "libtdjson.so";
  std::filesystem::create_directories(library.parent_path());
  std::filesystem::copy_file(FAKE_TDJSON, library);  // a copy of its own, loaded by no other test
  // RTLD_NOLOAD yields a handle only if the library is already mapped and never maps it, so asking
  // does not change the answer. A successful dlopen still raises the reference count, which
  // dlclose gives back.
  const auto loaded = [&] {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  };
  scenario(base_scenario());
  ReaderOptions options;
  options.clients = std::make_shared<TdlibClientFactory>(library);
  TelegramReader waiting(*store, {}, options);
  // The key is changed after the reader is built, here and again below, so connect has to read the
  // settings afresh each time.
  store->settings.api_id = 0;
  // Availability rests on the file being there; nothing has been loaded at this point.
  EXPECT_TRUE(waiting.available());
  EXPECT_FALSE(run(waiting.connect()));
  EXPECT_EQ(waiting.status(), "no_api_key");
  EXPECT_FALSE(loaded());

  store->settings.api_id = 12345;
  EXPECT_TRUE(run(waiting.connect()));
  EXPECT_EQ(waiting.status(), "need_login");
  EXPECT_TRUE(loaded());

  // A plain text file passes the check for presence and fails only when it is loaded. That is why
  // the reader is available before connect and no longer available after it.
  write_text(dir / "broken" / "libtdjson.so", "not a library");
  options.clients = std::make_shared<TdlibClientFactory>(dir / "broken" / "libtdjson.so");
  TelegramReader broken(*store, {}, options);
  EXPECT_TRUE(broken.available());
  EXPECT_FALSE(run(broken.connect()));
  EXPECT_EQ(broken.status(), "error");
  EXPECT_TRUE(broken.last_error().starts_with("cannot load ")) << broken.last_error();
  EXPECT_FALSE(broken.available());
}

// Login calls made too early must tell the user what to do next. Without a client the advice is to
// wait; once connect has found no API key, the advice is to enter one.
TEST_F(Login, GuardTextsBeforeAConnection) {
  EXPECT_EQ(error_of([&] { run(reader->phone_start("+1")); }),
            "Not connected to Telegram yet - wait a few seconds and try again.");
  store->settings.api_id = 0;
  EXPECT_FALSE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "no_api_key");
  EXPECT_EQ(reader->last_error(), "Telegram API key needed: follow Step 1 on the Login page (about 3 minutes).");
  EXPECT_EQ(error_of([&] { run(reader->qr_start()); }),
            "Your Telegram API key is needed first - follow Step 1 on the Login page.");
}

TEST_F(Login, NoNetworkIsOfflineAndTheTextStays) {
  json s = base_scenario();
  s["network"] = false;
  scenario(s);
  // Keeps the wait for the unreachable network short. It is set before make_reader so that the new
  // reader is built with it.
  connect_timeout = 0.3;
  make_reader();
  EXPECT_FALSE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "offline");
  ASSERT_TRUE(reader->last_error().starts_with("cannot reach Telegram: ")) << reader->last_error();
  // A copy, because it is compared again after the second connect.
  const std::string offline_text = reader->last_error();
  // The reason stored by the failed connect is placed in brackets inside the advice, so the user
  // sees both.
  EXPECT_EQ(error_of([&] { run(reader->phone_start("+4915112345678")); }),
            "Not connected to Telegram yet (" + offline_text +
                "). Check the internet connection or the proxy in Settings, then try again.");

  scenario(base_scenario());
  EXPECT_TRUE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "need_login");
  // A successful connect does not clear the earlier text. Callers must therefore judge the state
  // by status, not by whether last_error is empty.
  EXPECT_EQ(reader->last_error(), offline_text);
}

TEST_F(Login, Socks4ProxyIsRefusedWithAClearText) {
  scenario(base_scenario());
  // The scenario itself has a working network, so the offline status can only come from the proxy
  // type. The text must name the type to use instead.
  store->settings.proxy = {{"type", "SOCKS4"}, {"host", "127.0.0.1"}, {"port", 1080}};
  EXPECT_FALSE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "offline");
  EXPECT_NE(reader->last_error().find("SOCKS5"), std::string::npos) << reader->last_error();
}

TEST_F(Login, ProxySettingReachesTheLibrary) {
  scenario(base_scenario());
  // The port is text here, while the library must receive the number 1080.
  store->settings.proxy = {{"type", "socks5"}, {"host", "127.0.0.1"}, {"port", "1080"}, {"user", "u"}, {"password", "p"}};
  ASSERT_TRUE(run(reader->connect()));
  json added;
  for (const json& r : requests())
    if (r["@type"] == "addProxy") added = r;
  // If no addProxy request was sent, the value is still null and the test stops here instead of
  // indexing into it.
  ASSERT_TRUE(added.is_object());
  EXPECT_EQ(added["enable"], true);
  EXPECT_EQ(added["proxy"]["server"], "127.0.0.1");
  EXPECT_EQ(added["proxy"]["port"], 1080);
  EXPECT_EQ(added["proxy"]["type"]["username"], "u");
}

TEST_F(Login, PhoneCodeLoginThenRestartAndLogout) {
  scenario(base_scenario());
  ASSERT_TRUE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "need_login");
  // Blanks and line ends around a pasted phone number must not break the login; the code below is
  // padded for the same reason.
  run(reader->phone_start("  +4915112345678 \n"));
  EXPECT_EQ(reader->status(), "code_wait");

  // A wrong code leaves the login where it was, so the user can enter another one without asking
  // for a new code.
  EXPECT_EQ(error_of([&] { run(reader->phone_code("99999")); }), "PHONE_CODE_INVALID");
  EXPECT_EQ(reader->status(), "code_wait");

  run(reader->phone_code(" 12345 "));
  EXPECT_EQ(reader->status(), "online");
  EXPECT_EQ(reader->me(), "Desk (@fx_desk)");
  // The login has stored the session by itself. The restart below depends on it, since the new
  // reader knows nothing but the store.
  EXPECT_FALSE(store->load_session().empty());

  // A restart with the stored session goes straight to online.
  make_reader();
  ASSERT_TRUE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "online");
  EXPECT_EQ(reader->me(), "Desk (@fx_desk)");

  // Logging out has to reach both sides: the library is told to end the session, and the session
  // file and the library's own directory are removed. If either remained, a later start could pick
  // up the old account.
  run(reader->logout());
  EXPECT_EQ(reader->status(), "need_login");
  EXPECT_EQ(reader->me(), "");
  EXPECT_EQ(store->load_session(), "");
  EXPECT_FALSE(std::filesystem::exists(store->session_path()));
  EXPECT_FALSE(std::filesystem::exists(store->root() / "tdlib"));
  auto types = request_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "logOut"), types.end());

  make_reader();
  ASSERT_TRUE(run(reader->connect()));
  EXPECT_EQ(reader->status(), "need_login");
}

// No connect has happened here, so there is no client to send a logout through. The local session
// must still go.
TEST_F(Login, LogoutWithoutClientDeletesTheSession) {
  store->save_session("some key");
  ASSERT_TRUE(std::filesystem::exists(store->session_path()));
  run(reader->logout());
  EXPECT_EQ(reader->status(), "need_login");
  EXPECT_FALSE(std::filesystem::exists(store->session_path()));
}

TEST_F(Login, LostOrWrongSessionKeyGivesAFreshLogin) {
  scenario(base_scenario());
  // No key at all, and a well-formed key that does not open the database.
  for (const std::string key : {"", "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE="}) {
    // The first reader logs in so that a database exists under the right key. The key is replaced
    // only afterwards, and the second reader then meets a database it cannot open. Connect must
    // still succeed and ask for a login, not end in an error.
    make_reader();
    login_and_watch({});
    store->save_session(key);
    make_reader();
    ASSERT_TRUE(run(reader->connect())) << reader->last_error();
    EXPECT_EQ(reader->status(), "need_login") << key;
  }
}

// A QR start leaves a wait running in the background. If it survived the switch to the phone
// login, it could put the status back or renew the QR code in the middle of the code entry.
TEST_F(Login, PhoneLoginAfterAQrStartIsNotUndoneByTheQrWait) {
  scenario(base_scenario());
  ASSERT_TRUE(run(reader->connect()));
  run(reader->qr_start());
  run(reader->phone_start("+4915112345678"));
  // Gives a leftover QR wait the time to do its damage before the status is checked.
  settle(100);
  EXPECT_EQ(reader->status(), "code_wait");
  run(reader->phone_code("12345"));
  EXPECT_EQ(reader->status(), "online");
}

// An account with a password needs a second step after the code. A wrong password keeps the reader
// in that step, and the separate flag has to agree with the status throughout.
TEST_F(Login, CodeThenPassword) {
  scenario(base_scenario("hunter2"));
  ASSERT_TRUE(run(reader->connect()));
  run(reader->phone_start("+4915112345678"));
  run(reader->phone_code("12345"));
  EXPECT_EQ(reader->status(), "need_password");
  EXPECT_TRUE(reader->need_password());

  EXPECT_EQ(error_of([&] { run(reader->password("wrong")); }), "PASSWORD_HASH_INVALID");
  EXPECT_EQ(reader->status(), "need_password");
  EXPECT_TRUE(reader->need_password());

  run(reader->password("hunter2"));
  EXPECT_EQ(reader->status(), "online");
  EXPECT_FALSE(reader->need_password());
}

TEST_F(Login, QrRenewsAfter25SecondsAndANewStartCancelsTheOld) {
  scenario(base_scenario());
  ASSERT_TRUE(run(reader->connect()));
  const std::string first = run(reader->qr_start());
  EXPECT_EQ(first, "tg://login?token=fake1");
  EXPECT_EQ(reader->status(), "qr_wait");
  EXPECT_EQ(reader->qr_url(), first);

  // The clock is driven by the test, so it may advance only once the wait is asleep on it.
  // Otherwise the 25 seconds would be counted from the later time and the renewal would not come.
  ASSERT_TRUE(run_until([&] { return clock->sleeping() == 1; }));
  // One second short of the renewal; the following step of 1 completes the 25.
  clock->advance(24);
  settle(50);
  EXPECT_EQ(reader->qr_url(), first);
  clock->advance(1);
  ASSERT_TRUE(run_until([&] { return reader->qr_url() == "tg://login?token=fake2"; })) << reader->qr_url();
  EXPECT_EQ(reader->status(), "qr_wait");

  ASSERT_TRUE(run_until([&] { return clock->sleeping() == 1; }));
  // The number in the token counts the requests: the first start gave 1, the renewal 2, and this
  // start gives 3.
  const std::string second = run(reader->qr_start());
  EXPECT_EQ(second, "tg://login?token=fake3");
  // The older wait is gone; only the newer one sleeps.
  ASSERT_TRUE(run_until([&] { return clock->sleeping() == 1; }));
  settle(50);
  EXPECT_EQ(clock->sleeping(), 1u);
  // Were the older wait still alive, it would renew here as well and the request count below would
  // be more than 4, which is two starts plus two renewals.
  clock->advance(25);
  ASSERT_TRUE(run_until([&] { return reader->qr_url() == "tg://login?token=fake4"; })) << reader->qr_url();
  settle(100);
  // Only the newer wait renewed: one request per start and one per renewal.
  auto types = request_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "requestQrCodeAuthentication"), 4);

  control({{"scan", "tg://login?token=fake4"}});
  ASSERT_TRUE(run_until([&] { return reader->status() == "online"; })) << reader->status();
  EXPECT_EQ(reader->me(), "Desk (@fx_desk)");
  EXPECT_FALSE(store->load_session().empty());
}

TEST_F(Login, ANewConnectionEndsTheQrLoginOfTheOldClient) {
  scenario(base_scenario());
  ASSERT_TRUE(run(reader->connect()));
  run(reader->qr_start());
  // The old wait must be asleep before the second connect, or the test would not show that connect
  // ends it.
  ASSERT_TRUE(run_until([&] { return clock->sleeping() == 1; }));
  ASSERT_TRUE(run(reader->connect()));
  clock->advance(25);  // the old wait would renew on a closed client now
  settle(100);
  EXPECT_EQ(reader->status(), "need_login");
  EXPECT_EQ(reader->qr_url(), "");
  // Ending the old login is no failure, so it must not leave an error text behind.
  EXPECT_EQ(reader->last_error(), "");
  // The old client was let go and closed, its QR login with it.
  auto types = request_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "close"), 1);
}

// A scan alone does not finish the login when the account has a password. The background wait has
// to notice this and ask for it, where it would otherwise report online.
TEST_F(Login, QrScanWithPasswordNeedsThePassword) {
  scenario(base_scenario("hunter2"));
  ASSERT_TRUE(run(reader->connect()));
  const std::string url = run(reader->qr_start());
  control({{"scan", url}});
  ASSERT_TRUE(run_until([&] { return reader->status() == "need_password"; })) << reader->status();
  EXPECT_TRUE(reader->need_password());
  run(reader->password("hunter2"));
  EXPECT_EQ(reader->status(), "online");
  EXPECT_FALSE(reader->need_password());
}

TEST_F(Login, DroppedConnectionKeepsOnlineUntilTheClientEnds) {
  scenario(base_scenario());
  login_and_watch({});
  bool ended = false;
  // run_forever is expected to finish only when the client does, so its completion handler serves
  // as the signal for that.
  asio::co_spawn(io, reader->run_forever(), [&](std::exception_ptr) { ended = true; });
  // The library reconnects by itself, so a passing loss of the connection must neither change the
  // status nor end the run.
  push({{"@type", "updateConnectionState"}, {"state", {{"@type", "connectionStateConnecting"}}}});
  settle(100);
  EXPECT_EQ(reader->status(), "online");
  EXPECT_FALSE(ended);
  // The session was ended from another device: the library closes the client.
  push({{"@type", "updateAuthorizationState"}, {"authorization_state", {{"@type", "authorizationStateClosed"}}}});
  EXPECT_TRUE(run_until([&] { return ended; }));
}

TEST_F(Login, LibraryLogGoesToTheTelegramLogFromWarningsUp) {
  scenario(base_scenario());
  ASSERT_TRUE(run(reader->connect()));
  std::ostringstream text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  // Logger name, level and text without a time, so that the whole output can be compared exactly.
  sink->set_pattern("%n %l %v");
  // The logger is shared beyond this test, and the sink writes to a local stream. It is therefore
  // taken off again before the stream goes away.
  ryx::log::library().sinks().push_back(sink);
  // Level 1 becomes an error, 2 a warning, and 3 is dropped. This text ends in a line break and
  // the next does not, yet each must give exactly one line.
  control({{"log", {{"level", 1}, {"text", "[ 1] broken\n"}}}});
  control({{"log", {{"level", 2}, {"text", "[ 2] proxy trouble"}}}});
  control({{"log", {{"level", 3}, {"text", "[ 3] chatter"}}}});
  ryx::log::library().sinks().pop_back();
  EXPECT_EQ(text.str(), "ryx.telegram error [ 1] broken\nryx.telegram warning [ 2] proxy trouble\n");
}

TEST_F(Login, AccountWithoutUserName) {
  json s = base_scenario();
  s["account"].erase("username");
  scenario(s);
  login_and_watch({});
  // Without a user name the bracketed part is left out altogether, with no empty "(@)" behind the
  // name.
  EXPECT_EQ(reader->me(), "Desk");
}

}  // namespace
}  // namespace ryx::test
