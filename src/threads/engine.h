#pragma once
// The thread engine: turns the stream of new, edited and deleted messages of
// every channel into trade events, and keeps per channel the known trades
// (threads) and a short record of every message it has read.
//
// Used from one event loop only; it takes no locks.

#include "threads/engine_state.h"
#include "threads/event.h"
#include "threads/post.h"
#include "threads/thread.h"
#include "util/inline_list.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ryx {

struct Action;
struct Parsed;
struct Template;

// Where the engine gets a channel's template. May return nullptr for "none".
using TemplateLookup = std::function<std::shared_ptr<const Template>(std::int64_t ch)>;

// The signature of one action: "<kind>:<index>:<value>", the value in printf's
// "%g" form (be:0:0, partial:0:50, slmove:0:1e+06). Signatures are stored in
// the engine state, so this form is fixed.
[[nodiscard]] std::string _sig(const Action& action);

// The threads a message acts on: nearly always one or a few.
using ThreadList = InlineList<Thread*, 4>;

class ThreadEngine {
 public:
  // `open_hours` is how long a thread stays open without activity;
  // `dup_window` how many seconds a repeated signal counts as a duplicate;
  // `keep_msgs` how many message records each channel keeps.
  explicit ThreadEngine(TemplateLookup template_for = {}, double open_hours = 72.0,
                        std::int64_t dup_window = 600, std::size_t keep_msgs = 4000);
  ~ThreadEngine();
  // The indexes point into the state, so a copy would point into another's.
  ThreadEngine(const ThreadEngine&) = delete;
  ThreadEngine& operator=(const ThreadEngine&) = delete;

  // Every message yields at least one event. A new message's events carry no
  // edit time: `post.ets` is not read.
  std::vector<Event> on_message(const Post& post);
  // `post.ets` is the edit time, never 0. Never returns an empty list.
  std::vector<Event> on_edit(const Post& post);
  // `ts` is when the deletion was seen. Only deleted signals of live threads
  // make events.
  std::vector<Event> on_delete(std::int64_t ch, std::string_view chn,
                               const std::vector<std::int64_t>& mids, std::int64_t ts);

  // True when the engine holds a record of that message: the caller can tell
  // a repeated delivery of a message from a new one.
  [[nodiscard]] bool has_message(std::int64_t ch, std::int64_t mid) const;
  // How the trade a signal message started reads now, in the form of a
  // signal's summary; empty when the message is unknown or no signal with a
  // kept trade. Read before and after an edit, it shows what the edit changed.
  [[nodiscard]] std::string signal_reading(std::int64_t ch, std::int64_t mid) const;

  [[nodiscard]] std::string to_json() const;
  // Replaces the whole state; malformed text leaves an empty state.
  void load_json(std::string_view text);
  // Replaces the whole state by one read elsewhere (engine_state.json and its change log).
  void replace_state(ChannelStates channels);

  [[nodiscard]] const ChannelStates& channels() const { return channels_; }
  [[nodiscard]] std::int64_t open_secs() const { return open_secs_; }
  [[nodiscard]] std::int64_t dup_window() const { return dup_window_; }
  [[nodiscard]] std::size_t keep_msgs() const { return keep_msgs_; }

 private:
  // One message on its way through the engine (defined in engine.cc).
  struct Incoming;
  // The threads of one channel by position in its order and by last
  // activity (defined in engine.cc).
  class Index;
  struct Channel;

  // Drops the lowest message ids beyond keep_msgs and the threads whose key is
  // not among the last 500 keys of order.
  void _prune(Channel& c) const;
  Channel _ch(std::int64_t ch);
  std::shared_ptr<const Template> _template(std::int64_t ch) const;

  std::vector<Event> _handle(Incoming& in);
  // `hash` is content_hash of the full message text.
  Thread& _new_thread(const Incoming& in, std::int64_t start, HashText hash);
  [[nodiscard]] const Thread* _duplicate(const Index& index, const Parsed& p,
                                         std::string_view hash, std::int64_t now) const;
  // The thread a reply names: the one the message replied to started or
  // acted on. nullopt when the message is no reply or names no trade;
  // nullptr when the trade it names is no longer kept.
  [[nodiscard]] std::optional<Thread*> _reply_link(const Incoming& in) const;
  // The note of a message that found no thread: `otherwise`, unless it
  // replies to a trade no longer kept.
  [[nodiscard]] std::string_view _no_target_note(const Incoming& in, std::string_view otherwise) const;
  // The threads a follow-up or update acts on at in.now().
  [[nodiscard]] ThreadList _targets(const Incoming& in) const;
  // The open threads of `symbol` (of any when empty) a follow-up or update
  // acts on when no reply names its trade, preferring those of `side`.
  [[nodiscard]] ThreadList _open_targets(const Incoming& in, std::string_view symbol, std::string_view side) const;
  // A follow-up whose actions are for several instruments: each instrument's
  // actions act on its own trades, of `stored` first (an edit's), then of the
  // reply's trade when it is that instrument's, else on its open trades.
  std::vector<Event> _follow_each(Incoming& in, const ThreadList& stored);
  std::vector<Event> _apply_actions(Incoming& in, const std::vector<Action>& actions,
                                    const ThreadList& targets);
  [[nodiscard]] ThreadList _existing(const Incoming& in, const TextList& keys) const;
  std::vector<Event> _edit_signal(Incoming& in, Thread& t);
  std::vector<Event> _edit_follow(Incoming& in);
  std::vector<Event> _handle_update_targets(const Incoming& in);

  TemplateLookup template_for_;
  std::shared_ptr<const Template> empty_template_;
  std::int64_t open_secs_;
  std::int64_t dup_window_;
  std::size_t keep_msgs_;
  ChannelStates channels_;
  // One per channel of channels_, made with it.
  std::unordered_map<std::int64_t, std::unique_ptr<Index>> indexes_;
};

// Shared pieces of event building, also used by the tests.

// A new event of `kind` for one message, with the edit time `ets` (0 for a
// new message); the text is cut to its first 1,500 code points.
[[nodiscard]] Event _base(std::string_view kind, const Post& post, std::int64_t ets = 0);
// _base written into a new (default) event, such as one made in place in a list.
void _base_into(Event& e, std::string_view kind, const Post& post, std::int64_t ets = 0);
// Copies the thread's key and levels into the event.
void _fill(Event& e, const Thread& t);
// True when the (normalised) text holds ALL, EVERY or EVERYTHING as a word.
[[nodiscard]] bool _all_words(std::string_view text);

}  // namespace ryx
