// The Store's session file and the secret values of settings.json, with the
// key in session.key (RYX_NO_KEYRING); the credential store itself is
// exercised in secret_service_test.cc.

#include <gtest/gtest.h>

#include "storage/fernet.h"
#include "storage/store.h"
#include "storage/vault.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace ryx {
namespace {

// Reads the file itself and not a Store, so a test sees the secret values as they lie on disk,
// still encrypted, and not the plain ones in memory.
json file_json(const fs::path& path) { return json::parse(test::read_text(path)); }

// gtest builds the fixture anew for each test, and the variable is set before a test body makes
// its first Store. So the key goes to session.key in a fresh folder, not to a credential store of
// the machine.
class SessionStoreTest : public ::testing::Test {
 protected:
  test::ScopedEnv no_keyring_{"RYX_NO_KEYRING", "1"};
  test::TempDir dir_;
};

TEST_F(SessionStoreTest, SessionIsStoredEncryptedUnderAKeyFile) {
  Store store(dir_.path());
  EXPECT_EQ(store.session_path(), dir_ / "session.dat");
  EXPECT_EQ(&store.vault(), &store.vault());
  EXPECT_EQ(store.load_session(), "") << "no file";

  store.save_session("1BVtsOK8Bu0 session text");
  const std::string stored = test::read_text(dir_ / "session.dat");
  EXPECT_TRUE(stored.starts_with("ryxenc1:"));
  EXPECT_EQ(stored.find("session text"), std::string::npos);
  // The 24 byte text is padded to 32 bytes and a Fernet token adds 57 more. 89 bytes are one short
  // of a multiple of 3, so the base64 text ends in one '='; a line end would stand after it.
  EXPECT_EQ(stored.back(), '=') << "no line end";
  EXPECT_EQ(test::file_mode(dir_ / "session.dat"), 0600u);
  EXPECT_EQ(test::file_mode(dir_ / "session.key"), 0600u);
  // 32 key bytes make 44 base64 characters, so the size also rules out a line end in the file.
  EXPECT_EQ(test::read_text(dir_ / "session.key").size(), 44u);
  EXPECT_FALSE(fs::exists(dir_ / "session.tmp"));
  EXPECT_EQ(store.vault().where(), "key file (user-only)");

  // A second Store on the same folder stands for a restart: it has no key in memory and must take
  // it from session.key.
  Store restarted(dir_.path());
  EXPECT_EQ(restarted.load_session(), "1BVtsOK8Bu0 session text");
}

// An empty session is written as an empty file and not as an encrypted empty text, so saving it
// needs no key and must not make one.
TEST_F(SessionStoreTest, EmptySessionMakesNoKey) {
  Store store(dir_.path());
  store.save_session("");
  EXPECT_TRUE(fs::exists(dir_ / "session.dat"));
  EXPECT_EQ(test::read_text(dir_ / "session.dat"), "");
  EXPECT_FALSE(fs::exists(dir_ / "session.key"));
  EXPECT_EQ(store.load_session(), "");
}

TEST_F(SessionStoreTest, SessionFileContents) {
  struct Case {
    std::string label;
    std::string content;
    std::string session;
  };
  // Text without the prefix is taken as a plain session, with the blanks at its end cut off. For
  // the third case the key is thrown away at once, so the folder has none that fits. What cannot
  // be decrypted gives an empty session and no exception.
  const Case cases[] = {
      {"plain session text", "plain-session\n", "plain-session"},
      {"only blanks", " \r\n", ""},
      {"vault text without a key", "ryxenc1:" + fernet_encrypt(fernet_generate_key(), "s"), ""},
      {"damaged vault text", "ryxenc1:gAAAA", ""},
  };
  for (const Case& c : cases) {
    // A folder of its own for each case, so no session.dat or session.key is left over from the
    // case before.
    test::TempDir dir;
    test::write_text(dir / "session.dat", c.content);
    Store store(dir.path());
    EXPECT_EQ(store.load_session(), c.session) << c.label;
    EXPECT_TRUE(fs::exists(dir / "session.dat")) << c.label << ": a failed decryption keeps the file";
  }
}

TEST_F(SessionStoreTest, SecretSettingsAreEncryptedOnlyInTheFile) {
  Store store(dir_.path());
  store.settings.api_id = 12345;
  store.settings.api_hash = "0123456789abcdef0123456789abcdef";
  store.settings.proxy = {{"type", "socks5"}, {"host", "127.0.0.1"}, {"port", 1080}, {"user", "me"},
                          {"password", "pw-Grüße"}, {"secret", ""}};
  store.save_settings();

  const std::string text = test::read_text(dir_ / "settings.json");
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
  // The search text stops before the "ü", so it would be found whether the JSON holds that letter
  // as UTF-8 bytes or as an escape.
  EXPECT_EQ(text.find("pw-Gr"), std::string::npos);
  const json saved = file_json(dir_ / "settings.json");
  EXPECT_TRUE(saved["api_hash"].get<std::string>().starts_with("ryxenc1:"));
  EXPECT_TRUE(saved["proxy"]["password"].get<std::string>().starts_with("ryxenc1:"));
  EXPECT_EQ(saved["proxy"]["secret"], "") << "empty values are written as they are";
  EXPECT_EQ(saved["proxy"]["user"], "me");
  EXPECT_EQ(saved["api_id"], 12345);
  EXPECT_EQ(store.settings.api_hash, "0123456789abcdef0123456789abcdef") << "memory keeps plain values";

  Store restarted(dir_.path());
  EXPECT_EQ(restarted.settings.api_hash, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(restarted.settings.proxy["password"], "pw-Grüße");
  EXPECT_EQ(restarted.settings.proxy["secret"], "");
}

// One secret that can't be read must not spoil the rest: the password becomes empty, while the
// other values load as usual.
TEST_F(SessionStoreTest, PlainAndUnreadableSecretSettings) {
  test::write_text(dir_ / "settings.json",
                   R"({"api_id": 7, "api_hash": "plainhash", "proxy": {"host": "h", "port": 1,)"
                   R"( "password": "ryxenc1:gAAAAbroken", "secret": 5}})");
  Store store(dir_.path());
  EXPECT_EQ(store.settings.api_hash, "plainhash");
  EXPECT_EQ(store.settings.proxy["password"], "") << "cannot be decrypted";
  EXPECT_EQ(store.settings.proxy["secret"], 5) << "not a text: as it stands";
  EXPECT_EQ(store.settings.proxy["host"], "h");
  EXPECT_EQ(store.settings.api_id, 7);

  // A hash that stood in the file as plain text is encrypted by the first save after loading it.
  store.save_settings();
  const json saved = file_json(dir_ / "settings.json");
  EXPECT_TRUE(saved["api_hash"].get<std::string>().starts_with("ryxenc1:"));
  EXPECT_EQ(saved["proxy"]["secret"], 5);
}

// Deleting the session also retires its key. The secret settings were encrypted under that key, so
// they are written again under a new one, or the next start could not read them.
TEST_F(SessionStoreTest, DeleteSessionReEncryptsSecretSettingsUnderANewKey) {
  Store store(dir_.path());
  store.settings.api_hash = "hash-value";
  store.save_settings();
  store.save_session("session");
  const std::string old_key = test::read_text(dir_ / "session.key");
  const std::string old_text = file_json(dir_ / "settings.json")["api_hash"];

  store.delete_session();
  EXPECT_FALSE(fs::exists(dir_ / "session.dat"));
  EXPECT_EQ(store.load_session(), "");
  EXPECT_EQ(store.settings.api_hash, "hash-value");
  const std::string new_key = test::read_text(dir_ / "session.key");
  EXPECT_TRUE(fernet_valid_key(new_key));
  EXPECT_NE(new_key, old_key);
  const std::string new_text = file_json(dir_ / "settings.json")["api_hash"];
  EXPECT_NE(new_text, old_text);
  // substr(8) cuts off "ryxenc1:", which has eight characters. Decrypting with the key as read
  // from the file shows that session.key and settings.json belong together after the change.
  EXPECT_EQ(fernet_decrypt(new_key, std::string_view(new_text).substr(8)), "hash-value");
  EXPECT_EQ(Store(dir_.path()).settings.api_hash, "hash-value");
}

// With no secret value to encrypt again, deleting makes no new key and does not write a
// settings.json that was not there before.
TEST_F(SessionStoreTest, DeleteSessionWithoutSecretSettingsLeavesNoKey) {
  Store store(dir_.path());
  store.save_session("session");
  store.delete_session();
  EXPECT_FALSE(fs::exists(dir_ / "session.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "session.key"));
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
  store.delete_session();  // nothing left: no failure
}

// Every file of the reader folder (the log included) and the console, after a
// session and all three secret settings went through save, load and delete.
TEST_F(SessionStoreTest, NoSecretIsWrittenInTheClear) {
  const std::string secrets[] = {"SESSION-7f3a", "HASH-91bc", "PASSWORD-44d2", "MTSECRET-0e5f"};
  // Capturing starts before the log is set up, so whatever logging prints from its first line on
  // is searched too.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  log::configure_log(dir_.path(), true);
  {
    Store store(dir_.path());
    store.save_session(secrets[0]);
    store.settings.api_hash = secrets[1];
    store.settings.proxy = {{"host", "p"}, {"port", 1080}, {"password", secrets[2]}, {"secret", secrets[3]}};
    store.save_settings();
  }
  {
    Store store(dir_.path());
    // These two are fatal checks: if the secrets were not really stored and loaded, not finding
    // them below would prove nothing.
    ASSERT_EQ(store.load_session(), secrets[0]);
    ASSERT_EQ(store.settings.proxy["secret"], secrets[3]);
    store.delete_session();
    // Saved once more after the delete, so the folder searched below holds a session file as well
    // as the settings.
    store.save_session(secrets[0]);
  }
  // This ends both captures before the checks below, whose failure messages print the secret
  // themselves.
  const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string content = test::read_text(entry.path());
    for (const std::string& secret : secrets) {
      EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
  }
  for (const std::string& secret : secrets) EXPECT_EQ(console.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace ryx
