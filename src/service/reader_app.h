#pragma once
// ReaderApp: the reader service. It ties Telegram access, the thread engine,
// the signal journal and the web interface together, for the whole run. Every
// record the Telegram reader delivers comes to on_telegram, which keeps the
// channel history, asks the engine for trade events and publishes them
// (journal, live feed, log, engine state). Its parts stay inside: callers
// (the web endpoints, the command line, a desktop front end) use its
// operations and the value snapshots they return.
//
// Everything runs on the one event loop; the handlers never wait in the
// middle, so no two of them interleave.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "recognise/template.h"
#include "service/status.h"
#include "storage/settings.h"
#include "threads/engine.h"
#include "util/json.h"

namespace ryx {

class Clock;
class ExportJobs;
class Store;
class Journal;
class EngineKeeper;
class FolderLock;
class TelegramReader;
struct CatchUpChannel;
struct CheckFacts;
struct ReaderOptions;

inline constexpr std::int64_t MANUAL_CH = 0;
inline constexpr const char* MANUAL_NAME = "Manual test";
inline constexpr std::size_t FEED_CAPACITY = 400;
// The state's view of the Common folder and the expert status files is at
// most this many seconds old.
inline constexpr double STATE_LOOKUP_SECONDS = 1.0;

struct ReaderAppOptions {
  // Time for the feed, the journal and Telegram access; empty: the system clock.
  std::shared_ptr<Clock> clock;
  // Publishing commands hold the bridge folder's lock, so that a second
  // process cannot hand out the same sequence numbers.
  bool lock_bridge = false;
  // The lock on the bridge folder when the caller took it already, before it
  // changed anything; kept while the journal stays in that folder.
  std::shared_ptr<FolderLock> bridge_lock;
  // Passed on to the Telegram reader (client factory, connect timeout); its
  // clock is the service's unless it names its own.
  std::shared_ptr<ReaderOptions> telegram;
  // Demo mode: Telegram is a made-up account (the factory above), and the
  // page shows fixed demo values in place of the Common folder.
  bool demo = false;
  // The engine state is then loaded by the caller (state().load(), or read
  // on another thread and installed), so a large one does not hold up the start.
  bool load_state_later = false;
};

// What became of the journal lines of the events published so far.
struct JournalTally {
  std::int64_t written = 0;       // events whose lines are in a journal
  std::int64_t failed = 0;        // events whose lines could not be written
  std::filesystem::path journal;  // the journal last written to or tried
  std::string error;              // the text of the last failure
};

// One page of the live feed.
struct FeedPage {
  json rows = json::array();  // feed rows, oldest first
  std::int64_t n = 0;         // the feed counter when the page was made
};

// The newest message id of every configured channel's history (the largest
// mid of its records, since edits of older messages are recorded too).
// Channels without a readable record are left out.
[[nodiscard]] std::map<std::int64_t, std::int64_t> catch_up_map(const Store& store);

class ReaderApp {
 public:
  // Builds, in order: the engine (state from engine_state.json), the feed,
  // the Telegram reader, the access token and the journal. Throws FolderBusy
  // when lock_bridge is set and another process holds the bridge folder.
  // Without a usable bridge folder it logs a warning that says why.
  explicit ReaderApp(Store& store, ReaderAppOptions options = {});
  ~ReaderApp();
  ReaderApp(const ReaderApp&) = delete;
  ReaderApp& operator=(const ReaderApp&) = delete;

  // --- what the page shows ---

  // The web interface's access token; it does not change while the process runs.
  [[nodiscard]] const std::string& token() const { return token_; }
  // Gathered at every call, except that the Common folder and the expert
  // status files are looked up again only after STATE_LOOKUP_SECONDS or when
  // the Common folder setting changed; the experts' ages are those of now.
  [[nodiscard]] ReaderStatus status() const;
  // The feed rows numbered above n, in feed order, at most the newest `max`.
  [[nodiscard]] FeedPage feed_after(std::int64_t n, std::size_t max = 200) const;
  [[nodiscard]] const std::string& telegram_status() const;
  [[nodiscard]] double now() const;
  [[nodiscard]] bool demo() const { return options_.demo; }

