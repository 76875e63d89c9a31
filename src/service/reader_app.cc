/*
 * Passes Telegram records and manual test messages through the engine keeper and publishes the
 * trade events that come out to the journal, the live feed and the log. publish writes the journal
 * first, because the feed rows carry the sequence numbers it hands out. The journal may be missing
 * at run time: _open_journal builds or drops it, and publish, the heartbeat and a settings change
 * call it again, so that a folder which turns up later is taken into use. bridge_error_ keeps the
 * present reason for a gap between reader and terminal. Event rows and catch-up rows share the
 * counter feed_n_, on which feed_after relies to find the newer rows.
 */
#include "service/reader_app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <system_error>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/expert_files.h"
#include "bridge/journal.h"
#include "service/export_jobs.h"
#include "service/engine_keeper.h"
#include "storage/common_dir.h"
#include "storage/store.h"
#include "telegram/reader.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"
#include "util/platform.h"
#include "util/random.h"
#include "util/text.h"

namespace ryx {
namespace {

// A stored token shorter than this is replaced. A fresh one is well above it: 18 random bytes make
// 24 base64 characters.
constexpr std::size_t MIN_TOKEN = 16;

// A channel id given as a whole number or as a text of one.
std::int64_t channel_id(const json& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  if (id.is_string()) {
    // A text that is no whole number falls through to the throw below, as does a number with a
    // fraction part such as 5.0, which JSON holds as a float.
    if (const auto value = whole_number(id.get_ref<const std::string&>())) return *value;
  }
  throw std::invalid_argument("a channel id must be a whole number");
}

// Whether the settings hold an API id of their own.
bool own_api(const json& api_id) {
  // The number 0, the empty text and the text "0" all count as not set, and so does a null.
  if (api_id.is_number()) return api_id.get<double>() != 0;
  if (api_id.is_string()) return !api_id.get<std::string>().empty() && api_id.get<std::string>() != "0";
  return false;
}

json fields_to_json(const Fields& fields) {
  // Starting from an object makes empty fields come out as {} and not as null.
  json out = json::object();
  for (const auto& [k, v] : fields) out[k] = v;
  return out;
}

constexpr std::string_view NAME_IT = "--common <folder> or the setting common_dir";

// Why there is no Common folder, for a trader: what it means, where the
// reader looked and how to name the folder.
std::string no_common_folder(const json& setting) {
  // A setting that is not a text, such as null, counts as nothing typed. A typed folder is the
  // only one the message names; the searched places are listed only without one.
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

// The post time of the newest stored message of the configured channels, 0 when none.
double newest_post_time(const Store& store) {
  // Takes the largest ts and not that of the last record, over the whole stored history of enabled
  // and disabled channels alike. A record whose ts is missing or no integer is passed over.
  std::int64_t newest = 0;
  for (const auto& channel : store.settings.channel_list())
    for (const auto& record : store.read_history(channel.id)) {
      const auto it = record.find("ts");
      if (it != record.end() && it->is_number_integer()) newest = std::max(newest, it->get<std::int64_t>());
    }
  return static_cast<double>(newest);
}

// Keyed by id, so a channel listed twice keeps the name of its last enabled entry.
std::map<std::int64_t, std::string> enabled_watch(const Store& store) {
  std::map<std::int64_t, std::string> watch;
  for (const auto& c : store.settings.channel_list())
    if (c.enabled) watch[c.id] = c.name;
  return watch;
}

}  // namespace

// Members are initialised in the order the class declares them. clock_ and bridge_lock_ read
// options_, so options_ must stay declared ahead of both. The template lookup holds the store by
// reference, so the store has to outlive this object.
ReaderApp::ReaderApp(Store& s, ReaderAppOptions options)
    : store_(s),
      engine_([&s](std::int64_t ch) -> std::shared_ptr<const Template> { return s.template_for(ch); },
             setting_number(s.settings.open_hours, "open_hours"),
             setting_integer(s.settings.dup_window, "dup_window")),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()),
      bridge_lock_(std::move(options_.bridge_lock)) {
  // Works on a copy, so that filling in the clock does not change the options object the caller
  // shares.
  ReaderOptions telegram = options_.telegram ? *options_.telegram : ReaderOptions{};
  if (!telegram.clock) telegram.clock = clock_;
  // Both callbacks below hold this, so the object must stay at its address while the reader lives;
  // the class forbids copying for the same effect.
  tg_ = std::make_unique<TelegramReader>(
      store_, [this](const std::string& status) { _tg_status(status); }, std::move(telegram));
  tg_->set_handler([this](std::string op, json record) { return on_telegram(std::move(op), std::move(record)); });
  // exports_ is declared after tg_ and clock_, so it is destroyed before the reader and the clock
  // it is handed here.
  exports_ = std::make_unique<ExportJobs>(
      store_, *tg_, [this](std::int64_t ch) { return channel_name(ch); }, *clock_);
  started_ = now();
  token_ = _token();
  _open_journal();
  keeper_ = std::make_unique<EngineKeeper>(*this);
  // With load_state_later the caller has to see to the loading; until that is done, state_ready
  // keeps its callers waiting.
  if (!options_.load_state_later) keeper_->load();
}

// Defined here because the header only forward-declares the types behind the unique_ptr members,
// and deleting them needs their full definitions.
ReaderApp::~ReaderApp() = default;

double ReaderApp::now() const { return clock_->now(); }

// Keeps the token in the file when its trimmed text is printable ASCII and at least MIN_TOKEN
// long, and otherwise writes a fresh one over it. An empty or short token is replaced without a
// log line; one with other characters is replaced with a warning.
std::string ReaderApp::_token() {
  const auto path = store_.token_path();
  if (auto text = read_file(path)) {
    const std::string t(trim_blanks(*text));
    // The page sends the token in a header, which carries printable ASCII only.
    const bool printable = std::all_of(t.begin(), t.end(), [](char c) { return c >= ' ' && c <= '~'; });
    if (printable && t.size() >= MIN_TOKEN) return t;
    if (!printable) log::ryx().warn("{} holds characters other than printable ASCII; a new token replaces it", path.string());
  }
  std::string fresh = base64url_unpadded(secure_random_bytes(18));
  write_file_atomic(path, fresh, FileMode::owner_only);
  make_private(path);
  return fresh;
}

std::optional<fs::path> ReaderApp::_bridge_or_none() const {
  try {
    return store_.bridge_dir();
  } catch (const std::exception&) {
    return std::nullopt;  // a Common folder we cannot write to counts as none, until the next try
  }
}

// Tells two failures apart: an empty result from the store means no folder was found, an exception
// means there is one that cannot be used. `why` is set only when nothing is returned.
std::optional<fs::path> ReaderApp::_find_bridge(std::string& why) const {
  try {
    if (auto bridge = store_.bridge_dir()) return bridge;
    why = no_common_folder(store_.settings.common_dir);
  } catch (const std::exception& e) {
    why = "cannot use the Common folder (" + std::string(e.what()) +
          "): trade events will not reach the terminal (MetaTrader 5) until it can be written to. Name another "
          "with " +
          std::string(NAME_IT) + ".";
  }
  return std::nullopt;
}

// An empty text clears the error without a log line. After that the same text counts as a change
// again, so a fault that comes back is logged anew.
void ReaderApp::_set_bridge_error(std::string text) {
  if (text == bridge_error_) return;
  bridge_error_ = std::move(text);
  if (!bridge_error_.empty()) log::ryx().warn("{}", bridge_error_);
}

// Builds a new Journal on every call, even when the folder is the same. Without a folder, or when
// opening fails with a system error, the old journal is dropped, so that journal_ is either usable
// or null.
void ReaderApp::_open_journal() {
  std::string why;
  const auto bridge = _find_bridge(why);
  if (!bridge) {
    journal_.reset();
    _set_bridge_error(std::move(why));
    return;
  }
  // Worked out before journal_ and bridge_error_ change below. The info line then appears for a
  // first opening, another folder or the end of an error, and not each time a settings change
  // reopens the same journal.
  const bool news = !journal_ || journal_->folder() != *bridge || !bridge_error_.empty();
  try {
    // A lock the caller passed in for this folder is kept. For another folder the new lock is
    // taken before the old one is let go, so a refusal leaves the earlier lock and journal as they
    // were.
    if (options_.lock_bridge && (!bridge_lock_ || bridge_lock_->folder() != *bridge)) {
      // Refuses with FolderBusy, which goes on to the caller, when another
      // process publishes into this folder.
      bridge_lock_ = std::make_unique<FolderLock>(*bridge, JOURNAL_LOCK);
    }
    journal_ = std::make_unique<Journal>(*bridge, store_.journal_state_path(), clock_);
  } catch (const std::system_error& e) {
    // A bridge folder we cannot write to counts as none until the next try.
    journal_.reset();
    _set_bridge_error("cannot open the journal in " + bridge->string() + " (" + e.what() +
                      "): trade events will not reach the terminal (MetaTrader 5) until it can be written.");
    return;
  }
  if (news) log::ryx().info("trade events go to the journal {}", journal_->path().string());
  _set_bridge_error("");
}

void ReaderApp::_tg_status(const std::string& status) {
  log::ryx().info("telegram: {}", status);
  // last_seen_ is 0 until the first record or online heartbeat of this run, so the first
  // connection falls back on the newest stored post time. With nothing stored either, the report
  // starts from 0.
  if (status == "online") {
    // Taken now, before live updates or the catch-up move last_seen_ on.
    catching_up_ = CatchUpReport{.last_seen = last_seen_ > 0 ? last_seen_ : newest_post_time(store_),
                                 .connected = now(),
                                 .channels = {}};
    tg_->set_watch(enabled_watch(store_));
  }
}

// Fills in a copy, so catching_up_ stays as the connection began it and a second report on the
// same connection would not list its channels twice.
void ReaderApp::_report_catch_up(const std::vector<CatchUpChannel>& channels) {
  CatchUpReport report = catching_up_;
  for (const CatchUpChannel& c : channels)
    report.channels.push_back({.name = c.name.empty() ? channel_name(c.ch) : c.name,
                               .passed = c.passed,
                               .at_limit = c.at_limit});
  const std::string summary = report.summary();
  if (report.limit_reached())
    log::ryx().warn("CATCHUP | {}", summary);
  else
    log::ryx().info("CATCHUP | {}", summary);
  // The row has seq 0, the same value publish gives an event without a journal line. ts is the
  // moment of connecting, rts the moment of this report.
  json row = {{"kind", "CATCHUP"}, {"ch", 0},      {"chn", "Telegram"},
              {"mid", 0},           {"summary", summary}, {"text", ""},
              {"note", ""},         {"seq", 0},           {"ts", static_cast<std::int64_t>(report.connected)},
              {"rts", static_cast<std::int64_t>(now())}};
  json detail = json::array();
  for (const auto& c : report.channels)
    detail.push_back({{"chn", c.name}, {"passed", c.passed}, {"at_limit", c.at_limit}});
  row["catch_up"] = {{"last_seen", static_cast<std::int64_t>(report.last_seen)},
                     {"connected", static_cast<std::int64_t>(report.connected)},
                     {"channels", std::move(detail)}};
  // Each step of the counter goes with one row pushed; feed_after counts back from the end of the
  // feed and would return wrong rows if a number were skipped.
  row["n"] = ++feed_n_;
  feed_.push_back(std::move(row));
  // Only the row is dropped, the counter goes on: with a capacity of 400, pushing row 401 removes
  // row 1.
  if (feed_.size() > FEED_CAPACITY) feed_.pop_front();
  last_catch_up_ = std::move(report);
}

// Awaits nothing, so one record is handled to its end before another can begin. The arguments are
// taken by value, because a coroutine can run on after the caller's own are gone.
asio::awaitable<void> ReaderApp::on_telegram(std::string op, json record) {
  // Set ahead of the handling, so it counts as seen even when handling the record throws.
  last_seen_ = now();
  handle_record(op, record);
  co_return;
}

void ReaderApp::handle_record(const std::string& op, const json& record) { keeper_->handle(op, record); }

// Writes all events in one append, then adds a feed row and a log line for each. A journal failure
// does not stop the second part: the page still shows the events, with seq 0.
void ReaderApp::publish(const std::vector<Event>& events, const std::string& before) {
  if (events.empty()) return;
  // Any exception from the new try, a busy folder included, is logged and ends here. If there is
  // still no journal, the events go to the feed and the log only, and tally_ stays as it was.
  if (!journal_) {
    try {
      _open_journal();  // a Common folder may have appeared since the last try
    } catch (const std::exception& e) {
      log::ryx().error("cannot write the journal: {}", e.what());
    }
  }
  std::vector<std::int64_t> seqs;
  if (journal_) {
    const auto count = static_cast<std::int64_t>(events.size());
    // Set before the append, so that a failed try also names its journal.
    tally_.journal = journal_->path();
    try {
      seqs = journal_->append(events);
      tally_.written += count;
      _set_bridge_error("");
    } catch (const SequenceFileError& e) {
      // The lines are in the journal and the expert acts on them; the
      // numbers can be recovered from there at the next start.
      seqs = e.numbers();
      tally_.written += count;
      // Numbers 7, 8 and 9 read "events 7 to 9 are in the journal all the same"; a single 7 reads
      // "event 7 is".
      const std::string numbers = seqs.size() == 1 ? "event " + std::to_string(seqs.front()) + " is"
                                                   : "events " + std::to_string(seqs.front()) + " to " +
                                                         std::to_string(seqs.back()) + " are";
      log::ryx().error("cannot save the sequence number in {} ({}); {} in the journal all the same",
                       journal_->state_file().string(), e.what(), numbers);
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
    ++feed_n_;
    json row = event.to_dict();
    // A signal without a stop-loss is often commentary read as a market
    // order; the page warns about it, also when an edit or an update leaves
    // the trade without one. The journal line stays as it is.
    row["no_sl"] = (event.kind == EV_OPEN || event.kind == EV_REOPEN || event.kind == EV_MODIFY) && event.sl == 0.0;
    // seqs is empty when there was no journal or the append failed, and every row then gets 0.
    // Otherwise the numbers match the events by position.
    row["seq"] = i < seqs.size() ? seqs[i] : 0;
    row["n"] = feed_n_;
    row["rts"] = static_cast<std::int64_t>(now());
    if (!before.empty() && (event.kind == EV_MODIFY || event.kind == EV_REOPEN)) row["before"] = before;
    feed_.push_back(std::move(row));
    if (feed_.size() > FEED_CAPACITY) feed_.pop_front();
    log::ryx().info("{} {} | {} {}", event.kind, event.chn, event.summary,
                    event.note.empty() ? std::string() : "(" + event.note + ")");
  }
}

void ReaderApp::save_engine() { keeper_->save(); }

// Looks every 20 ms and gives the event loop free in between, so other work can go on while the
// state is being read. Returns without waiting when the state is already there.
asio::awaitable<void> ReaderApp::state_ready() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!keeper_->loaded()) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

json ReaderApp::manual_signal(const std::string& text, std::int64_t ch, const std::string& chn, std::int64_t reply) {
  const double t = now();
  // Makes a message id from the time in tenths of a second, kept below a million: 1700000123.45
  // gives 17000001234 and so 1234. Two messages within the same tenth share an id, and ids come
  // round again after 100,000 seconds, about 28 hours.
  const auto mid = static_cast<std::int64_t>(std::floor(t * 10)) % 1'000'000;
  // Goes to the keeper directly and not through on_telegram, so a test message does not move
  // last_seen_, which stands for contact with Telegram.
  const auto events = keeper_->handle(
      "manual", {{"ch", ch}, {"chn", chn}, {"mid", mid}, {"ts", static_cast<std::int64_t>(t)}, {"reply", reply},
                 {"text", text}});
  json out = json::array();
  for (const auto& e : events) out.push_back(e.to_dict());
  return out;
}

// Reads the whole list before it touches the settings, so one bad entry throws and leaves the
// configured channels as they were. Saving comes before the new watch; if it throws, the reader
// goes on watching the old set.
void ReaderApp::set_channels(const json& channels) {
  if (!channels.is_array()) throw std::invalid_argument("the channels must be a list");
  std::vector<ChannelCfg> list;
  for (const auto& c : channels) {
    if (!c.is_object() || !c.contains("id")) throw std::invalid_argument("a channel needs an id");
    ChannelCfg cfg;
    cfg.id = channel_id(c["id"]);
    cfg.name = text_member(c, "name");
    // An entry that does not mention enabled counts as enabled.
    cfg.enabled = c.contains("enabled") ? truthy(c["enabled"]) : true;
    cfg.username = text_member(c, "username");
    list.push_back(std::move(cfg));
  }
  store_.settings.set_channels(list);
  store_.save_settings();
  tg_->set_watch(enabled_watch(store_));
}

// The manual channel is checked first, so its name wins over a configured channel with the same
// id. Disabled channels are found too, and an unknown id is shown as its number.
std::string ReaderApp::channel_name(std::int64_t ch) const {
  if (ch == MANUAL_CH) return MANUAL_NAME;
  for (const auto& c : store_.settings.channel_list())
    if (c.id == ch) return c.name;
  return std::to_string(ch);
}

// Beats once at the start and then after each pause of 5 seconds. An exception from one beat is
// logged and the loop goes on; the wait stands outside the try, so cancelling it does end the
// loop.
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
  // Done ahead of the folder check, so the time moves on while Telegram is online even without a
  // Common folder.
  if (tg_->status() == "online") last_seen_ = now();
  std::string why;
  const auto bridge = _find_bridge(why);
  if (!bridge) {
    // A journal opened before keeps its folder; publishing goes on there.
    if (!journal_) _set_bridge_error(std::move(why));
    return;
  }
  // Moves the journal when the folder has appeared or changed since the last beat. If opening it
  // fails with a system error, the heartbeat below is still tried, with seq 0.
  if (!journal_ || journal_->folder() != *bridge) _open_journal();
  Heartbeat beat{.time = static_cast<std::int64_t>(now()),
                 .status = tg_->status(),
                 .account = tg_->me(),
                 .seq = journal_ ? journal_->seq() : 0,
                 .channels = {},
                 .os = os_name()};
  for (const auto& c : store_.settings.channel_list())
    if (c.enabled) beat.channels.push_back(c.name);
  // The qualifier is needed: inside the class the plain name would find this member function and
  // hide the free one.
  ryx::write_heartbeat(*bridge, beat);
}

