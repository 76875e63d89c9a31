#pragma once
// The records the thread engine keeps per channel: the trades it knows
// (Thread), what it remembers of every message it read (MsgInfo), and the two
// together with the order in which the trades were started (ChannelState).

#include "threads/compact.h"
#include "util/inline_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ryx {

// Target numbers reported hit: rarely more than a few.
using Hits = InlineList<int, 4>;

// One trade idea, started by a signal message. Its fields lie in the record
// itself in the usual case, so that a stored thread is one block of memory:
// once a channel is full, every new thread drops the oldest, whose memory
// nothing has touched for days.
struct Thread {
  // "<channel id>:<message id>" of the signal, both decimal.
  ThreadKey key;
  std::int64_t mid = 0;
  // Start time: the signal's post time, or the edit time when an edit made it.
  std::int64_t ts = 0;
  Atom sym;
  Atom side;
  Atom order = "AUTO";
  Levels entry;
  double sl = 0.0;
  Atom sl_unit = "price";
  Levels tps;  // 0.0 is an open target
  Atom tp_unit = "price";
  double lot = 0.0;
  double risk = 0.0;
  Atom status = "open";
  std::int64_t last_ts = 0;
  Hits hits;  // target numbers reported hit, first report first; 99 = all
  // content_hash of the text that started the thread; edits never change it.
  HashText hash;
  // Fingerprints of the levels the signal's own text last gave, by group
  // (LevelGroup), kept once a later update has changed that group and 0
  // while the group still holds what the text gave. An edit of the signal
  // is judged against its own text, so a level a later message set stands
  // until the edit changes that level itself.
  std::array<std::uint64_t, 3> signal_read{};

  friend bool operator==(const Thread&, const Thread&) = default;
};

// The levels of a trade that a message can set apart from the others.
enum LevelGroup : std::size_t { ENTRY_LEVELS = 0, SL_LEVELS = 1, TP_LEVELS = 2 };

// What the engine remembers of one message.
struct MsgInfo {
  Atom kind;  // SIGNAL, UPDATE, FOLLOW or INFO
  // The message's own thread (a signal) or the first thread it acted on.
  ThreadKey thread;
  TextList targets;
  // Signatures of the actions already emitted or set aside for this message.
  TextList acts;
  std::int64_t ts = 0;

  friend bool operator==(const MsgInfo&, const MsgInfo&) = default;
};

// The message records of a channel by message id, lowest first. Ids arrive
// mostly in rising order and pruning drops the lowest, so the records lie in
// one sorted run: appended at the back, dropped at the front, found by
// binary search, without a tree node per record.
class MsgMap {
 public:
  using value_type = std::pair<std::int64_t, MsgInfo>;
  using iterator = std::deque<value_type>::iterator;
  using const_iterator = std::deque<value_type>::const_iterator;

  [[nodiscard]] std::size_t size() const { return records_.size(); }
  [[nodiscard]] bool empty() const { return records_.empty(); }
  [[nodiscard]] iterator begin() { return records_.begin(); }
  [[nodiscard]] iterator end() { return records_.end(); }
  [[nodiscard]] const_iterator begin() const { return records_.begin(); }
  [[nodiscard]] const_iterator end() const { return records_.end(); }

  [[nodiscard]] iterator lower_bound(std::int64_t id) { return begin() + static_cast<std::ptrdiff_t>(_place(id)); }
  [[nodiscard]] const_iterator lower_bound(std::int64_t id) const {
    return begin() + static_cast<std::ptrdiff_t>(_place(id));
  }
  [[nodiscard]] iterator find(std::int64_t id) {
    auto it = lower_bound(id);
    return it != end() && it->first == id ? it : end();
  }
  [[nodiscard]] const_iterator find(std::int64_t id) const {
    auto it = lower_bound(id);
    return it != end() && it->first == id ? it : end();
  }
  [[nodiscard]] bool contains(std::int64_t id) const { return find(id) != end(); }
  [[nodiscard]] const MsgInfo& at(std::int64_t id) const {
    auto it = find(id);
    if (it == end()) throw std::out_of_range("no record of message " + std::to_string(id));
    return it->second;
  }
  MsgInfo& operator[](std::int64_t id) { return emplace(id, MsgInfo()).first->second; }
  // Inserts a record unless one of that id exists; true when it was inserted.
  std::pair<iterator, bool> emplace(std::int64_t id, MsgInfo info) {
    if (records_.empty() || records_.back().first < id) {
      records_.emplace_back(id, std::move(info));
      return {records_.end() - 1, true};
    }
    auto it = lower_bound(id);
    if (it != end() && it->first == id) return {it, false};
    return {records_.emplace(it, id, std::move(info)), true};
  }
  iterator erase(const_iterator it) { return records_.erase(it); }
  iterator erase(const_iterator from, const_iterator to) { return records_.erase(from, to); }

  friend bool operator==(const MsgMap&, const MsgMap&) = default;

 private:
  // The position of the first record whose id is not below `id`. A channel's
  // ids mostly follow one another without gaps, so the record of an id is
  // first looked for where such a run would hold it: one record read in
  // place of a binary search over a few thousand.
  [[nodiscard]] std::size_t _place(std::int64_t id) const {
    if (!records_.empty() && id >= records_.front().first) {
      const std::uint64_t guess = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(records_.front().first);
      if (guess < records_.size() && records_[guess].first == id) return guess;
    }
    const auto it = std::lower_bound(records_.begin(), records_.end(), id,
                                      [](const value_type& r, std::int64_t i) { return r.first < i; });
    return static_cast<std::size_t>(it - records_.begin());
  }

  std::deque<value_type> records_;
};

struct KeyHash {
  std::size_t operator()(const ThreadKey& key) const noexcept { return key.hash(); }
};

// A look-up by a key's text converts the text to its ThreadKey, which for a
// key of the usual form reads the two numbers and needs no memory.
using ThreadMap = std::unordered_map<ThreadKey, Thread, KeyHash>;

struct ChannelState {
  ThreadMap threads;
  // Thread keys, oldest first. A key is appended again when a thread of the
  // same key is made again, so a key may stand here more than once. Keys
  // leave at the front, one for each new thread once the channel is full.
  std::deque<ThreadKey> order;
  MsgMap msgs;

  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

// The state's names of a thread's signal_read fingerprints, by group, and
// their text: 16 hex digits.
inline constexpr std::string_view SIGNAL_READ_FIELDS[] = {"read_entry", "read_sl", "read_tps"};
[[nodiscard]] std::string fingerprint_text(std::uint64_t value);
[[nodiscard]] std::optional<std::uint64_t> fingerprint_value(std::string_view text);

[[nodiscard]] std::string thread_key(std::int64_t ch, std::int64_t mid);

}  // namespace ryx
