#pragma once
// EngineKeeper: the road of one input (a new, edited or deleted channel
// message, or the web page's test message) through history, engine, journal
// and the saved engine state, in an order that makes a kill at any instant
// harmless:
//
//   1. the input goes to the state log (StateLog::begin);
//   2. a message goes to its channel's history;
//   3. the engine reads it; its events go to the journal, forced to disk;
//   4. the change to the engine state goes to the state log, forced to disk.
//
// At start the saved state is loaded and an input whose change never reached
// the log is handled again: its history line is written when it is missing,
// and of its events only those the journal does not hold yet are published.
// The history file and the journal are thereby the input and the output log
// of a deterministic engine, and the state log the engine's place in them.
//
// The repeated-delivery guard knows every input handled: a new message the
// engine holds or that was read before, an edit by its edit time and text, a
// deletion by the ids it deleted (a message is deleted once).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "threads/event.h"
#include "threads/state_log.h"
#include "util/json.h"

namespace ryx {

class ReaderApp;

class EngineKeeper {
 public:
  explicit EngineKeeper(ReaderApp& app);
  ~EngineKeeper();

  // File work only: safe on another thread while the program serves its page.
  [[nodiscard]] LoadedState read() const { return log_.load(); }
  // On the event loop: the state becomes the engine's, and an input cut
  // short is handled again.
  void install(LoadedState loaded);
  void load() { install(read()); }
  [[nodiscard]] bool loaded() const { return loaded_; }

  // op "new", "edit", "delete" or "manual"; returns the events made.
  std::vector<Event> handle(const std::string& op, const json& record);
  // A whole snapshot, the change log emptied (clean shutdown).
  void save();

  [[nodiscard]] StateLog& log() { return log_; }

 private:
  std::vector<Event> _run(const StateInput& input, bool again);
  [[nodiscard]] bool _known(const std::string& id) const { return known_.contains(id); }
  void _remember(const std::vector<std::string>& ids);

  ReaderApp& app_;
  StateLog log_;
  bool loaded_ = false;
  std::deque<std::string> recent_;
  std::unordered_set<std::string> known_;
};

// Reads the state on a thread of its own while the event loop serves the
// page, then installs it on the loop (run: the state of months of use takes
// a moment to read).
asio::awaitable<void> load_engine_state(EngineKeeper& keeper);

}  // namespace ryx
