// The vault against a real Secret Service: gnome-keyring on a private D-Bus
// session bus that only this test uses (its configuration activates nothing,
// so no other keyring daemon can answer). Every reader start is a run of
// vault_probe; secret-tool looks at what the vault wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "storage/fernet.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

constexpr const char* BUS_CONFIG = R"sh(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)sh";

// Shell helpers for the scripts: `start_keyring unlock` starts gnome-keyring
// with the login keyring unlocked (made on first use), `start_keyring` starts
// it without unlocking anything, `stop_keyring` ends it, `key <folder>` prints
// the vault's entry for a reader folder.
constexpr const char* PRELUDE = R"sh(
set -u
export HOME="$T/home" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" XDG_CACHE_HOME="$T/cache"
export XDG_CONFIG_HOME="$T/config"
unset RYX_NO_KEYRING RYX_HOME
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
GK=
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
start_keyring() {
  # The bus may still list a daemon that was just stopped; a new one started
  # meanwhile finds the name taken and quits.
  for i in $(seq 200); do owned || break; sleep 0.05; done
  if [ "${1:-}" = unlock ]; then
    gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf pw) >/dev/null 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
  fi
  GK=$!
  for i in $(seq 200); do
    owned && kill -0 "$GK" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "error=gnome-keyring did not start"
  exit 1
}
stop_keyring() { kill "$GK"; wait "$GK" 2>/dev/null; GK=; }
trap '[ -n "$GK" ] && kill "$GK" 2>/dev/null; wait' EXIT
key() { secret-tool lookup service "RYX Reader" account "session-key:$1"; }
)sh";

// The program's path on PATH ("" when it is not installed).
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

class SecretServiceTest : public ::testing::Test {
 protected:
  // Runs body inside a private session bus. Lines "name=value" of its output
  // come back as a map.
  std::map<std::string, std::string> in_session(const std::string& body) {
    test::write_text(dir_ / "bus.conf", BUS_CONFIG);
    const std::string script = "P='" VAULT_PROBE "'\nT='" + dir_.path().string() + "'\n" + PRELUDE + body;
    test::write_text(dir_ / "script.sh", script);
    for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      EXPECT_NE(on_path(tool), "") << tool << " is missing: scripts/setup.sh installs it";
    }
    // A store that does not answer would otherwise hold each call for D-Bus's
    // 25-second timeout: a hang fails the script instead of slowing it.
    test::ProgramOptions options;
    options.timeout_seconds = 20;
    const auto result = test::run_program(
        on_path("dbus-run-session"),
        {"--config-file=" + (dir_ / "bus.conf").string(), "--", "bash", (dir_ / "script.sh").string()}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < result.out.size()) {
      std::size_t end = result.out.find('\n', start);
      if (end == std::string::npos) end = result.out.size();
      const std::string line = result.out.substr(start, end - start);
      if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
    EXPECT_EQ(values.count("error"), 0u) << values["error"];
    return values;
  }

  [[nodiscard]] std::string folder(const char* name) const { return (dir_ / name).string(); }

  test::TempDir dir_;
};

TEST_F(SecretServiceTest, KeyIsKeptInTheSecretServicePerReaderFolder) {
  auto v = in_session(R"sh(
start_keyring unlock
echo "a.save=$("$P" "$T/A" save-session session-A)"
echo "a.key=$(key "$T/A")"
echo "b.save=$("$P" "$T/B" save-session session-B)"
echo "b.key=$(key "$T/B")"
echo "a.load=$("$P" "$T/A" load-session)"
"$P" "$T/A" delete-session
echo "a.key.deleted=$(key "$T/A")"
echo "b.key.kept=$(key "$T/B")"
echo "c.save=$(RYX_NO_KEYRING=1 "$P" "$T/C" save-session session-C)"
echo "c.key=$(key "$T/C")"
)sh");
  EXPECT_EQ(v["a.save"], "OS credential store");
  EXPECT_TRUE(fernet_valid_key(v["a.key"])) << v["a.key"];
  EXPECT_TRUE(fernet_valid_key(v["b.key"])) << v["b.key"];
  EXPECT_NE(v["a.key"], v["b.key"]);
  EXPECT_EQ(v["a.load"], "session-A");
  EXPECT_FALSE(fs::exists(folder("A") + "/session.key"));
  EXPECT_FALSE(fs::exists(folder("B") + "/session.key"));
  const std::string b_stored = test::read_text(folder("B") + "/session.dat");
  ASSERT_TRUE(b_stored.starts_with("ryxenc1:"));
  EXPECT_EQ(fernet_decrypt(v["b.key"], std::string_view(b_stored).substr(8)), "session-B");

  EXPECT_EQ(v["a.key.deleted"], "");
  EXPECT_FALSE(fs::exists(folder("A") + "/session.dat"));
  EXPECT_EQ(v["b.key.kept"], v["b.key"]);

  EXPECT_EQ(v["c.save"], "key file (user-only)");
  EXPECT_EQ(v["c.key"], "");
  const std::string c_key = test::read_text(folder("C") + "/session.key");
  EXPECT_EQ(c_key.size(), 44u);
  EXPECT_TRUE(fernet_valid_key(c_key));
  EXPECT_EQ(test::file_mode(folder("C") + "/session.key"), 0600u);
}

