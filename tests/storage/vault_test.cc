/*
 * Tests where SessionVault keeps its key and which stored texts it can read back, with a map in
 * memory in place of the system's credential store. A vault is given a folder and a finder for the
 * store. Encrypting looks for a key and makes one if there is none, in the store if it is usable
 * and otherwise in session.key; decrypting only looks. A restart is played by making a second
 * vault over the same folder and the same fake store, since these two are all that outlives a
 * vault.
 */
#include "storage/vault.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>

#include "storage/fernet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

// A credential store in memory, shared by every vault that a test makes, so a
// "restart" sees what the previous process wrote.
struct FakeStore final : CredentialStore {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // When set, each call throws CredentialError, as a store would that is present but does not
  // answer.
  bool failing = false;
  // Counts the writes that succeed. An entry replaced by the same value leaves the map as it was,
  // so the map alone would not show such a write.
  int writes = 0;

  // A missing entry is nullopt and a store in trouble is an exception, so the vault can tell the
  // two apart.
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    if (failing) throw CredentialError("no answer");
    const auto it = entries.find({service, account});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    if (failing) throw CredentialError("no answer");
    ++writes;
    entries[{service, account}] = secret;
  }
  // Erasing an entry that is not there does nothing, which lets forget() run twice.
  void erase(const std::string& service, const std::string& account) override {
    if (failing) throw CredentialError("no answer");
    entries.erase({service, account});
  }
};

// The lambda holds its own reference to the store, and each vault made with it gets the same
// object, not a copy.
CredentialStoreFinder finder_of(const std::shared_ptr<FakeStore>& store) {
  return [store] { return store; };
}
// Stands for a system without a credential store: the finder works but returns a null pointer.
const CredentialStoreFinder NO_STORE = [] { return std::shared_ptr<CredentialStore>(); };

// Has to build the same text as the vault does. For the folder /tmp/x it is "session-key:/tmp/x",
// which keeps the keys of different folders apart.
std::string account_for(const fs::path& root) { return "session-key:" + root.string(); }

class VaultTest : public ::testing::Test {
 protected:
  // If the variable were set where the tests run, the vaults would pass over store_ and use the
  // key file, so it is taken away for each test.
  test::ScopedEnv no_keyring_{"RYX_NO_KEYRING", std::nullopt};
  test::TempDir dir_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
};

