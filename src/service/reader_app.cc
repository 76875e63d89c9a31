#include "service/reader_app.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/folder_lock.h"
#include "bridge/journal.h"
#include "bridge/protocol.h"
#include "service/engine_keeper.h"
#include "storage/common_dir.h"
#include "storage/store.h"
#include "telegram/reader.h"
#include "util/files.h"
#include "util/log.h"
#include "util/random.h"
#include "util/text.h"
#include "util/utf.h"

namespace ryx {
namespace {

constexpr std::size_t MIN_TOKEN = 16;
constexpr std::size_t NAMES_MAX = 900;

double system_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Cuts UTF-8 text to its first `max` code points.
std::size_t code_points(const std::string& s) {
  std::size_t count = 0;
  for (const char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A channel id given as a whole number or as a text of one.
std::int64_t channel_id(const json& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  if (id.is_string()) {
    const std::string& text = id.get_ref<const std::string&>();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  }
  throw std::invalid_argument("a channel id must be a whole number");
}

std::string os_name() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  return u.sysname;
}

json fields_to_json(const Fields& fields) {
  json out = json::object();
  for (const auto& [k, v] : fields) out[k] = v;
  return out;
}

constexpr std::string_view NAME_IT = "--common <folder> or the setting common_dir";

// Why there is no Common folder, for a trader: what it means, where the
// reader looked and how to name the folder.
std::string no_common_folder(const json& setting) {
  const std::string typed = setting.is_string() ? setting.get<std::string>() : std::string();
  if (!typed.empty()) {
    return "the Common folder " + typed +
           " (setting common_dir) does not exist: trade events will not reach the terminal (MetaTrader 5) until it "
           "does. Install or start the terminal, or name its Common/Files folder with " +
           std::string(NAME_IT) + ".";
  }
  std::string places;
  for (const std::string& place : common_search_places()) places += (places.empty() ? "" : "; ") + place;
  return "no Common folder of MetaTrader 5 found: trade events will not reach the terminal until it is found. "
         "Looked in: " +
         places + ". Name the terminal's Common/Files folder with " + std::string(NAME_IT) + ".";
}

std::map<std::int64_t, std::string> enabled_watch(const Store& store) {
  std::map<std::int64_t, std::string> watch;
  for (const auto& c : store.settings.channel_list())
    if (c.enabled) watch[c.id] = c.name;
  return watch;
}

}  // namespace

ReaderApp::ReaderApp(Store& s, ReaderAppOptions options)
    : store(s),
      engine([&s](std::int64_t ch) -> std::shared_ptr<const Template> { return s.template_for(ch); },
             setting_number(s.settings.open_hours, "open_hours"),
             setting_integer(s.settings.dup_window, "dup_window")),
      options_(std::move(options)),
      bridge_lock_(std::move(options_.bridge_lock)) {
  tg = std::make_unique<TelegramReader>(
      store, [this](const std::string& status) { _tg_status(status); },
      options_.telegram ? *options_.telegram : ReaderOptions{});
  tg->set_handler([this](std::string op, json record) { return on_telegram(std::move(op), std::move(record)); });
  started = now();
  token = _token();
  _open_journal();
  keeper_ = std::make_unique<EngineKeeper>(*this);
  if (!options_.load_state_later) keeper_->load();
}

ReaderApp::~ReaderApp() = default;

double ReaderApp::now() const { return options_.now ? options_.now() : system_now(); }

std::string ReaderApp::_token() {
  const auto path = store.root() / "web_token";
  if (auto text = read_file(path)) {
    const std::string t(trim_blanks(*text));
    if (code_points(t) >= MIN_TOKEN) return t;
  }
  std::string fresh = base64url_unpadded(secure_random_bytes(18));
  write_file_atomic(path, fresh, FileMode::owner_only);
  make_private(path);
  return fresh;
}

std::optional<fs::path> ReaderApp::_bridge_or_none() const {
  try {
    return store.bridge_dir();
  } catch (const std::exception&) {
    return std::nullopt;  // a Common folder we cannot write to counts as none, until the next try
  }
}

std::optional<fs::path> ReaderApp::_find_bridge(std::string& why) const {
  try {
    if (auto bridge = store.bridge_dir()) return bridge;
    why = no_common_folder(store.settings.common_dir);
  } catch (const std::exception& e) {
    why = "cannot use the Common folder (" + std::string(e.what()) +
          "): trade events will not reach the terminal (MetaTrader 5) until it can be written to. Name another "
          "with " +
          std::string(NAME_IT) + ".";
  }
  return std::nullopt;
}

void ReaderApp::_set_bridge_error(std::string text) {
  if (text == bridge_error_) return;
  bridge_error_ = std::move(text);
  if (!bridge_error_.empty()) log::ryx().warn("{}", bridge_error_);
}

void ReaderApp::_open_journal() {
  std::string why;
  const auto bridge = _find_bridge(why);
  if (!bridge) {
    journal.reset();
    _set_bridge_error(std::move(why));
    return;
  }
  const bool news = !journal || journal->folder() != *bridge || !bridge_error_.empty();
  try {
    if (options_.lock_bridge && (!bridge_lock_ || bridge_lock_->folder() != *bridge)) {
      // Refuses with FolderBusy, which goes on to the caller, when another
      // process publishes into this folder.
      bridge_lock_ = std::make_unique<FolderLock>(*bridge, JOURNAL_LOCK);
    }
    journal = std::make_unique<Journal>(*bridge, store.root() / "journal.seq");
  } catch (const std::system_error& e) {
    // A bridge folder we cannot write to counts as none until the next try.
    journal.reset();
    _set_bridge_error("cannot open the journal in " + bridge->string() + " (" + e.what() +
                      "): trade events will not reach the terminal (MetaTrader 5) until it can be written.");
    return;
  }
  if (news) log::ryx().info("trade events go to the journal {}", journal->path().string());
  _set_bridge_error("");
}

void ReaderApp::_tg_status(const std::string& status) {
  log::ryx().info("telegram: {}", status);
  if (status == "online") tg->set_watch(enabled_watch(store));
}

asio::awaitable<void> ReaderApp::on_telegram(std::string op, json record) {
  handle_record(op, record);
  co_return;
}

void ReaderApp::handle_record(const std::string& op, const json& record) { keeper_->handle(op, record); }

void ReaderApp::publish(const std::vector<Event>& events) {
  if (events.empty()) return;
  if (!journal) {
    try {
      _open_journal();  // a Common folder may have appeared since the last try
    } catch (const std::exception& e) {
      log::ryx().error("cannot write the journal: {}", e.what());
    }
  }
  std::vector<std::int64_t> seqs;
  if (journal) {
    const auto count = static_cast<std::int64_t>(events.size());
    tally_.journal = journal->path();
    try {
      seqs = journal->append(events);
      tally_.written += count;
      _set_bridge_error("");
    } catch (const SequenceFileError& e) {
      // The lines are in the journal and the expert acts on them; the
      // numbers can be recovered from there at the next start.
      seqs = e.numbers();
      tally_.written += count;
      const std::string numbers = seqs.size() == 1 ? "event " + std::to_string(seqs.front()) + " is"
                                                   : "events " + std::to_string(seqs.front()) + " to " +
                                                         std::to_string(seqs.back()) + " are";
      log::ryx().error("cannot save the sequence number in {} ({}); {} in the journal all the same",
                       journal->state_file().string(), e.what(), numbers);
      _set_bridge_error("");
    } catch (const std::exception& e) {
      log::ryx().error("cannot write the journal: {}", e.what());
      tally_.failed += count;
      tally_.error = e.what();
      // Logged as an error already, once per publish.
      bridge_error_ = "cannot write the journal (" + tally_.error +
                      "): trade events do not reach the terminal (MetaTrader 5) until it can be written.";
    }
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    ++feed_n;
    json row = event.to_dict();
    row["seq"] = i < seqs.size() ? seqs[i] : 0;
    row["n"] = feed_n;
    row["rts"] = static_cast<std::int64_t>(now());
    feed.push_back(std::move(row));
    if (feed.size() > FEED_CAPACITY) feed.pop_front();
    log::ryx().info("{} {} | {} {}", event.kind, event.chn, event.summary,
                    event.note.empty() ? std::string() : "(" + event.note + ")");
  }
}

void ReaderApp::save_engine() { keeper_->save(); }

json ReaderApp::manual_signal(const std::string& text, std::int64_t ch, const std::string& chn, std::int64_t reply) {
  const double t = now();
  const auto mid = static_cast<std::int64_t>(std::floor(t * 10)) % 1'000'000;
  const auto events = keeper_->handle(
      "manual", {{"ch", ch}, {"chn", chn}, {"mid", mid}, {"ts", static_cast<std::int64_t>(t)}, {"reply", reply},
                 {"text", text}});
  json out = json::array();
  for (const auto& e : events) out.push_back(e.to_dict());
  return out;
}

void ReaderApp::set_channels(const json& channels) {
  if (!channels.is_array()) throw std::invalid_argument("the channels must be a list");
  std::vector<ChannelCfg> list;
  for (const auto& c : channels) {
    if (!c.is_object() || !c.contains("id")) throw std::invalid_argument("a channel needs an id");
    ChannelCfg cfg;
    cfg.id = channel_id(c["id"]);
    cfg.name = text_member(c, "name");
    cfg.enabled = c.contains("enabled") ? truthy(c["enabled"]) : true;
    cfg.username = text_member(c, "username");
    list.push_back(std::move(cfg));
  }
  store.settings.set_channels(list);
  store.save_settings();
  tg->set_watch(enabled_watch(store));
}

std::string ReaderApp::channel_name(std::int64_t ch) const {
  if (ch == MANUAL_CH) return MANUAL_NAME;
  for (const auto& c : store.settings.channel_list())
    if (c.id == ch) return c.name;
  return std::to_string(ch);
}

asio::awaitable<void> ReaderApp::heartbeat_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    try {
      write_heartbeat();
    } catch (const std::exception& e) {
      log::ryx().debug("heartbeat: {}", e.what());
    }
    timer.expires_after(std::chrono::seconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void ReaderApp::write_heartbeat() {
  std::string why;
  const auto bridge = _find_bridge(why);
  if (!bridge) {
    // A journal opened before keeps its folder; publishing goes on there.
    if (!journal) _set_bridge_error(std::move(why));
    return;
  }
  if (!journal || journal->folder() != *bridge) _open_journal();
  std::vector<std::string> names;
  std::int64_t count = 0;
  std::string joined;
  for (const auto& c : store.settings.channel_list()) {
    if (!c.enabled) continue;
    ++count;
    std::string name = c.name;
    std::replace(name.begin(), name.end(), '|', '/');
    if (count > 1) joined += "|";
    joined += name;
  }
  write_kv(*bridge / "reader.ryx", {
                                       {"v", "1"},
                                       {"app", "RYX Reader"},
                                       {"version", RYX_VERSION},
                                       {"time", std::to_string(static_cast<std::int64_t>(now()))},
                                       {"status", tg->status()},
                                       {"account", tg->me()},
                                       {"seq", std::to_string(journal ? journal->seq() : 0)},
                                       {"channels", std::to_string(count)},
                                       {"names", first_code_points(joined, NAMES_MAX)},
                                       {"os", os_name()},
                                   });
}

json ReaderApp::ea_status() const {
  json out = json::array();
  const auto bridge = _bridge_or_none();
  if (!bridge) return out;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*bridge / "ea", ec))
    if (entry.path().extension() == ".ryx") files.push_back(entry.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  const double t = now();
  for (const auto& file : files) {
    const Fields fields = read_kv(file);
    if (fields.empty()) continue;
    json record = fields_to_json(fields);
    std::int64_t age = 9999;
    struct stat st{};
    if (::stat(file.c_str(), &st) == 0) {
      const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
      age = static_cast<std::int64_t>(t - mtime);
    }
    record["age"] = age;
    record["file"] = file.filename().string();
    out.push_back(std::move(record));
  }
  return out;
}

json ReaderApp::ea_results(std::size_t limit) const {
  json out = json::array();
  const auto bridge = _bridge_or_none();
  if (!bridge) return out;
  struct Row {
    std::int64_t t;
    json fields;
  };
  std::vector<Row> rows;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*bridge / "ea", ec)) {
    if (entry.path().extension() != ".res") continue;
    for (auto& fields : read_lines(entry.path(), limit)) {
      fields["account"] = entry.path().stem().string();
      std::int64_t t = 0;
      if (auto it = fields.find("t"); it != fields.end() && !it->second.empty()) {
        // A t that is not a whole number sorts as 0.
        try {
          std::size_t used = 0;
          t = std::stoll(it->second, &used);
          if (used != it->second.size()) t = 0;
        } catch (const std::exception&) {
          t = 0;
        }
      }
      rows.push_back({t, fields_to_json(fields)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.t < b.t; });
  const std::size_t first = rows.size() > limit ? rows.size() - limit : 0;
  for (std::size_t i = first; i < rows.size(); ++i) out.push_back(std::move(rows[i].fields));
  return out;
}

}  // namespace ryx