// A first start without a usable store, a later one in a desktop session:
// the store takes over the key file's key, so the session still loads.
TEST_F(SecretServiceTest, SessionUnderTheKeyFileSurvivesTheStoreBecomingUsable) {
  auto v = in_session(R"sh(
start_keyring unlock
echo "save=$(RYX_NO_KEYRING=1 "$P" "$T/D" save-session session-D)"
echo "settings=$("$P" "$T/D" set-api-hash hash-D)"
echo "key=$(key "$T/D")"
echo "load=$("$P" "$T/D" load-session)"
echo "hash=$("$P" "$T/D" api-hash)"
)sh");
  EXPECT_EQ(v["save"], "key file (user-only)");
  EXPECT_EQ(v["settings"], "OS credential store");
  EXPECT_EQ(v["key"], test::read_text(folder("D") + "/session.key"));
  EXPECT_EQ(v["load"], "session-D");
  EXPECT_EQ(v["hash"], "hash-D");
}

TEST_F(SecretServiceTest, UnusableStoresFallBackToTheKeyFile) {
  auto v = in_session(R"sh(
echo "no-service=$("$P" "$T/E" save-session s)"
start_keyring
echo "no-default-collection=$("$P" "$T/F" save-session s)"
stop_keyring
start_keyring unlock
echo "unlocked=$("$P" "$T/G" save-session s)"
stop_keyring
start_keyring
echo "locked=$("$P" "$T/H" save-session s)"
echo "locked.load=$("$P" "$T/H" load-session)"
stop_keyring
start_keyring unlock
kill -STOP "$GK"
echo "frozen=$("$P" "$T/J" save-session s)"
kill -CONT "$GK"
)sh");
  EXPECT_EQ(v["no-service"], "key file (user-only)");
  EXPECT_EQ(v["no-default-collection"], "key file (user-only)");
  EXPECT_EQ(v["unlocked"], "OS credential store");
  EXPECT_EQ(v["locked"], "key file (user-only)");
  EXPECT_EQ(v["locked.load"], "s");
  EXPECT_EQ(v["frozen"], "key file (user-only)") << "a store that does not answer";
  for (const char* name : {"E", "F", "H", "J"}) EXPECT_TRUE(fs::exists(folder(name) + "/session.key")) << name;

  // No session bus at all, and a bus address that leads nowhere.
  struct Case {
    const char* label;
    std::map<std::string, std::optional<std::string>> env;
  };
  const Case cases[] = {
      {"no bus", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}}},
      {"dead bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder("no-such-socket")}}},
  };
  for (const Case& c : cases) {
    test::ProgramOptions options;
    options.env = c.env;
    options.env["RYX_NO_KEYRING"] = std::nullopt;
    const std::string reader = folder(c.label);
    const auto saved = test::run_program(VAULT_PROBE, {reader, "save-session", "s"}, options);
    EXPECT_EQ(saved.out, "key file (user-only)\n") << c.label << saved.err;
    const auto loaded = test::run_program(VAULT_PROBE, {reader, "load-session"}, options);
    EXPECT_EQ(loaded.out, "s\n") << c.label << loaded.err;
  }
}

}  // namespace
}  // namespace ryx
