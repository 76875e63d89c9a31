/*
 * Checks how the API key, the proxy setup and the complete client options are derived from
 * Settings. Most tests run a table of cases and attach the case's label or JSON to each check, so
 * a failure names its row. The key cases also build the environment variables and a package file
 * afresh for every row, because load_api_key falls back from one source to the next.
 */
#include "telegram/client_options.h"

#include <gtest/gtest.h>


#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

// A source counts only when its id and hash are both usable, and the two are never mixed: settings
// with the hash "set" but id 0 give {22, "env"}, not {22, "set"}.
TEST(LoadApiKey, SourcesInOrder) {
  struct Case {
    const char* label;
    json api_id;
    json api_hash;
    std::optional<std::string> env_id;
    std::optional<std::string> env_hash;
    std::optional<std::string> packaged;  // api_key.json, when present
    // An empty {} stands for a default ApiKey, expected when no source is usable.
    ApiKey expected;
  };
  const std::string full_package = R"({"api_id": 77, "api_hash": "pkg"})";
  const Case cases[] = {
      {"settings first", 11, "set", "22", "env", full_package, {11, "set"}},
      {"settings id as text", "11", "set", std::nullopt, std::nullopt, std::nullopt, {11, "set"}},
      {"settings without hash", 11, "", "22", "env", full_package, {22, "env"}},
      {"settings without id", 0, "set", "22", "env", full_package, {22, "env"}},
      {"environment id not a number", 0, "", "22x", "env", full_package, {77, "pkg"}},
      {"environment hash empty", 0, "", "22", "", full_package, {77, "pkg"}},
      {"environment id 0", 0, "", "0", "env", full_package, {77, "pkg"}},
      {"packaged id as text", 0, "", std::nullopt, std::nullopt, R"({"api_id": "78", "api_hash": "pkg"})",
       {78, "pkg"}},
      {"packaged id not whole", 0, "", std::nullopt, std::nullopt, R"({"api_id": 7.5, "api_hash": "pkg"})", {}},
      {"packaged id negative", 0, "", std::nullopt, std::nullopt, R"({"api_id": -7, "api_hash": "pkg"})", {}},
      {"packaged without hash", 0, "", std::nullopt, std::nullopt, R"({"api_id": 77})", {}},
      {"packaged not JSON", 0, "", std::nullopt, std::nullopt, "api_id=77", {}},
      {"nothing anywhere", 0, "", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // A fresh folder per row keeps one row's api_key.json from being found by the next, which may
    // expect no package at all.
    test::TempDir dir;
    if (c.packaged) test::write_text(dir / "api_key.json", *c.packaged);
    test::ScopedEnv id("RYX_API_ID", c.env_id);
    test::ScopedEnv hash("RYX_API_HASH", c.env_hash);
    Settings settings;
    settings.api_id = c.api_id;
    settings.api_hash = c.api_hash;
    const ApiKey key = load_api_key(settings, dir / "api_key.json");
    EXPECT_EQ(key.id, c.expected.id) << c.label;
    EXPECT_EQ(key.hash, c.expected.hash) << c.label;
  }
}

TEST(BuildProxy, NoProxyWithoutHostOrPort) {
  // Each row lacks a usable host or port. "10 80" is not a whole number, and 70000 is above 65535,
  // the highest TCP port.
  const json cases[] = {
      json::object(),
      {{"type", "socks5"}, {"port", 1080}},
      {{"host", ""}, {"port", 1080}},
      {{"host", "proxy.local"}},
      {{"host", "proxy.local"}, {"port", 0}},
      {{"host", "proxy.local"}, {"port", ""}},
      {{"host", "proxy.local"}, {"port", "10 80"}},
      {{"host", "proxy.local"}, {"port", 70000}},
      json("not an object"),
  };
  for (const json& proxy : cases) {
    const ProxySetup setup = build_proxy(proxy);
    EXPECT_FALSE(setup.connection.has_value()) << proxy.dump();
    EXPECT_FALSE(setup.proxy.has_value()) << proxy.dump();
  }
}

TEST(BuildProxy, MtProxyGivesTheConnectionModeAndTheTriple) {
  // The type is written in mixed case here and in lower case below, and the port once as a number
  // and once as text; both spellings must give the same kind of proxy.
  const ProxySetup setup = build_proxy({{"type", "MTProxy"}, {"host", "mt.example"}, {"port", 443}, {"secret", "ee00ff"}});
  EXPECT_EQ(setup.connection, ConnectionMode::mtproxy_randomized_intermediate);
  ASSERT_TRUE(setup.proxy.has_value());
  EXPECT_EQ(std::get<MtProxy>(*setup.proxy), (MtProxy{"mt.example", 443, "ee00ff"}));

  // Without a secret the triple is still built, with an empty string in its last place.
  const ProxySetup no_secret = build_proxy({{"type", "mtproxy"}, {"host", "mt.example"}, {"port", "8443"}});
  EXPECT_EQ(std::get<MtProxy>(*no_secret.proxy), (MtProxy{"mt.example", 8443, ""}));
}

TEST(BuildProxy, SocksAndHttpOptions) {
  struct Case {
    json setting;
    ProxyOptions expected;
  };
  // A missing or empty type means socks5, and other types come out in lower case. An empty user
  // counts as none, while the password beside it is kept.
  const Case cases[] = {
      {{{"host", "p"}, {"port", 1080}}, {"socks5", "p", 1080, std::nullopt, std::nullopt, true}},
      {{{"type", ""}, {"host", "p"}, {"port", "443"}}, {"socks5", "p", 443, std::nullopt, std::nullopt, true}},
      {{{"type", "SOCKS4"}, {"host", "p"}, {"port", 1080}, {"user", "u"}},
       {"socks4", "p", 1080, "u", std::nullopt, true}},
      {{{"type", "http"}, {"host", "p"}, {"port", 3128}, {"user", ""}, {"password", "pw"}},
       {"http", "p", 3128, std::nullopt, "pw", true}},
      {{{"type", "Quic"}, {"host", "p"}, {"port", 1}}, {"quic", "p", 1, std::nullopt, std::nullopt, true}},
  };
  for (const Case& c : cases) {
    const ProxySetup setup = build_proxy(c.setting);
    EXPECT_FALSE(setup.connection.has_value()) << c.setting.dump();
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(setup.proxy.has_value()) << c.setting.dump();
    EXPECT_EQ(std::get<ProxyOptions>(*setup.proxy), c.expected) << c.setting.dump();
  }
}

TEST(ClientOptions, IdentifyTheReaderAndCarryKeyAndProxy) {
  Settings settings;
  settings.api_id = 5;
  settings.api_hash = "h";
  settings.proxy = {{"type", "http"}, {"host", "p"}, {"port", 8080}};
  const ClientOptions options = client_options("session", settings);
  EXPECT_EQ(options.session, "session");
  EXPECT_EQ(options.api_key, (ApiKey{5, "h"}));
  EXPECT_EQ(options.device_model, "RYX Reader");
  EXPECT_EQ(options.app_version, "1.0.0");
  EXPECT_EQ(options.system_version, "read-only");
  EXPECT_EQ(options.flood_sleep_threshold, 120);
  EXPECT_EQ(options.connection_retries, -1);
  EXPECT_EQ(options.retry_delay, 5);
  // std::get throws if the variant holds an MtProxy, so this also checks which kind of proxy was
  // chosen.
  EXPECT_EQ(std::get<ProxyOptions>(*options.proxy.proxy).addr, "p");
}

}  // namespace
}  // namespace ryx