namespace {

// An expert's status record: the file's entries, then its age in whole
// seconds at `now` (9999 when the file's time cannot be read), then its name.
json expert_record(json fields, std::string file, std::optional<double> changed, double now) {
  // Set after the file's own entries, so an entry called age or file in the status file is
  // overwritten.
  fields["age"] = ExpertStatus::age_at(changed, now).value_or(9999);
  fields["file"] = std::move(file);
  return fields;
}

}  // namespace

// Reads the folder at every call, unlike status(), which goes through the kept lookup. No usable
// folder gives an empty list and no error.
json ReaderApp::ea_status() const {
  json out = json::array();
  const auto bridge = _bridge_or_none();
  if (!bridge) return out;
  const double t = now();
  for (ExpertStatus& status : read_expert_status(*bridge)) {
    out.push_back(expert_record(fields_to_json(status.fields), std::move(status.file), status.changed, t));
  }
  return out;
}

json ReaderApp::ea_results(std::size_t limit) const {
  json out = json::array();
  const auto bridge = _bridge_or_none();
  if (!bridge) return out;
  for (const Fields& fields : read_expert_results(*bridge, limit)) out.push_back(fields_to_json(fields));
  return out;
}

// Returns a reference to the kept lookup, which a later call may replace in place; callers should
// finish with it before asking again.
const ReaderApp::StateLookup& ReaderApp::_state_lookup() const {
  StateLookup& kept = state_lookup_;
  const double t = now();
  const json& setting = store_.settings.common_dir;
  // A lookup made at 100.0 serves until just before 101.0. At a clock time of 99.0 the second test
  // fails and it is made again; without that test a clock set back would keep the old view until
  // it had caught up.
  if (kept.done && t >= kept.at && t - kept.at < STATE_LOOKUP_SECONDS && kept.setting == setting) return kept;
  // Built aside and moved in at the end, so an exception on the way leaves the earlier lookup
  // whole.
  StateLookup fresh;
  fresh.done = true;
  fresh.at = t;
  fresh.setting = setting;
  // In demo mode the Common folder stays empty here, while the experts below are still read.
  if (!options_.demo) {
    try {
      if (auto common = store_.common_dir()) fresh.common = common->string();
    } catch (const std::exception&) {
      // An unreadable Common folder shows as none.
    }
  }
  if (const auto bridge = _bridge_or_none()) {
    for (ExpertStatus& status : read_expert_status(*bridge)) {
      // Keeps the time of change and not the age, so that status() can work out a current age from
      // a kept lookup.
      fresh.experts.push_back({fields_to_json(status.fields), std::move(status.file), status.changed});
    }
  }
  kept = std::move(fresh);
  return kept;
}

