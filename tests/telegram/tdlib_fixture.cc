/*
 * Sets up a reader over the test double and drives it by hand on the test's own thread. Tests and
 * double talk through two files in the temporary folder: the scenario goes in by one, and the
 * requests received come back by the other as one JSON record a line. Coroutines advance only
 * while a helper runs the io_context, in slices of 5 ms. TearDown closes the reader first and then
 * checks each recorded request against a fixed list of names. The functions at the end build
 * TDLib-shaped messages and scenarios.
 */
#include "tdlib_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <set>

#include "telegram/tdlib_client.h"
#include "util/lines.h"

namespace ryx::test {

ReaderFixture::ReaderFixture() {
  setenv("RYX_NO_KEYRING", "1", 1);
  unsetenv("RYX_API_ID");
  unsetenv("RYX_API_HASH");
  // Both paths are set, and a first scenario file is written, before make_reader creates anything
  // that could use the double.
  setenv("RYX_FAKE_TDJSON_SCENARIO", (dir / "scenario.json").c_str(), 1);
  setenv("RYX_FAKE_TDJSON_RECORD", (dir / "requests.jsonl").c_str(), 1);
  scenario(json::object());
  make_reader();
}

ReaderFixture::~ReaderFixture() {
  // The reader was built on a reference to the store, so it has to go first.
  reader.reset();
  store.reset();
  unsetenv("RYX_FAKE_TDJSON_SCENARIO");
  unsetenv("RYX_FAKE_TDJSON_RECORD");
}

void ReaderFixture::TearDown() {
  // The functions a read-only reader may hand to the library at all.
  static const std::set<std::string> READ_ONLY = {
      "getOption", "setTdlibParameters", "getProxies", "removeProxy", "addProxy",
      "setAuthenticationPhoneNumber", "checkAuthenticationCode", "checkAuthenticationPassword",
      "requestQrCodeAuthentication", "getMe", "logOut", "destroy", "close", "getChats", "getChat",
      "getSupergroup", "getBasicGroup", "getUser", "getChatHistory", "getChatMessageByDate", "getMessage",
      "openChat", "closeChat"};
  reader.reset();  // closes the client: "close" is recorded too
  // A request without "@type" is listed as an empty name, which is not in the set and so fails
  // here too.
  for (const std::string& type : request_types()) EXPECT_TRUE(READ_ONLY.count(type)) << type << " reached the library";
}

void ReaderFixture::scenario(const json& s) { write_text(dir / "scenario.json", s.dump()); }

TelegramReader& ReaderFixture::make_reader() {
  // The old reader refers to the old store and must be gone before the next line replaces it. The
  // home folder stays, so the new store opens on what the last one saved; statuses and records
  // also carry on, unless the test clears them.
  reader.reset();
  store = std::make_unique<Store>(dir / "home");
  store->settings.api_id = 12345;
  store->settings.api_hash = "0123456789abcdef";
  ReaderOptions options;
  options.clients = std::make_shared<TdlibClientFactory>(FAKE_TDJSON);
  // The timeout is copied here: a test that changes connect_timeout has to call make_reader again
  // for it to count.
  options.connect_timeout = connect_timeout;
  options.clock = clock;
  reader = std::make_unique<TelegramReader>(*store, [this](const std::string& s) { statuses.push_back(s); }, options);
  // The parameters are taken by value so that the coroutine's frame owns them. The co_return is
  // what makes this lambda a coroutine at all.
  reader->set_handler([this](std::string op, json record) -> asio::awaitable<void> {
    records.emplace_back(op, record);
    co_return;
  });
  return *reader;
}

void ReaderFixture::run(asio::awaitable<void> a) {
  // The template keeps its result in a std::optional<T>, which cannot hold void, so the awaitable
  // is wrapped in one that returns 0. It is passed as a parameter, not captured, because
  // parameters live in the coroutine's frame while captures would die with the temporary lambda.
  run([](asio::awaitable<void> inner) -> asio::awaitable<int> {
    co_await std::move(inner);
    co_return 0;
  }(std::move(a)));
}

bool ReaderFixture::run_until(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred() && std::chrono::steady_clock::now() < deadline) {
    // An io_context that has run out of work stays stopped, and run_for would return at once
    // without this restart.
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return pred();
}

void ReaderFixture::settle(int ms) {
  // The whole time passes even when the loop has nothing to do, so this suits checks that
  // something does not happen; run_until is quicker for waiting on something that does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
}

void ReaderFixture::control(const json& command) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the command reaches the
  // copy the client is using and never starts a second one. The handle adds a reference, which
  // dlclose gives back.
  void* handle = dlopen(FAKE_TDJSON, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << "the test double is not loaded";
  auto fn = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "fake_tdjson_control"));
  ASSERT_NE(fn, nullptr);
  fn(command.dump().c_str());
  dlclose(handle);
}

std::vector<json> ReaderFixture::requests() const {
  std::vector<json> out;
  // Kept in a named local because the loop goes over the lines as views.
  const std::string text = read_text(dir / "requests.jsonl");
  for (std::string_view line : split_lines(text))
    if (auto parsed = parse_json(line)) out.push_back((*parsed)["request"]);
  return out;
}

std::vector<std::string> ReaderFixture::request_types() const {
  std::vector<std::string> out;
  for (const json& r : requests()) out.push_back(r.value("@type", ""));
  return out;
}

void ReaderFixture::login_and_watch(const std::map<std::int64_t, std::string>& channels) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. The phone number and
  // code are those of base_scenario, which the test has to write first.
  ASSERT_TRUE(run(reader->connect())) << reader->last_error();
  run(reader->phone_start("+4915112345678"));
  run(reader->phone_code("12345"));
  ASSERT_EQ(reader->status(), "online");
  reader->set_watch(channels);
}

json tdlib_message(std::int64_t chat, std::int64_t server_id, std::int64_t date, const json& content,
                   const json& reply_to, std::int64_t edit_date) {
  // TDLib's ids for server messages are the server's id shifted by 20 bits, so 3 becomes 3145728.
  // reply_to goes in as it is, so its message_id must already be shifted.
  return {{"@type", "message"}, {"id", server_id << 20}, {"chat_id", chat}, {"date", date},
          {"edit_date", edit_date}, {"reply_to", reply_to}, {"content", content}};
}

json text_content(const std::string& text) {
  return {{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", text}, {"entities", json::array()}}}};
}

json photo_content(const std::string& caption) {
  return {{"@type", "messagePhoto"},
          {"photo", {{"@type", "photo"}}},
          {"caption", {{"@type", "formattedText"}, {"text", caption}, {"entities", json::array()}}}};
}

json base_scenario(const std::string& password) {
  json account = {{"phone", "+4915112345678"}, {"code", "12345"}, {"first_name", "Desk"}, {"username", "fx_desk"}};
  if (!password.empty()) account["password"] = password;
  return {{"account", account}};
}

}  // namespace ryx::test
