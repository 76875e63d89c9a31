// Small engine records for tests of the engine state and its changes.
#pragma once

#include <cstdint>
#include <string>

#include "threads/thread.h"

namespace ryx::test {

inline Thread open_thread(const std::string& key, std::int64_t mid, std::int64_t ts) {
  Thread t;
  t.key = key;
  t.mid = mid;
  t.ts = ts;
  t.sym = "XAUUSD";
  t.side = "BUY";
  return t;
}

inline MsgInfo signal_record(const std::string& key, std::int64_t ts) {
  MsgInfo m;
  m.kind = "SIGNAL";
  m.thread = key;
  m.acts = {"be:0:0"};
  m.ts = ts;
  return m;
}

}  // namespace ryx::test