  // --- Telegram login and reading ---

  // Starts a QR login and returns its URL.
  asio::awaitable<std::string> login_qr();
  // Each returns the Telegram status after the step ("code_wait",
  // "need_password", "online", ...).
  asio::awaitable<std::string> login_phone(std::string phone);
  asio::awaitable<std::string> login_code(std::string code);
  asio::awaitable<std::string> login_password(std::string password);
  asio::awaitable<void> logout();
  // The account's dialogs as the page lists them: id, title, username, kind,
  // and enabled (a configured channel whose stored enabled is true).
  asio::awaitable<json> dialogs();
  // The channel's message records from Telegram between start and end (Unix
  // seconds; end 0: up to the newest), oldest first, at most limit.
  asio::awaitable<std::vector<json>> fetch_history(std::int64_t ch, std::int64_t start, std::int64_t end,
                                                   int limit);
  // The records of the last `lines` lines of the channel's history file.
  [[nodiscard]] std::vector<json> stored_history(std::int64_t ch, std::size_t lines) const;
  // Keeps Telegram connected for as long as it runs: waits for an API key or
  // a login, catches up after every connection, reconnects after every loss.
  asio::awaitable<void> connection_loop();
  // Closes Telegram access; must happen before the event loop goes.
  void stop_telegram();
  // What the latest (re)connection missed and caught up; none before the first catch-up.
  [[nodiscard]] const std::optional<CatchUpReport>& last_catch_up() const { return last_catch_up_; }

  // --- channels, templates, settings ---

  // A list of channel objects (id, name, enabled, username); saves the
  // settings and watches the enabled ones at once.
  void set_channels(const json& channels);
  [[nodiscard]] std::string channel_name(std::int64_t ch) const;
  [[nodiscard]] std::shared_ptr<const Template> template_for(std::int64_t ch);
  // Stores the channel's template; the live engine reads with it from the
  // next message on.
  void save_template(std::int64_t ch, Template tpl);
  [[nodiscard]] const Settings& settings() const;
  // Runs `edit` on the settings, saves them and opens the journal again, so
  // that a changed Common folder takes effect at once. When `edit` throws,
  // what it changed so far stays in force but is not saved.
  void change_settings(const std::function<void(Settings&)>& edit);

  // --- messages and publishing ---

  // op "new", "edit" or "delete" with a message or deletion record.
  asio::awaitable<void> on_telegram(std::string op, json record);
  // The same without the event loop, for callers that are not coroutines.
  void handle_record(const std::string& op, const json& record);
  // The web page's test message; returns the events' records.
  json manual_signal(const std::string& text, std::int64_t ch = MANUAL_CH, const std::string& chn = MANUAL_NAME,
                     std::int64_t reply = 0);
  void save_engine();
  // The engine state on disk and the road of every input (engine_keeper.h).
  [[nodiscard]] EngineKeeper& state() { return *keeper_; }
  // Returns once the engine holds its saved state (run reads it while the
  // page is already served, so a test message may come first).
  asio::awaitable<void> state_ready();

  // --- history exports ---

  // Starts an export job for the channel's messages from `from` to `to`
  // (year-month-day texts; an empty `to` exports up to now) as a task on the
  // caller's event loop and returns the job's id at once. What goes wrong
  // (a bad date, no channel, Telegram offline, a failed fetch) ends the job
  // in "error" with its text, not this call.
  asio::awaitable<std::string> start_export(std::optional<std::int64_t> ch, std::string from, std::string to);
  // Every export job record of this run, oldest first, as JSON.
  [[nodiscard]] json export_jobs() const;
  // One export job as it stands now; none for an unknown id.
  [[nodiscard]] std::optional<ExportJob> export_job(const std::string& id) const;
  // Reads an archive written by an export and writes its archive and replay
  // file anew with the channel's current template; returns their description.
  json rebuild_replay(const std::filesystem::path& archive);
  // Connects to Telegram once, without the reconnecting of connection_loop,
  // and returns the status afterwards ("online" when logged in).
  asio::awaitable<std::string> connect_telegram();

