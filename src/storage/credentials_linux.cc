// The Secret Service (gnome-keyring, KWallet's bridge, KeePassXC) through
// libsecret. Entries carry the attributes "service" and "account", so
// `secret-tool lookup service <service> account <account>` finds them.
//
// A desktop session answers within milliseconds; a machine without one must
// not make the reader wait. So nothing is tried without a session bus, every
// call carries a cancellable that a watchdog cancels after CALL_TIMEOUT, and a
// store whose default collection is missing or locked counts as unusable
// (using it would open an unlock prompt that nobody may answer).

#include "storage/credentials.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/env.h"

namespace ryx {
namespace {

constexpr std::chrono::milliseconds CALL_TIMEOUT{1000};

const SecretSchema* schema() {
  // DONT_MATCH_NAME: entries made by other tools with the same attributes count too.
  static const SecretSchema s = {
      "org.ryx.Reader.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A cancellable that cancels itself when the deadline passes.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watchdog_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  [[nodiscard]] GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;  // last: starts once the rest is in place
};

// Owns a GError and turns it into a CredentialError.
struct ErrorBox {
  GError* error = nullptr;
  ~ErrorBox() {
    if (error != nullptr) g_error_free(error);
  }
  [[noreturn]] void raise(const char* what) const {
    throw CredentialError(std::string(what) + ": " + (error != nullptr ? error->message : "failed"));
  }
};

bool session_bus_present() {
  if (env_var("DBUS_SESSION_BUS_ADDRESS")) return true;
  // GLib also finds the per-user bus of systemd without the variable.
  const auto runtime = env_var("XDG_RUNTIME_DIR");
  struct stat st{};
  return runtime && ::stat((*runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    Deadline deadline(CALL_TIMEOUT);
    ErrorBox box;
    gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &box.error, "service",
                                                service.c_str(), "account", account.c_str(), nullptr);
    if (box.error != nullptr) box.raise("cannot read from the Secret Service");
    if (secret == nullptr) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    Deadline deadline(CALL_TIMEOUT);
    ErrorBox box;
    const std::string label = service + " (" + account + ")";
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), deadline.get(), &box.error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!stored) box.raise("cannot write to the Secret Service");
  }

  void erase(const std::string& service, const std::string& account) override {
    Deadline deadline(CALL_TIMEOUT);
    ErrorBox box;
    secret_password_clear_sync(schema(), deadline.get(), &box.error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (box.error != nullptr) box.raise("cannot delete from the Secret Service");
  }
};

// The Secret Service answers and its default collection is there and open.
bool secret_service_usable() {
  Deadline deadline(CALL_TIMEOUT);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // GLib ends the process when the session bus goes away unless told otherwise.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);

  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &error);
  g_object_unref(service);
  if (collection == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const bool open = !secret_collection_get_locked(collection);
  g_object_unref(collection);
  return open;
}

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() {
  if (!session_bus_present()) return nullptr;
  try {
    if (!secret_service_usable()) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_shared<SecretServiceStore>();
}

bool platform_store_needs_opt_in() { return false; }

}  // namespace ryx
