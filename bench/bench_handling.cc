// One channel message through the reader service, from its arrival to its
// journal line on the storage device and to the end of its handling, side by
// side on an empty engine state and on one at the retention limits (50
// channels of 4,000 message records and 500 threads each).
//
// The moment a journal line is durable is taken from the program's own
// fsync calls: this executable defines fsync, so every call the library
// makes comes here first, and the return of an fsync on signals.ryx is
// noted. Bytes written are the process's write(2) byte count (/proc/self/io).

#include "service/engine_keeper.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "threads/engine_state.h"
#include "util/files.h"

#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<std::int64_t> journal_synced_ns{0};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool is_journal(int fd) {
  char link[512];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  const std::string_view path(link, static_cast<std::size_t>(n));
  return path.size() >= 12 && path.substr(path.size() - 12) == "/signals.ryx";
}

std::int64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  const int r = static_cast<int>(::syscall(SYS_fsync, fd));
  if (r == 0 && is_journal(fd)) journal_synced_ns.store(now_ns());
  return r;
}

namespace {

namespace fs = std::filesystem;
constexpr int CHANNELS = 50;
constexpr int MSGS = 4000;
constexpr int THREADS = 500;
constexpr std::int64_t T0 = 1'800'000'000;
const char* const SYMBOLS[] = {"XAUUSD", "EURUSD", "GBPUSD", "US30", "BTCUSD", "USDJPY", "NAS100", "XAGUSD"};

std::int64_t channel(int c) { return -1001000000000 - c; }

// A state as months of use leave it: every channel at its limits, the last
// 500 signals open.
ryx::ChannelStates full_state() {
  ryx::ChannelStates channels;
  for (int c = 0; c < CHANNELS; ++c) {
    ryx::ChannelState& st = channels[channel(c)];
    for (int mid = 1; mid <= MSGS; ++mid) {
      ryx::MsgInfo m{.kind = "INFO", .thread = "", .targets = {}, .acts = {}, .ts = T0 - 86400 + mid};
      if (mid > MSGS - THREADS) {
        const std::string key = ryx::thread_key(channel(c), mid);
        const double base = 1000 + (mid % 997);
        st.threads[key] = ryx::Thread{.key = key, .mid = mid, .ts = T0 - 3600, .sym = SYMBOLS[mid % 8],
                                      .side = mid % 2 ? "BUY" : "SELL", .order = "AUTO", .entry = {base},
                                      .sl = base - 10, .sl_unit = "price", .tps = {base + 10, base + 20},
                                      .tp_unit = "price", .lot = 0, .risk = 1, .status = "open",
                                      .last_ts = T0 - 3600, .hits = {}, .hash = "h" + std::to_string(mid)};
        st.order.push_back(key);
        m.kind = "SIGNAL";
        m.thread = key;
      } else if (mid % 3 == 0) {
        m.kind = "FOLLOW";
        m.thread = ryx::thread_key(channel(c), mid - 1);
        m.targets = {m.thread};
        m.acts = {"tphit:1:0"};
      }
      st.msgs[mid] = std::move(m);
    }
  }
  return channels;
}

// A reader folder and a Common folder in a fresh temporary folder.
struct Folder {
  fs::path root;
  explicit Folder(bool full) {
    const char* base = std::getenv("RYX_BENCH_DIR");
    root = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
           ("ryx-bench-" + std::to_string(::getpid()) + "-" + std::to_string(now_ns()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "common");
    if (full) ryx::write_file_atomic(root / "home" / "engine_state.json", ryx::state_to_json(full_state()));
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

struct Reader {
  Folder folder;
  std::unique_ptr<ryx::Store> store;
  std::unique_ptr<ryx::ReaderApp> app;
  int n = 0;
  explicit Reader(bool full) : folder(full) {
    store = std::make_unique<ryx::Store>(folder.root / "home");
    store->settings.common_dir = (folder.root / "common").string();
    app = std::make_unique<ryx::ReaderApp>(*store);
  }

  // Signals, replies to open signals and chatter, spread over the channels.
  ryx::json next() {
    const int i = n++;
    const int c = i % CHANNELS;
    const std::int64_t mid = MSGS + 1 + i / CHANNELS;
    std::string text;
    std::int64_t reply = 0;
    switch (i % 3) {
      case 0:
        text = std::string(SYMBOLS[i % 8]) + " BUY @ " + std::to_string(2000 + i % 500) + "\nSL " +
               std::to_string(1990 + i % 500) + "\nTP1 " + std::to_string(2010 + i % 500) + "\nTP2 " +
               std::to_string(2020 + i % 500);
        break;
      case 1:
        text = "TP1 hit, move SL to entry";
        reply = MSGS - (i % THREADS);
        break;
      default: text = "Good morning traders, the next idea comes soon"; break;
    }
    return {{"ch", channel(c)}, {"chn", "Channel " + std::to_string(c)}, {"mid", mid}, {"ts", T0 + i},
            {"ets", 0}, {"reply", reply}, {"text", text}, {"media", false}};
  }

  std::int64_t journal_bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(folder.root / "common" / "RYX" / "signals.ryx", ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
  }
  std::int64_t history_bytes() const {
    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder.root / "home" / "history", ec))
      total += static_cast<std::int64_t>(e.file_size());
    return total;
  }
};

// Arg 0: empty state, 1: full state.
void BM_Message(benchmark::State& state) {
  Reader reader(state.range(0) == 1);
  for (int i = 0; i < 3; ++i) reader.app->handle_record("new", reader.next());  // files opened and warm
  double durable_ms = 0, handled_ms = 0;
  const std::int64_t lines0 = reader.journal_bytes() + reader.history_bytes();
  const std::int64_t written0 = bytes_written();
  for (auto _ : state) {
    const ryx::json record = reader.next();
    const std::int64_t start = now_ns();
    reader.app->handle_record("new", record);
    const std::int64_t end = now_ns();
    handled_ms += static_cast<double>(end - start) / 1e6;
    durable_ms += static_cast<double>(journal_synced_ns.load() - start) / 1e6;
  }
  const auto count = static_cast<double>(state.iterations());
  const double lines = static_cast<double>(reader.journal_bytes() + reader.history_bytes() - lines0) / count;
  const double written = static_cast<double>(bytes_written() - written0) / count;
  state.counters["durable_ms"] = durable_ms / count;
  state.counters["handled_ms"] = handled_ms / count;
  state.counters["line_bytes"] = lines;
  state.counters["written_bytes"] = written;
  state.counters["written/lines"] = written / lines;
}
BENCHMARK(BM_Message)->ArgName("full")->Arg(0)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message)->ArgName("full")->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

// 30 messages arriving at once (a catch-up after a reconnect): until the last
// one's journal line is durable.
void BM_Burst30(benchmark::State& state) {
  Reader reader(state.range(0) == 1);
  for (int i = 0; i < 3; ++i) reader.app->handle_record("new", reader.next());
  double durable_ms = 0;
  for (auto _ : state) {
    std::vector<ryx::json> burst;
    for (int i = 0; i < 30; ++i) burst.push_back(reader.next());
    const std::int64_t start = now_ns();
    for (const auto& record : burst) reader.app->handle_record("new", record);
    durable_ms += static_cast<double>(journal_synced_ns.load() - start) / 1e6;
  }
  state.counters["last_durable_ms"] = durable_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Burst30)->ArgName("full")->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst30)->ArgName("full")->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond);

