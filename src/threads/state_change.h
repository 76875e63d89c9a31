#pragma once
// What one engine call changed in the state of its channel, in a form that
// can be written as one line and applied to a saved state later.
//
// Every record is written whole (upserts), so applying a change never
// depends on the fields of the record before it. The thread order changes
// only at its ends: keys are appended for new threads and the oldest keys
// are cut by pruning; a change that cannot be told in those terms carries
// the whole order and the whole set of thread keys instead.

#include "threads/engine_state.h"
#include "threads/event.h"
#include "util/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ryx {

struct StateChange {
  std::int64_t ch = 0;
  std::vector<std::pair<std::int64_t, MsgInfo>> msgs;  // written whole
  std::optional<std::int64_t> msgs_from;               // records below this id were pruned
  std::vector<Thread> threads;                         // written whole
  std::vector<std::string> threads_gone;               // pruned thread keys
  std::vector<std::string> order_push;                 // keys appended to the order
  std::optional<std::size_t> order_len;                // the order's length afterwards (front cut)
  // Only when the change is not one of the above: the whole order and every
  // thread key that remains.
  std::optional<std::vector<std::string>> order;
  std::optional<std::vector<std::string>> thread_keys;

  friend bool operator==(const StateChange&, const StateChange&) = default;
};

// Taken before an engine call on channel `ch`; `finish` after it tells what
// the call changed.
class ChangeWatch {
 public:
  ChangeWatch(const ChannelStates& channels, std::int64_t ch);

  // `mid` is the message the call read (0 for a deletion); the events are
  // what the call returned.
  [[nodiscard]] StateChange finish(const ChannelStates& channels, std::int64_t mid,
                                   const std::vector<Event>& events) const;

 private:
  static constexpr std::size_t FRONT_KEPT = 8;
  std::int64_t ch_;
  std::optional<std::int64_t> lowest_msg_;
  std::size_t order_size_ = 0;
  std::vector<ThreadKey> order_front_;  // the first FRONT_KEPT keys
  ThreadKey order_back_;
};

void apply_change(ChannelStates& channels, const StateChange& change);

[[nodiscard]] json change_to_json(const StateChange& change);
// Throws std::runtime_error on a malformed change.
[[nodiscard]] StateChange change_from_json(const json& value);

}  // namespace ryx