ReaderStatus ReaderApp::status() const {
  const Settings& s = store_.settings;
  ReaderStatus v;
  v.status = tg_->status();
  v.me = tg_->me();
  v.tg_error = tg_->last_error();
  v.tg_available = tg_->available();
  v.seq = journal_ ? journal_->seq() : 0;
  v.demo = options_.demo;
  const StateLookup& lookup = _state_lookup();
  v.common = lookup.common;
  v.channels = s.channels;
  const double t = now();
  for (const StateLookup::Expert& expert : lookup.experts) {
    v.eas.push_back(expert_record(expert.fields, expert.file, expert.changed, t));
  }
  v.proxy = s.proxy;
  v.common_dir = s.common_dir;
  v.web_port = s.web_port;
  v.open_hours = s.open_hours;
  v.dup_window = s.dup_window;
  // The snapshot says only whether an API id is set, not which one.
  v.own_api = own_api(s.api_id);
  v.uptime = static_cast<std::int64_t>(now() - started_);
  v.feed_n = feed_n_;
  v.bridge_error = bridge_error_;
  return v;
}

// Returns the newest rows when more than `max` are waiting, so a caller far behind misses those in
// between. With the counter at 1000 and 400 rows kept, n = 100 gives 900, limited to the 400 kept
// and then to the default 200: rows 801 to 1000.
FeedPage ReaderApp::feed_after(std::int64_t n, std::size_t max) const {
  FeedPage page;
  page.n = feed_n_;
  // Rows are numbered without gaps, so the newer ones are the tail.
  const std::int64_t after = std::max<std::int64_t>(n, 0);
  // An n above the counter, as from a page left open since an earlier run, gives a negative
  // difference that is clamped to 0 rows; page.n then tells the caller the present counter.
  const auto newer = static_cast<std::size_t>(
      std::clamp<std::int64_t>(feed_n_ - after, 0, static_cast<std::int64_t>(feed_.size())));
  const std::size_t count = std::min(newer, max);
  for (auto it = feed_.end() - static_cast<std::ptrdiff_t>(count); it != feed_.end(); ++it) page.rows.push_back(*it);
  return page;
}

