#pragma once
// Encryption of the secrets kept in the reader folder (the Telegram session,
// the API hash, the proxy's password and secret).
//
// A stored secret is a vault text: "ryxenc1:" followed by a Fernet token of
// the value's UTF-8 bytes. The Fernet key is kept away from the files it
// protects: in the operating system's credential store under the service
// "RYX Reader" and the account "session-key:<reader folder>", or, where no
// such store can be used, in session.key (44 characters, mode 0600).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/credentials.h"

namespace ryx {

namespace fs = std::filesystem;

// Finds the credential store to use; null when there is none.
using CredentialStoreFinder = std::function<std::shared_ptr<CredentialStore>()>;

class SessionVault {
 public:
  static constexpr std::string_view SERVICE = "RYX Reader";
  static constexpr std::string_view ACCOUNT = "session-key";
  static constexpr std::string_view MAGIC = "ryxenc1:";
  static constexpr std::string_view IN_CREDENTIAL_STORE = "OS credential store";
  static constexpr std::string_view IN_KEY_FILE = "key file (user-only)";

  explicit SessionVault(fs::path root, CredentialStoreFinder finder = platform_credential_store);

  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] const fs::path& key_file() const { return key_file_; }
  // "" until a key was found or made; then where the last key used came from.
  [[nodiscard]] const std::string& where() const { return where_; }

  // The usable credential store, or null: none with RYX_NO_KEYRING set, nor
  // where the platform's store needs RYX_USE_KEYCHAIN and it is not set.
  // Asked anew at every key operation.
  [[nodiscard]] std::shared_ptr<CredentialStore> _keyring();

  // The key, from the credential store, else from the key file. With create,
  // a missing key is made: in the credential store when one is usable (taking
  // over the key file's key when there is one, so nothing already encrypted
  // under it is lost), else in the key file. A value that is not a valid key
  // counts as no key. Without create, nothing when there is no key. Throws
  // when a new key file cannot be written.
  [[nodiscard]] std::optional<std::string> _key(bool create);

  // The vault text of text; makes the key first when there is none.
  [[nodiscard]] std::string encrypt(std::string_view text);
  // The plain text of a vault text; a text without the prefix is returned as
  // it is. "" for "", and for anything that cannot be decrypted into UTF-8
  // text (no key, another key, a damaged token).
  [[nodiscard]] std::string decrypt(std::string_view stored);

  // Deletes the key from the credential store and removes the key file.
  // Failures are ignored; where() keeps its value.
  void forget();

 private:
  [[nodiscard]] std::string account() const;
  [[nodiscard]] std::optional<std::string> _read_key_file() const;

  fs::path root_;
  fs::path key_file_;
  std::string where_;
  CredentialStoreFinder finder_;
};

}  // namespace ryx
