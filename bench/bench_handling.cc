// One channel message through the reader service, from its arrival to its
// journal line on the storage device and to the end of its handling, side by
// side on an empty engine state and on one at the retention limits (50
// channels of 4,000 message records and 500 threads each).
//
// The moment a journal line is durable is taken from the program's own
// fsync calls: this executable defines fsync, so every call the library
// makes comes here first, and the return of an fsync on signals.ryx is
// noted. Bytes written are the process's write(2) byte count (/proc/self/io).

#include "bridge/protocol.h"
#include "full_state.h"
#include "service/engine_keeper.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "threads/engine.h"
#include "threads/engine_state.h"
#include "util/files.h"

#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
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
using ryx::bench::FULL_CHANNELS;
using ryx::bench::FULL_MSGS;
using ryx::bench::FULL_SYMBOLS;
using ryx::bench::FULL_THREADS;
using ryx::bench::full_channel;
constexpr std::int64_t T0 = 1'800'000'000;

// A reader folder and a Common folder in a fresh temporary folder.
struct Folder {
  fs::path root;
  explicit Folder(bool full) {
    const char* base = std::getenv("RYX_BENCH_DIR");
    root = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
           ("ryx-bench-" + std::to_string(::getpid()) + "-" + std::to_string(now_ns()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "common");
    if (full) ryx::write_file_atomic(root / "home" / "engine_state.json", ryx::state_to_json(ryx::bench::full_state(T0 - 3600)));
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
    const int c = i % FULL_CHANNELS;
    const std::int64_t mid = FULL_MSGS + 1 + i / FULL_CHANNELS;
    std::string text;
    std::int64_t reply = 0;
    switch (i % 3) {
      case 0:
        text = std::string(FULL_SYMBOLS[i % 8]) + " BUY @ " + std::to_string(2000 + i % 500) + "\nSL " +
               std::to_string(1990 + i % 500) + "\nTP1 " + std::to_string(2010 + i % 500) + "\nTP2 " +
               std::to_string(2020 + i % 500);
        break;
      case 1:
        text = "TP1 hit, move SL to entry";
        reply = FULL_MSGS - (i % FULL_THREADS);
        break;
      default: text = "Good morning traders, the next idea comes soon"; break;
    }
    return {{"ch", full_channel(c)}, {"chn", "Channel " + std::to_string(c)}, {"mid", mid}, {"ts", T0 + i},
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

// The work of one message that is not the disk (parse, thread engine and
// the encoding of its journal lines), side by side with one write and fsync
// of the same lines, on an empty engine and on one at the retention limits
// whose stored threads are past their open window (a follow-up that finds no
// open thread has looked at all of them). The three are timed in turn for
// every message, so all see the same machine; the counters are their
// averages and the ratios empty/fsync, full/fsync and full/empty, and
// b2b_empty/fsync and b2b_full/fsync for the same work done back to back.
//
// The lines go to RYX_BENCH_DIR when set, else to a folder under the current
// one (a temporary folder may be a RAM disk, where fsync costs nothing).
class Handling {
 public:
  Handling() : full_(std::make_unique<ryx::ThreadEngine>()) {
    ryx::ChannelStates state = ryx::bench::full_state(T0 - 3600);
    full_->replace_state(std::move(state));
  }

  // Signals, replies, unlinked follow-ups with and without a symbol,
  // updates and chatter, spread over the channels, five days after the
  // stored threads were last active.
  ryx::Post next() {
    const int i = n_++;
    const int round = i / FULL_CHANNELS;
    ryx::Post post{.ch = full_channel(i % FULL_CHANNELS), .chn = "Channel", .mid = FULL_MSGS + 1 + round,
                   .ts = T0 + 5 * 86400 + i};
    const std::string price = std::to_string(2000 + round % 500);
    switch (round % 6) {
      case 0:
        post.text = std::string(FULL_SYMBOLS[round % 8]) + (round % 12 ? " BUY @ " : " SELL @ ") + price +
                    "\nSL " + std::to_string(1990 + round % 500) + "\nTP1 " + std::to_string(2010 + round % 500) +
                    "\nTP2 " + std::to_string(2020 + round % 500);
        break;
      case 1:
        post.text = "TP1 hit, move SL to entry";
        post.reply = FULL_MSGS - (round % FULL_THREADS);
        break;
      case 2: post.text = "close half"; break;
      case 3: post.text = std::string(FULL_SYMBOLS[(round + 3) % 8]) + " close all"; break;
      case 4: post.text = "SL " + std::to_string(1985 + round % 500) + " TP " + std::to_string(2040 + round % 500); break;
      default: post.text = "Good morning traders, the next idea comes soon"; break;
    }
    return post;
  }

  // The journal lines of one message's events.
  std::string handle(ryx::ThreadEngine& engine, const ryx::Post& post) {
    std::string lines;
    for (const ryx::Event& e : engine.on_message(post)) lines += ryx::encode(e, ++seq_, post.ts);
    return lines;
  }

  ryx::ThreadEngine empty;
  ryx::ThreadEngine& full() { return *full_; }

 private:
  std::unique_ptr<ryx::ThreadEngine> full_;
  int n_ = 0;
  std::int64_t seq_ = 0;
};

void BM_HandlingVsFsync(benchmark::State& state) {
  const char* base = std::getenv("RYX_BENCH_DIR");
  const fs::path folder = (base && *base ? fs::path(base) : fs::current_path() / "bench-handling") /
                          ("ratio-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "signals.ryx";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  Handling handling;
  std::int64_t empty_ns = 0, full_ns = 0, fsync_ns = 0, turn = 0;
  for (auto _ : state) {
    const ryx::Post post = handling.next();
    // Each goes first every other time: the second reading of a text finds
    // the caches warm.
    const bool empty_first = turn++ % 2 == 0;
    ryx::ThreadEngine& first = empty_first ? handling.empty : handling.full();
    ryx::ThreadEngine& second = empty_first ? handling.full() : handling.empty;
    const std::int64_t t0 = now_ns();
    const std::string lines = handling.handle(first, post);
    const std::int64_t t1 = now_ns();
    benchmark::DoNotOptimize(handling.handle(second, post));
    const std::int64_t t2 = now_ns();
    benchmark::DoNotOptimize(::write(fd, lines.data(), lines.size()));
    ::fsync(fd);
    const std::int64_t t3 = now_ns();
    (empty_first ? empty_ns : full_ns) += t1 - t0;
    (empty_first ? full_ns : empty_ns) += t2 - t1;
    fsync_ns += t3 - t2;
  }
  ::close(fd);
  std::error_code ec;
  fs::remove_all(folder, ec);
  // The same kind of messages back to back, with no wait between them: the
  // work alone, where the figures above also hold what a thread pays for
  // starting again after it slept in fsync (cold caches, often another core).
  std::int64_t back_empty_ns = 0, back_full_ns = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    const ryx::Post post = handling.next();
    const std::int64_t t0 = now_ns();
    benchmark::DoNotOptimize(handling.handle(handling.empty, post));
    const std::int64_t t1 = now_ns();
    benchmark::DoNotOptimize(handling.handle(handling.full(), post));
    back_empty_ns += t1 - t0;
    back_full_ns += now_ns() - t1;
  }
  const auto count = static_cast<double>(state.iterations());
  state.counters["empty_us"] = static_cast<double>(empty_ns) / count / 1e3;
  state.counters["full_us"] = static_cast<double>(full_ns) / count / 1e3;
  state.counters["fsync_us"] = static_cast<double>(fsync_ns) / count / 1e3;
  state.counters["empty/fsync"] = static_cast<double>(empty_ns) / static_cast<double>(fsync_ns);
  state.counters["full/fsync"] = static_cast<double>(full_ns) / static_cast<double>(fsync_ns);
  state.counters["full/empty"] = static_cast<double>(full_ns) / static_cast<double>(empty_ns);
  state.counters["b2b_empty/fsync"] = static_cast<double>(back_empty_ns) / static_cast<double>(fsync_ns);
  state.counters["b2b_full/fsync"] = static_cast<double>(back_full_ns) / static_cast<double>(fsync_ns);
}
BENCHMARK(BM_HandlingVsFsync)->Iterations(6000)->Unit(benchmark::kMillisecond);

}  // namespace