  // --- the terminal ---

  asio::awaitable<void> heartbeat_loop();
  void write_heartbeat();
  [[nodiscard]] json ea_status() const;
  [[nodiscard]] json ea_results(std::size_t limit = 100) const;
  // Why trade events do not reach the terminal at the moment, "" while they
  // do: no Common folder, one that cannot be written, or a failing journal.
  [[nodiscard]] const std::string& bridge_error() const { return bridge_error_; }
  [[nodiscard]] const JournalTally& journal_tally() const { return tally_; }
  // The journal trade events go to now; none while there is no bridge folder.
  [[nodiscard]] std::optional<std::filesystem::path> journal_path() const;

  // --- help for the user and for support ---

  // What the setup checks look at, gathered now (doctor.cc).
  [[nodiscard]] CheckFacts check_facts();
  // The support bundle's ZIP bytes (support_bundle.cc).
  [[nodiscard]] std::string support_bundle();

 private:
  // Runs every input through the engine and publishes its events, in the
  // order that makes a kill at any moment harmless.
  friend class EngineKeeper;

  // `before`, when given, is how an edited signal read before the edit: the
  // feed rows of its changed trade ("MODIFY", "REOPEN") carry it.
  void publish(const std::vector<Event>& events, const std::string& before = {});
  std::string _token();
  void _open_journal();
  void _tg_status(const std::string& status);
  // Completes the report begun when the connection went online with what
  // the catch-up passed on, and shows it in the feed and the log.
  void _report_catch_up(const std::vector<CatchUpChannel>& channels);
  // The bridge folder, or none also when it cannot be created.
  [[nodiscard]] std::optional<std::filesystem::path> _bridge_or_none() const;
  // The same, with the reason for none in words for the user.
  [[nodiscard]] std::optional<std::filesystem::path> _find_bridge(std::string& why) const;
  // Logged as a warning when it changes, so that a heartbeat every 5 seconds
  // does not repeat it.
  void _set_bridge_error(std::string text);

  // What the state shows of the file system, kept so that a page polling
  // often does not search for the Common folder and list the experts at
  // every request.
  struct StateLookup {
    bool done = false;
    double at = 0;          // clock time of the lookup
    json setting;           // the common_dir setting it was made for
    std::string common;     // the Common folder, "" when none
    struct Expert {
      json fields;                    // the status file's entries
      std::string file;               // its name
      std::optional<double> changed;  // when it last changed
    };
    std::vector<Expert> experts;
  };
  // The lookup, made again when it is older than STATE_LOOKUP_SECONDS (or
  // from a clock set back) or made for another common_dir setting.
  const StateLookup& _state_lookup() const;

  Store& store_;
  ThreadEngine engine_;
  std::deque<json> feed_;  // the last FEED_CAPACITY rows
  std::int64_t feed_n_ = 0;
  ReaderAppOptions options_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<FolderLock> bridge_lock_;
  std::unique_ptr<TelegramReader> tg_;
  std::unique_ptr<Journal> journal_;
  double started_ = 0;
  std::string token_;
  std::string bridge_error_;
  JournalTally tally_;
  std::unique_ptr<ExportJobs> exports_;
  std::unique_ptr<EngineKeeper> keeper_;
  // The last message received or heartbeat written while online (Unix seconds).
  double last_seen_ = 0;
  CatchUpReport catching_up_;  // begun when the connection goes online
  std::optional<CatchUpReport> last_catch_up_;
  mutable StateLookup state_lookup_;
};

}  // namespace ryx
