#include "storage/vault.h"

#include <system_error>

#include "storage/fernet.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"
#include "util/utf.h"

namespace ryx {
namespace {

// A stored key, or nothing when the value is missing or not a valid key.
std::optional<std::string> usable_key(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string key(trim_blanks(*value));
  if (!fernet_valid_key(key)) return std::nullopt;
  return key;
}

}  // namespace

SessionVault::SessionVault(fs::path root, CredentialStoreFinder finder)
    : root_(std::move(root)), key_file_(root_ / "session.key"), finder_(std::move(finder)) {}

// The folder's absolute path, so that one folder has one entry whatever the
// working folder, and two folders of the same relative name have two.
std::string SessionVault::account() const {
  std::error_code ec;
  fs::path folder = fs::absolute(root_, ec);
  if (ec) folder = root_;
  folder = folder.lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return std::string(ACCOUNT) + ":" + folder.string();
}

std::shared_ptr<CredentialStore> SessionVault::_keyring() {
  if (env_var("RYX_NO_KEYRING")) return nullptr;
  if (platform_store_needs_opt_in() && !env_var("RYX_USE_KEYCHAIN")) return nullptr;
  try {
    return finder_ ? finder_() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::string> SessionVault::_read_key_file() const { return usable_key(read_file(key_file_)); }

std::optional<std::string> SessionVault::_key(bool create) {
  if (auto store = _keyring()) {
    // Any failure of the store: carry on with the key file, as without a store.
    try {
      const std::string service(SERVICE);
      auto key = usable_key(store->read(service, account()));
      if (!key && create) {
        // A key file in use before the store became usable holds the key of
        // everything stored so far; a new key would make all of it unreadable.
        key = _read_key_file();
        if (!key) key = fernet_generate_key();
        store->write(service, account(), *key);
      }
      if (key) {
        where_ = IN_CREDENTIAL_STORE;
        return key;
      }
    } catch (const std::exception&) {
    }
  }
  if (auto key = _read_key_file()) {
    where_ = IN_KEY_FILE;
    return key;
  }
  if (!create) return std::nullopt;
  std::string key = fernet_generate_key();
  write_file_atomic(key_file_, key, root_ / "session.tmp", FileMode::owner_only);
  make_private(key_file_);
  where_ = IN_KEY_FILE;
  return key;
}

std::string SessionVault::encrypt(std::string_view text) {
  const auto key = _key(true);
  return std::string(MAGIC) + fernet_encrypt(*key, text);
}

std::string SessionVault::decrypt(std::string_view stored) {
  if (stored.empty()) return "";
  if (!stored.starts_with(MAGIC)) return std::string(stored);
  const auto key = _key(false);
  if (!key) return "";
  auto plain = fernet_decrypt(*key, stored.substr(MAGIC.size()));
  if (!plain || !valid_utf8(*plain)) return "";
  return std::move(*plain);
}

void SessionVault::forget() {
  if (auto store = _keyring()) {
    try {
      store->erase(std::string(SERVICE), account());
    } catch (const std::exception&) {
    }
  }
  std::error_code ec;
  fs::remove(key_file_, ec);
}

}  // namespace ryx