const std::string& ReaderApp::telegram_status() const { return tg_->status(); }

asio::awaitable<std::string> ReaderApp::login_qr() { co_return co_await tg_->qr_start(); }

// This and the next two steps take their text by value, so that it lives in the coroutine while
// the request is awaited, and read the status only after the step is done.
asio::awaitable<std::string> ReaderApp::login_phone(std::string phone) {
  co_await tg_->phone_start(std::move(phone));
  co_return tg_->status();
}

asio::awaitable<std::string> ReaderApp::login_code(std::string code) {
  co_await tg_->phone_code(std::move(code));
  co_return tg_->status();
}

asio::awaitable<std::string> ReaderApp::login_password(std::string password) {
  co_await tg_->password(std::move(password));
  co_return tg_->status();
}

asio::awaitable<void> ReaderApp::logout() { co_await tg_->logout(); }

asio::awaitable<json> ReaderApp::dialogs() {
  const std::vector<Dialog> list = co_await tg_->dialogs();
  // Gathered after the wait for Telegram, so a channel list changed in the meantime already
  // counts.
  std::set<std::int64_t> enabled;
  for (const auto& c : store_.settings.channel_list())
    if (c.enabled) enabled.insert(c.id);
  json rows = json::array();
  for (const Dialog& d : list) {
    rows.push_back(
        {{"id", d.id}, {"title", d.title}, {"username", d.username}, {"kind", d.kind}, {"enabled", enabled.count(d.id) > 0}});
  }
  co_return rows;
}