// The change log folded into the snapshot at the full state: how long it
// takes on its thread, how many messages it serves, and how long the journal
// lines of messages that arrive meanwhile take (the message path must not
// wait for it).
void BM_Compaction(benchmark::State& state) {
  Reader reader(true);
  ryx::StateLog& log = reader.app->state().log();
  double compaction_ms = 0, per_compaction = 0, during_ms = 0, during = 0;
  for (auto _ : state) {
    int handled = 0;
    while (!log.compacting()) {
      reader.app->handle_record("new", reader.next());
      ++handled;
    }
    const std::int64_t start = now_ns();
    while (log.compacting()) {
      const std::int64_t t = now_ns();
      reader.app->handle_record("new", reader.next());
      during_ms += static_cast<double>(journal_synced_ns.load() - t) / 1e6;
      ++during;
    }
    log.wait_compaction();
    compaction_ms += static_cast<double>(now_ns() - start) / 1e6;
    per_compaction += handled;
  }
  const auto count = static_cast<double>(state.iterations());
  state.counters["compaction_ms"] = compaction_ms / count;
  state.counters["msgs_per_compaction"] = per_compaction / count;
  state.counters["amortised_ms_per_msg"] = compaction_ms / per_compaction;
  state.counters["durable_ms_during"] = during > 0 ? during_ms / during : 0;
}
BENCHMARK(BM_Compaction)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
