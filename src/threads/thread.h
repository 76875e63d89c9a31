#pragma once
// The records the thread engine keeps per channel: the trades it knows
// (Thread), what it remembers of every message it read (MsgInfo), and the two
// together with the order in which the trades were started (ChannelState).

#include "threads/compact.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ryx {

// One trade idea, started by a signal message.
struct Thread {
  // "<channel id>:<message id>" of the signal, both decimal.
  std::string key;
  std::int64_t mid = 0;
  // Start time: the signal's post time, or the edit time when an edit made it.
  std::int64_t ts = 0;
  Atom sym;
  Atom side;
  Atom order = "AUTO";
  std::vector<double> entry;
  double sl = 0.0;
  Atom sl_unit = "price";
  std::vector<double> tps;  // 0.0 is an open target
  Atom tp_unit = "price";
  double lot = 0.0;
  double risk = 0.0;
  Atom status = "open";
  std::int64_t last_ts = 0;
  std::vector<int> hits;  // target numbers reported hit, first report first; 99 = all
  // content_hash of the text that started the thread; edits never change it.
  std::string hash;

  friend bool operator==(const Thread&, const Thread&) = default;
};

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

struct ChannelState {
  std::unordered_map<std::string, Thread> threads;
  // Thread keys, oldest first. A key is appended again when a thread of the
  // same key is made again, so a key may stand here more than once.
  std::vector<std::string> order;
  std::map<std::int64_t, MsgInfo> msgs;

  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

[[nodiscard]] std::string thread_key(std::int64_t ch, std::int64_t mid);

}  // namespace ryx