asio::awaitable<std::vector<json>> ReaderApp::fetch_history(std::int64_t ch, std::int64_t start, std::int64_t end,
                                                            int limit) {
  co_return co_await tg_->history(ch, start, end, {}, limit);
}

std::vector<json> ReaderApp::stored_history(std::int64_t ch, std::size_t lines) const {
  return store_.read_history(ch, lines);
}

void ReaderApp::stop_telegram() { tg_->shutdown(); }

asio::awaitable<std::string> ReaderApp::connect_telegram() {
  co_await tg_->connect();
  co_return tg_->status();
}

asio::awaitable<std::string> ReaderApp::start_export(std::optional<std::int64_t> ch, std::string from,
                                                     std::string to) {
  co_return co_await exports_->start_export(ch, std::move(from), std::move(to));
}

json ReaderApp::export_jobs() const { return exports_->jobs(); }

std::optional<ExportJob> ReaderApp::export_job(const std::string& id) const {
  // The job is copied out, so the caller gets a snapshot and no pointer into the list of jobs.
  const ExportJob* job = exports_->job(id);
  if (!job) return std::nullopt;
  return *job;
}

json ReaderApp::rebuild_replay(const fs::path& archive) { return exports_->rebuild_replay(archive); }

std::shared_ptr<const Template> ReaderApp::template_for(std::int64_t ch) { return store_.template_for(ch); }

// Nothing has to be told to engine_: the lookup it was given in the constructor asks the store at
// each call.
void ReaderApp::save_template(std::int64_t ch, Template tpl) {
  store_.save_template(ch, std::make_shared<Template>(std::move(tpl)));
}

const Settings& ReaderApp::settings() const { return store_.settings; }

// The journal is opened last, on settings already saved. If another process holds the new folder,
// the exception reaches the caller with the change in force and on disk.
void ReaderApp::change_settings(const std::function<void(Settings&)>& edit) {
  edit(store_.settings);
  store_.save_settings();
  _open_journal();
}

std::optional<fs::path> ReaderApp::journal_path() const {
  if (!journal_) return std::nullopt;
  return journal_->path();
}

}  // namespace ryx
