/*
 * Turns the settings, the environment and a packaged JSON file into the values a Telegram client
 * is built with. client_options joins the parts: the session as passed in, the key from
 * load_api_key and the proxy from build_proxy. JSON values are checked for their type before use,
 * so a wrong type falls back to the next source, a default or a direct connection instead of
 * throwing. Nothing is cached, so a later call sees changed sources.
 */
#include "telegram/client_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/program_dir.h"

namespace ryx {
namespace {

// A non-negative whole number: a JSON integer, or a text of ASCII digits.
std::optional<std::int64_t> whole_number(const json& value) {
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // int64 maximum would turn negative there.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 0 ? std::optional(n) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // from_chars alone would accept a leading minus sign. Leading zeros pass, so "007" gives 7.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits can still overflow: "9223372036854775808" is one above the maximum and gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string text_or_empty(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both parts present and the id a whole number other than 0.
std::optional<ApiKey> key_of(const json& id, const json& hash) {
  const auto number = whole_number(id);
  if (!number || *number == 0 || !hash.is_string() || hash.get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return ApiKey{*number, hash.get<std::string>()};
}

std::optional<ApiKey> packaged_key(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return std::nullopt;
  const auto config = parse_json(*text);
  if (!config || !config->is_object()) return std::nullopt;
  // A missing member becomes null, which key_of rejects.
  return key_of(config->value("api_id", json()), config->value("api_hash", json()));
}

}  // namespace

std::filesystem::path packaged_config_path() { return program_dir() / "api_key.json"; }

ApiKey load_api_key(const Settings& settings) { return load_api_key(settings, packaged_config_path()); }

ApiKey load_api_key(const Settings& settings, const std::filesystem::path& packaged) {
  // Each source counts only as a whole pair, so an id from the settings is never joined with a
  // hash from the environment.
  if (auto key = key_of(settings.api_id, settings.api_hash)) return *key;
  const auto env_id = env_var("RYX_API_ID");
  const auto env_hash = env_var("RYX_API_HASH");
  if (env_id && env_hash) {
    if (auto key = key_of(json(*env_id), json(*env_hash))) return *key;
  }
  if (auto key = packaged_key(packaged)) return *key;
  return {};
}

ProxySetup build_proxy(const json& proxy) {
  if (!proxy.is_object() || proxy.empty()) return {};
  const std::string host = text_or_empty(proxy, "host");
  const json port_value = proxy.value("port", json());
  // These count as "no proxy set" and give no warning. The text "0" passes here and, like 70000,
  // is warned about below.
  if (host.empty() || port_value.is_null() || port_value == "" || port_value == 0) return {};
  const auto port = whole_number(port_value);
  if (!port || *port < 1 || *port > 65535) {
    log::telegram().warn("proxy port {} is not a port number; connecting without the proxy", port_value.dump());
    return {};
  }

  std::string kind = text_or_empty(proxy, "type");
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
  if (kind.empty()) kind = "socks5";

  if (kind == "mtproxy") {
    // Returns early, so a user or password in the setting has no effect for this type.
    return {ConnectionMode::mtproxy_randomized_intermediate,
            MtProxy{host, static_cast<int>(*port), text_or_empty(proxy, "secret")}};
  }
  ProxyOptions options;
  options.proxy_type = kind;
  options.addr = host;
  options.port = static_cast<int>(*port);
  if (auto user = text_or_empty(proxy, "user"); !user.empty()) options.username = user;
  if (auto password = text_or_empty(proxy, "password"); !password.empty()) options.password = password;
  // Only mtproxy sets a connection mode; here the proxy alone is filled in.
  return {std::nullopt, options};
}

std::string _version() { return RYX_VERSION; }

// Fields not set here keep their defaults from ClientOptions.
ClientOptions client_options(std::string session, const Settings& settings) {
  ClientOptions options;
  options.session = std::move(session);
  options.api_key = load_api_key(settings);
  options.proxy = build_proxy(settings.proxy);
  return options;
}

}  // namespace ryx
