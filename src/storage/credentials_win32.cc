// Windows Credential Manager: one generic credential per entry, its target
// name "<account>@<service>", its user name the account and its blob the
// secret's UTF-8 bytes. The Credential Manager is always there for a logged-in
// user, so it is always the usable store.

#include "storage/credentials.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace ryx {
namespace {

// Converts UTF-8 to UTF-16 in two calls: the first only counts the units, the second fills the
// string. "é" is two bytes and gives one unit. Empty text returns early because the function
// rejects a length of 0.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Read, write and erase must agree on this name; with another format, entries already stored would
// no longer be found. Service "s" and account "a" give "a@s".
std::wstring target_name(const std::string& service, const std::string& account) {
  return widen(account + "@" + service);
}

class CredentialManagerStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_name(service, account).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
      throw CredentialError("cannot read from the Credential Manager");
    }
    // The blob has no terminating null, so its size decides how much is copied. The copy comes
    // before the wipe and the free, which end the buffer's use.
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
  }

  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    // The structure holds plain pointers into these strings, so they must live until CredWriteW
    // returns.
    std::wstring target = target_name(service, account);
    std::wstring user = widen(account);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    // The entry outlasts the logon session and stays on this computer.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Replaces an entry of the same target name and type, so no separate update is needed.
    if (!CredWriteW(&credential, 0)) throw CredentialError("cannot write to the Credential Manager");
  }

  void erase(const std::string& service, const std::string& account) override {
    // A missing entry counts as deleted; other errors throw.
    if (!CredDeleteW(target_name(service, account).c_str(), CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND) {
      throw CredentialError("cannot delete from the Credential Manager");
    }
  }
};

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() {
  return std::make_shared<CredentialManagerStore>();
}

bool platform_store_needs_opt_in() { return false; }

}  // namespace ryx
