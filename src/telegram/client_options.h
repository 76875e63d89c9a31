#pragma once
// What the Telegram client is built with: the API key, the proxy, and the
// fixed options that identify the reader's session to the account's owner.
//
// The packaged configuration: release packages put a file api_key.json
// beside the program with the application's default key,
//
//   {"api_id": 1234567, "api_hash": "0123456789abcdef0123456789abcdef"}
//
// api_id is a JSON integer or a text of digits, api_hash a non-empty text.
// The release build writes it from its own build secrets; development
// builds have none, and a missing, incomplete or malformed file counts as
// absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "storage/settings.h"
#include "util/json.h"

namespace ryx {

struct ApiKey {
  std::int64_t id = 0;  // 0: no key
  std::string hash;
  bool operator==(const ApiKey&) const = default;
};

// api_key.json in the program's folder.
[[nodiscard]] std::filesystem::path packaged_config_path();

// The first source with both parts: the settings (api_id not 0, api_hash not
// empty), then RYX_API_ID and RYX_API_HASH, then the packaged configuration.
// (0, "") when there is none. An id that is not a whole number makes its
// source count as absent.
[[nodiscard]] ApiKey load_api_key(const Settings& settings);
[[nodiscard]] ApiKey load_api_key(const Settings& settings, const std::filesystem::path& packaged);

// MTProxy's connection: the randomized (padded) intermediate transport.
enum class ConnectionMode { mtproxy_randomized_intermediate };

// A SOCKS5, SOCKS4 or HTTP proxy. Host names are resolved by the proxy.
struct ProxyOptions {
  std::string proxy_type;  // the setting's type in lower case: "socks5", "socks4", "http", ...
  std::string addr;
  int port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool rdns = true;
  bool operator==(const ProxyOptions&) const = default;
};

struct MtProxy {
  std::string host;
  int port = 0;
  std::string secret;
  bool operator==(const MtProxy&) const = default;
};

// No connection mode and no proxy: a direct connection.
struct ProxySetup {
  std::optional<ConnectionMode> connection;
  std::optional<std::variant<ProxyOptions, MtProxy>> proxy;
};

// The proxy setting (the settings' `proxy` object, secrets already
// decrypted) as connection options. No host, no port, port 0, or a port that
// is not a whole number from 1 to 65535: a direct connection.
[[nodiscard]] ProxySetup build_proxy(const json& proxy);

// The program's version, "1.0.0".
[[nodiscard]] std::string _version();

// The fixed options the client is built with; the session, key and proxy
// come from the store, load_api_key and build_proxy.
struct ClientOptions {
  std::string session;
  ApiKey api_key;
  std::string device_model = "RYX Reader";
  std::string app_version = _version();
  std::string system_version = "read-only";
  int flood_sleep_threshold = 120;  // seconds; longer flood waits reach the caller
  bool receive_updates = true;
  bool catch_up = true;
  bool auto_reconnect = true;
  int connection_retries = -1;  // never give up
  int retry_delay = 5;          // seconds
  ProxySetup proxy;
};

[[nodiscard]] ClientOptions client_options(std::string session, const Settings& settings);

}  // namespace ryx
