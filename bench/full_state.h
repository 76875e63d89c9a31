#pragma once
// An engine state at the retention limits, as months of use leave it: 50
// channels of 4,000 message records and 500 threads each (the last 500
// signals of each channel), a third of the other records follow-ups that
// carry a target and a signature. Shared by the benchmarks and the memory
// script's state writer.

#include "threads/engine_state.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace ryx::bench {

inline constexpr int FULL_CHANNELS = 50;
inline constexpr int FULL_MSGS = 4000;
inline constexpr int FULL_THREADS = 500;
inline constexpr const char* FULL_SYMBOLS[] = {"XAUUSD", "EURUSD", "GBPUSD", "US30",
                                               "BTCUSD", "USDJPY", "NAS100", "XAGUSD"};

[[nodiscard]] inline std::int64_t full_channel(int c) { return -1001000000000 - c; }

// 16 hex digits, distinct per thread, as the recogniser's content hashes are.
[[nodiscard]] inline std::string hash_of(int c, int mid) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(c) * 1000003ull + static_cast<unsigned>(mid));
  return hex;
}

// Every thread starts (and was last active) at `started`; message records
// carry times of the day before `started`.
[[nodiscard]] inline ChannelStates full_state(std::int64_t started) {
  ChannelStates channels;
  for (int c = 0; c < FULL_CHANNELS; ++c) {
    ChannelState& st = channels[full_channel(c)];
    for (int mid = 1; mid <= FULL_MSGS; ++mid) {
      MsgInfo m{.kind = "INFO", .thread = "", .targets = {}, .acts = {}, .ts = started - 86400 + mid};
      if (mid > FULL_MSGS - FULL_THREADS) {
        const std::string key = thread_key(full_channel(c), mid);
        const double base = 1000 + (mid % 997);
        st.threads[key] = Thread{.key = key, .mid = mid, .ts = started, .sym = FULL_SYMBOLS[mid % 8],
                                 .side = mid % 2 ? "BUY" : "SELL", .order = "AUTO", .entry = {base},
                                 .sl = base - 10, .sl_unit = "price", .tps = {base + 10, base + 20},
                                 .tp_unit = "price", .lot = 0, .risk = 1, .status = "open",
                                 .last_ts = started, .hits = {}, .hash = hash_of(c, mid)};
        st.order.push_back(key);
        m.kind = "SIGNAL";
        m.thread = key;
      } else if (mid % 3 == 0) {
        m.kind = "FOLLOW";
        m.thread = thread_key(full_channel(c), mid - 1);
        m.targets = {m.thread};
        m.acts = {"tphit:1:0"};
      }
      st.msgs[mid] = std::move(m);
    }
  }
  return channels;
}

}  // namespace ryx::bench
