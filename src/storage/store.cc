#include "storage/store.h"

#include <string>
#include <system_error>

#include "storage/common_dir.h"
#include "storage/vault.h"
#include "util/env.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/text.h"

namespace ryx {
namespace {

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::system_error(ec, "cannot create folder " + folder.string());
}

// Appends one line with one write. When the file's last line was cut short
// (no line end), a line end goes first, so the broken line stays a line of its
// own that readers skip and the new record is not glued onto it.
void append_line(const fs::path& path, std::string line) {
  try {
    File file = File::open_append(path);
    const std::uint64_t size = file.size();
    const std::string last = size > 0 ? file.read_at(size - 1, 1) : std::string();
    if (!last.empty() && last != "\n" && last != "\r") line.insert(0, line_end());
    file.write(line);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot write " + path.string());
  }
}

// The settings values kept as vault texts: api_hash and the proxy's
// password and secret.
template <typename Fn>
void for_each_secret(Settings& s, Fn&& fn) {
  fn(s.api_hash);
  if (s.proxy.is_object()) {
    for (const char* key : {"password", "secret"}) {
      if (auto it = s.proxy.find(key); it != s.proxy.end()) fn(*it);
    }
  }
}

}  // namespace

fs::path config_dir() {
  const auto home = env_var("RYX_HOME");
  const fs::path folder = home ? fs::path(*home) : platform_config_dir();
  create_folder(folder);
  return folder;
}

void _private(const fs::path& path) { make_private(path); }

Store::Store(const fs::path& folder) : root_(folder.empty() ? config_dir() : folder) {
  create_folder(root_);
  create_folder(root_ / "templates");
  create_folder(root_ / "history");
  make_private_dir(root_);
  settings = load_settings();
}

Store::~Store() = default;

Settings Store::load_settings() {
  Settings loaded;
  settings_unreadable_ = false;
  if (auto text = read_file(settings_path())) {
    const auto value = parse_json(*text);
    if (value) loaded.assign_from(*value);
    settings_unreadable_ = !(value && value->is_object()) && !trim_blanks(*text).empty();
  }
  // Plain values (older files, hand edits) stay as they are; vault texts that
  // no longer decrypt become "" and are entered again by the user.
  for_each_secret(loaded, [this](json& value) {
    if (value.is_string() && value.get_ref<const std::string&>().starts_with(SessionVault::MAGIC)) {
      value = vault().decrypt(value.get_ref<const std::string&>());
    }
  });
  return loaded;
}

void Store::save_settings() {
  Settings stored = settings;
  for_each_secret(stored, [this](json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      value = vault().encrypt(value.get_ref<const std::string&>());
    }
  });
  if (settings_unreadable_) {
    // It holds secrets as the user typed them: it stays user-only.
    std::error_code ec;
    fs::rename(settings_path(), broken_settings_path(), ec);
    // Gone meanwhile: nothing left to keep. Any other failure stops the
    // save, so the file stays where it is.
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw std::system_error(ec, "cannot keep the unreadable " + settings_path().string());
    if (!ec) _private(broken_settings_path());
    settings_unreadable_ = false;
  }
  write_file_atomic(settings_path(), dump_pretty(stored.to_json()), FileMode::owner_only);
  _private(settings_path());
}

SessionVault& Store::vault() {
  if (!vault_) vault_ = std::make_unique<SessionVault>(root_);
  return *vault_;
}

std::string Store::load_session() {
  const auto text = read_file(session_path());
  if (!text) return "";
  return vault().decrypt(trim_blanks(*text));
}

void Store::save_session(const std::string& text) {
  // Encrypted before session.tmp is opened: a new key file passes through the same name.
  const std::string stored = text.empty() ? std::string() : vault().encrypt(text);
  write_file_atomic(session_path(), stored, root_ / "session.tmp", FileMode::owner_only);
  _private(session_path());
}

void Store::delete_session() {
  std::error_code ec;
  fs::remove(session_path(), ec);
  vault().forget();
  bool has_secret = false;
  for_each_secret(settings, [&](json& value) {
    has_secret = has_secret || (value.is_string() && !value.get_ref<const std::string&>().empty());
  });
  if (has_secret) save_settings();
}

fs::path Store::template_path(std::int64_t ch) const {
  return root_ / "templates" / (std::to_string(ch) + ".json");
}

std::shared_ptr<Template> Store::template_for(std::int64_t ch) {
  if (auto it = templates_.find(ch); it != templates_.end()) return it->second;
  auto tpl = std::make_shared<Template>();
  if (auto text = read_file(template_path(ch))) {
    try {
      *tpl = Template::from_json(*text);
    } catch (const std::exception&) {
      // A broken template file reads as the empty template.
    }
  }
  templates_[ch] = tpl;
  return tpl;
}

void Store::save_template(std::int64_t ch, std::shared_ptr<Template> tpl) {
  // Atomic, so a save cut short (a full disk) keeps the old template whole.
  write_file_atomic(template_path(ch), tpl->to_json());
  templates_[ch] = std::move(tpl);
}

fs::path Store::history_path(std::int64_t ch) const {
  return root_ / "history" / (std::to_string(ch) + ".jsonl");
}

void Store::append_history(std::int64_t ch, const json& record) {
  std::string line = dump_line(record);
  line += line_end();
  append_line(history_path(ch), std::move(line));
}

std::vector<json> Store::read_history(std::int64_t ch, std::size_t limit) const {
  std::vector<json> records;
  const auto text = read_file(history_path(ch));
  if (!text) return records;
  auto lines = split_lines(*text);
  const size_t first = limit > 0 && lines.size() > limit ? lines.size() - limit : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (auto value = parse_json(lines[i])) records.push_back(std::move(*value));
  }
  return records;
}

std::optional<fs::path> Store::common_dir() const { return choose_common_dir(settings.common_dir); }

std::optional<fs::path> Store::bridge_dir() const { return make_bridge_dir(common_dir()); }

}  // namespace ryx