TEST_F(VaultTest, DecryptOfStoredTexts) {
  SessionVault vault(dir_.path(), finder_of(store_));
  const std::string other_key = fernet_generate_key();
  struct Case {
    std::string label;
    std::string stored;
    std::string plain;
  };
  // The order of the cases matters. Braced lists are evaluated from left to right, so the "round
  // trip" case makes the key that the last case reads with _key(false). Put before it, that case
  // would dereference an empty optional.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain value", "1234abcd", "1234abcd"},
      {"prefix only", "ryxenc1:", ""},
      {"not a token", "ryxenc1:%%%not-base64", ""},
      {"another key", "ryxenc1:" + fernet_encrypt(other_key, "secret"), ""},
      {"round trip", vault.encrypt("Grüße 🙂 session"), "Grüße 🙂 session"},
      {"bytes that are not UTF-8", "ryxenc1:" + fernet_encrypt(*vault._key(false), "\xff\xfe"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vault.decrypt(c.stored), c.plain) << c.label;
  EXPECT_TRUE(vault.encrypt("x").starts_with("ryxenc1:"));
}

TEST_F(VaultTest, KeyLivesInTheCredentialStoreWhenOneIsUsable) {
  SessionVault vault(dir_.path(), finder_of(store_));
  // No place is named until a key has been found or made.
  EXPECT_EQ(vault.where(), "");
  const std::string stored = vault.encrypt("session");
  EXPECT_EQ(vault.where(), "OS credential store");
  ASSERT_EQ(store_->entries.count({"RYX Reader", account_for(dir_.path())}), 1u);
  const std::string key = store_->entries[{"RYX Reader", account_for(dir_.path())}];
  // substr(8) drops the "ryxenc1:" prefix. The key from the entry opens the rest, so the entry
  // holds the key itself in its usual text form.
  EXPECT_EQ(fernet_decrypt(key, stored.substr(8)), "session");
  EXPECT_FALSE(fs::exists(dir_ / "session.key"));

  // A later process finds the same key.
  SessionVault again(dir_.path(), finder_of(store_));
  EXPECT_EQ(again.decrypt(stored), "session");
}

TEST_F(VaultTest, KeyFileWhenNoStoreIsUsable) {
  const std::shared_ptr<FakeStore> failing = std::make_shared<FakeStore>();
  failing->failing = true;
  // No store, a store whose calls throw and a finder that throws must all end in the same way: the
  // key goes to the file and encryption succeeds.
  const std::pair<std::string, CredentialStoreFinder> cases[] = {
      {"no store", NO_STORE},
      {"store that fails", finder_of(failing)},
      {"finder that throws", [] () -> std::shared_ptr<CredentialStore> { throw std::runtime_error("dbus"); }},
  };
  for (const auto& [label, finder] : cases) {
    test::TempDir dir;
    SessionVault vault(dir.path(), finder);
    const std::string stored = vault.encrypt("session");
    EXPECT_EQ(vault.where(), "key file (user-only)") << label;
    const std::string key = test::read_text(dir / "session.key");
    EXPECT_EQ(key.size(), 44u) << label;
    EXPECT_TRUE(fernet_valid_key(key)) << label;
    EXPECT_EQ(test::file_mode(dir / "session.key"), 0600u) << label;
    EXPECT_FALSE(fs::exists(dir / "session.tmp")) << label;
    EXPECT_EQ(SessionVault(dir.path(), NO_STORE).decrypt(stored), "session") << label;
  }
}

TEST_F(VaultTest, NoKeyringVariableWinsOverAUsableStore) {
  test::ScopedEnv off("RYX_NO_KEYRING", "1");
  SessionVault vault(dir_.path(), finder_of(store_));
  // The finder would return a working store here, so the null pointer comes from the variable
  // alone.
  EXPECT_EQ(vault._keyring(), nullptr);
  (void)vault.encrypt("session");
  EXPECT_EQ(vault.where(), "key file (user-only)");
  EXPECT_TRUE(store_->entries.empty());
  EXPECT_TRUE(fs::exists(dir_ / "session.key"));
}

// A new key could not open a text that already exists, so a failed decryption must leave neither
// an entry nor a key file behind.
TEST_F(VaultTest, DecryptMakesNoKey) {
  SessionVault vault(dir_.path(), finder_of(store_));
  EXPECT_EQ(vault._key(false), std::nullopt);
  EXPECT_EQ(vault.decrypt("ryxenc1:" + fernet_encrypt(fernet_generate_key(), "x")), "");
  EXPECT_EQ(vault.where(), "");
  EXPECT_TRUE(store_->entries.empty());
  EXPECT_FALSE(fs::exists(dir_ / "session.key"));
}

// A key file in use before a credential store became usable: the store takes
// over that key, so what was encrypted under it stays readable.
TEST_F(VaultTest, StoreThatBecomesUsableTakesOverTheKeyFile) {
  const std::string session = SessionVault(dir_.path(), NO_STORE).encrypt("session");
  const std::string file_key = test::read_text(dir_ / "session.key");

  SessionVault desktop(dir_.path(), finder_of(store_));
  EXPECT_EQ(desktop.decrypt(session), "session");
  // The key still comes from the file at this point. It moves into the store only with the next
  // encryption.
  EXPECT_EQ(desktop.where(), "key file (user-only)");
  EXPECT_EQ(store_->writes, 0) << "decryption writes nothing";

  const std::string api_hash = desktop.encrypt("hash");
  EXPECT_EQ(desktop.where(), "OS credential store");
  // The entry has to be the old key and not a new one, or the session encrypted before would be
  // lost.
  EXPECT_EQ((store_->entries[{"RYX Reader", account_for(dir_.path())}]), file_key);

  SessionVault restarted(dir_.path(), finder_of(store_));
  EXPECT_EQ(restarted.decrypt(session), "session");
  EXPECT_EQ(restarted.decrypt(api_hash), "hash");
  EXPECT_EQ(restarted.where(), "OS credential store");
}

// When both places hold a key, the entry is used and the file is not tried as a second choice, so
// a text encrypted under the file's key gives an empty result.
TEST_F(VaultTest, StoreEntryWinsOverTheKeyFile) {
  const std::string from_file = SessionVault(dir_.path(), NO_STORE).encrypt("old");
  const std::string store_key = fernet_generate_key();
  store_->entries[{"RYX Reader", account_for(dir_.path())}] = store_key;
  SessionVault vault(dir_.path(), finder_of(store_));
  EXPECT_EQ(vault._key(true), store_key);
  EXPECT_EQ(vault.decrypt(from_file), "");
}

TEST_F(VaultTest, DamagedKeysCountAsNoKey) {
  // In the store: replaced by a new key on the next encryption.
  store_->entries[{"RYX Reader", account_for(dir_.path())}] = "damaged";
  SessionVault vault(dir_.path(), finder_of(store_));
  // Decrypting finds no usable key and leaves the damaged entry alone; the encryption after it
  // writes the new one.
  EXPECT_EQ(vault.decrypt("ryxenc1:" + fernet_encrypt(fernet_generate_key(), "x")), "");
  const std::string stored = vault.encrypt("x");
  EXPECT_TRUE(fernet_valid_key(store_->entries[{"RYX Reader", account_for(dir_.path())}]));
  EXPECT_EQ(vault.decrypt(stored), "x");

  // In the key file: the same.
  test::TempDir other;
  test::write_text(other / "session.key", "not a key at all");
  SessionVault file_vault(other.path(), NO_STORE);
  EXPECT_EQ(file_vault._key(false), std::nullopt);
  EXPECT_EQ(file_vault.decrypt(file_vault.encrypt("y")), "y");
  EXPECT_TRUE(fernet_valid_key(test::read_text(other / "session.key")));
}

TEST_F(VaultTest, KeyFileWithBlanksAroundIsRead) {
  const std::string key = fernet_generate_key();
  // Two blanks and a CRLF around the 44 characters, as an editor might leave them, must not make
  // the key count as damaged.
  test::write_text(dir_ / "session.key", "  " + key + "\r\n");
  SessionVault vault(dir_.path(), NO_STORE);
  EXPECT_EQ(vault._key(false), key);
}

TEST_F(VaultTest, ForgetDeletesEntryAndKeyFileAndKeepsWhere) {
  (void)SessionVault(dir_.path(), NO_STORE).encrypt("x");  // a key file
  SessionVault vault(dir_.path(), finder_of(store_));
  (void)vault.encrypt("y");  // and a store entry
  ASSERT_FALSE(store_->entries.empty());
  vault.forget();
  EXPECT_TRUE(store_->entries.empty());
  EXPECT_FALSE(fs::exists(dir_ / "session.key"));
  // where() goes on naming the last place used, although no key is there any more.
  EXPECT_EQ(vault.where(), "OS credential store");
  vault.forget();  // nothing left to delete: no failure

  // Forgetting must not fail because the store does not answer.
  store_->failing = true;
  EXPECT_NO_THROW(vault.forget());
}

TEST_F(VaultTest, TwoReaderFoldersHaveTwoKeys) {
  test::TempDir second;
  SessionVault a(dir_.path(), finder_of(store_));
  SessionVault b(second.path(), finder_of(store_));
  const std::string from_a = a.encrypt("a");
  const std::string from_b = b.encrypt("b");
  EXPECT_EQ(store_->entries.size(), 2u);
  // Both vaults have encrypted by now, so _key(false) finds a key in each and can be dereferenced.
  EXPECT_NE(*a._key(false), *b._key(false));
  EXPECT_EQ(a.decrypt(from_b), "");
  EXPECT_EQ(b.decrypt(from_b), "b");
}

TEST_F(VaultTest, OneFolderHasOneEntryHoweverItIsWritten) {
  fs::create_directories(dir_ / "sub");
  const fs::path old_cwd = fs::current_path();
  // The folder is given as a relative path here, so the account must be built from its absolute
  // form. The working directory belongs to the whole process and is set back right after the
  // encryption.
  fs::current_path(dir_.path());
  const std::string stored = SessionVault("sub", finder_of(store_)).encrypt("x");
  fs::current_path(old_cwd);
  // A slash at the end and "sub/../sub/." must lead to the same account as the plain path.
  // Otherwise each spelling would look for an entry of its own and the text could not be read.
  for (const fs::path& spelling : {dir_ / "sub", dir_ / "sub/", dir_ / "sub/../sub/."}) {
    EXPECT_EQ(SessionVault(spelling, finder_of(store_)).decrypt(stored), "x") << spelling;
  }
  EXPECT_EQ(store_->entries.size(), 1u);
  EXPECT_EQ(store_->entries.begin()->first.second, account_for(dir_ / "sub"));
}

TEST_F(VaultTest, KeyFileThatCannotBeWrittenFailsEncryption) {
  // A plain file stands where the folder should be, so session.key cannot be made below it.
  // Encryption has to throw, because a text under a key that was never stored could not be read
  // after a restart.
  test::write_text(dir_ / "not-a-folder", "");
  SessionVault vault(dir_ / "not-a-folder", NO_STORE);
  EXPECT_THROW((void)vault.encrypt("x"), std::exception);
}

}  // namespace
}  // namespace ryx
