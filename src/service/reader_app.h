#pragma once
// ReaderApp: the reader service. It ties Telegram access, the thread engine,
// the signal journal and the web interface together, for the whole run. Every
// record the Telegram reader delivers comes to on_telegram, which keeps the
// channel history, asks the engine for trade events and publishes them
// (journal, live feed, log, engine state).
//
// Everything runs on the one event loop; the handlers never wait in the
// middle, so no two of them interleave.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "threads/engine.h"
#include "util/json.h"

namespace ryx {

class Store;
class Journal;
class EngineKeeper;
class FolderLock;
class TelegramReader;
struct ReaderOptions;

inline constexpr std::int64_t MANUAL_CH = 0;
inline constexpr const char* MANUAL_NAME = "Manual test";
inline constexpr std::size_t FEED_CAPACITY = 400;

struct ReaderAppOptions {
  // Wall-clock time in Unix seconds; empty: the system clock.
  std::function<double()> now;
  // Publishing commands hold the bridge folder's lock, so that a second
  // process cannot hand out the same sequence numbers.
  bool lock_bridge = false;
  // The lock on the bridge folder when the caller took it already, before it
  // changed anything; kept while the journal stays in that folder.
  std::shared_ptr<FolderLock> bridge_lock;
  // Passed on to the Telegram reader (library path, connect timeout, clock).
  std::shared_ptr<ReaderOptions> telegram;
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

  Store& store;
  ThreadEngine engine;
  std::deque<json> feed;  // the last FEED_CAPACITY rows
  std::int64_t feed_n = 0;
  std::unique_ptr<TelegramReader> tg;
  std::unique_ptr<Journal> journal;
  double started = 0;
  std::string token;

  // op "new", "edit" or "delete" with a message or deletion record.
  asio::awaitable<void> on_telegram(std::string op, json record);
  // The same without the event loop, for callers that are not coroutines.
  void handle_record(const std::string& op, const json& record);
  void publish(const std::vector<Event>& events);
  void save_engine();
  // The web page's test message; returns the events' records.
  json manual_signal(const std::string& text, std::int64_t ch = MANUAL_CH, const std::string& chn = MANUAL_NAME,
                     std::int64_t reply = 0);
  // A list of channel objects (id, name, enabled, username); saves the
  // settings and watches the enabled ones at once.
  void set_channels(const json& channels);
  [[nodiscard]] std::string channel_name(std::int64_t ch) const;

  asio::awaitable<void> heartbeat_loop();
  void write_heartbeat();
  [[nodiscard]] json ea_status() const;
  [[nodiscard]] json ea_results(std::size_t limit = 100) const;

  // Why trade events do not reach the terminal at the moment, "" while they
  // do: no Common folder, one that cannot be written, or a failing journal.
  [[nodiscard]] const std::string& bridge_error() const { return bridge_error_; }
  [[nodiscard]] const JournalTally& journal_tally() const { return tally_; }

  std::string _token();
  void _open_journal();
  void _tg_status(const std::string& status);

  [[nodiscard]] double now() const;
  // The engine state on disk and the road of every input (engine_keeper.h).
  [[nodiscard]] EngineKeeper& state() { return *keeper_; }

 private:
  // The bridge folder, or none also when it cannot be created.
  [[nodiscard]] std::optional<std::filesystem::path> _bridge_or_none() const;
  // The same, with the reason for none in words for the user.
  [[nodiscard]] std::optional<std::filesystem::path> _find_bridge(std::string& why) const;
  // Logged as a warning when it changes, so that a heartbeat every 5 seconds
  // does not repeat it.
  void _set_bridge_error(std::string text);

  ReaderAppOptions options_;
  std::shared_ptr<FolderLock> bridge_lock_;
  std::string bridge_error_;
  JournalTally tally_;
  std::unique_ptr<EngineKeeper> keeper_;
};

}  // namespace ryx
