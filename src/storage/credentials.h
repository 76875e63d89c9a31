#pragma once
// The operating system's credential store, for small secrets kept under a
// (service, account) pair: the Secret Service on Linux, the Credential
// Manager on Windows, the keychain on macOS. Each platform's implementation
// lives in its own credentials_<platform>.cc.
//
// Abstract so the vault can be tested with a store double.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ryx {

// Any failure talking to the store (no answer in time, a locked collection,
// a refused write).
class CredentialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the entry, or nothing when there is no such entry.
  [[nodiscard]] virtual std::optional<std::string> read(const std::string& service,
                                                        const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual void write(const std::string& service, const std::string& account,
                     const std::string& secret) = 0;
  // Deletes the entry; a missing entry is not an error.
  virtual void erase(const std::string& service, const std::string& account) = 0;
};

// The platform's store when it can be used right now, else null: no session
// bus, no Secret Service, no default collection or a locked one, or no answer
// within about a second. Never throws and never waits longer than that.
[[nodiscard]] std::shared_ptr<CredentialStore> platform_credential_store();

// True where the store is used only when the user asks for it
// (RYX_USE_KEYCHAIN on macOS, whose keychain prompts unsigned programs).
[[nodiscard]] bool platform_store_needs_opt_in();

}  // namespace ryx
