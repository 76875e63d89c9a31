// The macOS keychain: one generic password per entry under (service,
// account). Used only when RYX_USE_KEYCHAIN is set: an unsigned program's
// access to the keychain makes the system ask the user each time.

#include "storage/credentials.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>

namespace ryx {
namespace {

// Owns one Core Foundation reference.
template <typename T>
class CfRef {
 public:
  explicit CfRef(T ref = nullptr) : ref_(ref) {}
  // Releases the held reference on every way out, exceptions included. The null test is needed
  // because CFRelease must not be given null.
  ~CfRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  // A copy would hold the same reference and release it a second time.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  [[nodiscard]] T get() const { return ref_; }
  // For calls that hand back a reference through a pointer. Use it only while ref_ is null: a
  // reference already held would be overwritten and never released.
  T* out() { return &ref_; }

 private:
  T ref_;
};

// The length is passed along, so the bytes need no terminating null. The Create call gives the
// caller a reference, which the CfRef then owns.
CfRef<CFStringRef> cf_string(const std::string& text) {
  return CfRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                    static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// The class, service and account that together pick out one entry; read, write and erase all start
// from this query. The type callbacks make the dictionary retain its values, so it keeps the two
// strings alive by itself.
CfRef<CFMutableDictionaryRef> query_for(const CfRef<CFStringRef>& service, const CfRef<CFStringRef>& account) {
  CfRef<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, service.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
  return query;
}

class KeychainStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    const auto s = cf_string(service);
    const auto a = cf_string(account);
    auto query = query_for(s, a);
    // Without this the call reports only whether the entry exists. Asking for the data alone, with
    // a limit of one match, makes the result a single CFData, which the cast below relies on.
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
    CfRef<CFTypeRef> result;
    const OSStatus status = SecItemCopyMatching(query.get(), result.out());
    // A missing entry is a normal answer; any other failure, such as access refused by the user,
    // throws.
    if (status == errSecItemNotFound) return std::nullopt;
    if (status != errSecSuccess) throw CredentialError("cannot read from the keychain");
    const auto data = static_cast<CFDataRef>(result.get());
    // Copied by length before result releases the data, so a secret with zero bytes in it comes
    // back whole.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
  }

  // Tries an update first and adds the entry only when there is none, because SecItemAdd refuses
  // an entry that already exists.
  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    const auto s = cf_string(service);
    const auto a = cf_string(account);
    auto query = query_for(s, a);
    CfRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()),
                                       static_cast<CFIndex>(secret.size())));
    CfRef<CFMutableDictionaryRef> update(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks));
    // Holds only what changes; the query says which entry to change.
    CFDictionarySetValue(update.get(), kSecValueData, data.get());
    OSStatus status = SecItemUpdate(query.get(), update.get());
    if (status == errSecItemNotFound) {
      // For an add, the query serves as the new entry's attributes, so it needs the secret as
      // well.
      CFDictionarySetValue(query.get(), kSecValueData, data.get());
      status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess) throw CredentialError("cannot write to the keychain");
  }

  void erase(const std::string& service, const std::string& account) override {
    const auto s = cf_string(service);
    const auto a = cf_string(account);
    const OSStatus status = SecItemDelete(query_for(s, a).get());
    // A missing entry counts as deleted, as the interface promises.
    if (status != errSecSuccess && status != errSecItemNotFound) throw CredentialError("cannot delete from the keychain");
  }
};

}  // namespace

// No check is made here and the result is never null, unlike on Linux.
std::shared_ptr<CredentialStore> platform_credential_store() { return std::make_shared<KeychainStore>(); }

bool platform_store_needs_opt_in() { return true; }

}  // namespace ryx
