#pragma once
// The reader folder: settings.json, templates/<id>.json, history/<id>.jsonl,
// and the paths of the other files kept there. One Store per process.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognise/template.h"
#include "storage/settings.h"
#include "util/json.h"

namespace ryx {

namespace fs = std::filesystem;

class SessionVault;

// The default reader folder (RYX_HOME, else the platform's per-user
// configuration folder), created with its parents. Throws on failure.
[[nodiscard]] fs::path config_dir();
// The platform's per-user configuration folder for the reader, without
// RYX_HOME (platform_dirs_posix.cc, platform_dirs_win32.cc).
[[nodiscard]] fs::path platform_config_dir();

// Restricts a file to its owner; any failure is ignored.
void _private(const fs::path& path);

class Store {
 public:
  // An empty folder means the default reader folder. Creates the folder with
  // templates/ and history/, restricts it to its owner and loads the settings.
  explicit Store(const fs::path& folder = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  [[nodiscard]] const fs::path& root() const { return root_; }

  // Loaded once at construction; afterwards the record in memory is the truth.
  Settings settings;

  [[nodiscard]] fs::path settings_path() const { return root_ / "settings.json"; }
  // Reads settings.json; defaults when it is missing or broken (never fails).
  [[nodiscard]] Settings load_settings();
  // Writes settings through settings.tmp (mode 0600). Throws on failure; the
  // settings in memory keep their values either way. A settings.json that did
  // not load is first moved aside to broken_settings_path(), so that the
  // user's hand-edited values are not lost with it.
  void save_settings();
  [[nodiscard]] fs::path broken_settings_path() const { return root_ / "settings.json.broken"; }
  // Whether settings.json held text that is not a JSON object when it was
  // last loaded (and has not been moved aside since).
  [[nodiscard]] bool settings_unreadable() const { return settings_unreadable_; }

  [[nodiscard]] fs::path template_path(std::int64_t ch) const;
  // The channel's template, read once and cached; every caller shares the one
  // object. A missing or broken file gives the empty template.
  [[nodiscard]] std::shared_ptr<Template> template_for(std::int64_t ch);
  // Writes the template's JSON (atomically) and replaces the cache entry.
  // Throws on failure and leaves the cache entry as it was.
  void save_template(std::int64_t ch, std::shared_ptr<Template> tpl);

  [[nodiscard]] fs::path history_path(std::int64_t ch) const;
  // Appends the record as one line. Throws on failure.
  void append_history(std::int64_t ch, const json& record);
  // The records of the file (the last `limit` lines when limit > 0); broken
  // lines are skipped, a missing file gives an empty list.
  [[nodiscard]] std::vector<json> read_history(std::int64_t ch, std::size_t limit = 0) const;

  [[nodiscard]] fs::path engine_path() const { return root_ / "engine_state.json"; }
  // The web interface's access token.
  [[nodiscard]] fs::path token_path() const { return root_ / "web_token"; }
  // The journal's sequence state: kept here, not in the bridge folder, so
  // numbering goes on when the Common folder changes.
  [[nodiscard]] fs::path journal_state_path() const { return root_ / "journal.seq"; }
  // The Telegram library's own database and files.
  [[nodiscard]] fs::path tdlib_dir() const { return root_ / "tdlib"; }
  // The address of the page of the reader that holds the lock, recorded while it serves.
  [[nodiscard]] fs::path web_address_path() const { return root_ / "web_address"; }
  // The lock file held by the one process that publishes from this folder.
  [[nodiscard]] static constexpr std::string_view lock_name() { return "reader.lock"; }

  // The Common folder in use (the setting common_dir, else the best one
  // found), worked out anew at every call; none when there is none.
  [[nodiscard]] std::optional<fs::path> common_dir() const;
  // The bridge folder in it, created with ea/ and replay/; none without a
  // Common folder. Throws when the folders cannot be made.
  [[nodiscard]] std::optional<fs::path> bridge_dir() const;

  // The Telegram session, encrypted by the vault. The vault is made on first
  // use and is the same object afterwards.
  [[nodiscard]] fs::path session_path() const { return root_ / "session.dat"; }
  [[nodiscard]] SessionVault& vault();
  // The session text; "" when none is stored or it cannot be decrypted.
  [[nodiscard]] std::string load_session();
  // Stores the text encrypted through session.tmp (mode 0600); "" stores an
  // empty file and makes no key. Throws on failure.
  void save_session(const std::string& text);
  // Removes session.dat and the key; secret settings are saved again at once
  // under a new key.
  void delete_session();

 private:
  fs::path root_;
  bool settings_unreadable_ = false;
  std::unique_ptr<SessionVault> vault_;
  std::map<std::int64_t, std::shared_ptr<Template>> templates_;
};

}  // namespace ryx
