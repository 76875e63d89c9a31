// Journal appends next to the bare cost of the same bytes: one open, one
// write per line, one fsync and one close, on the same disk in the same run.
// BM_JournalVsBare times both in alternation and reports their ratio
// (journal / bare) as the counter "ratio".
//
// The files go to RYX_BENCH_DIR when set, else to a folder under the current
// one (a temporary folder may be a RAM disk, where fsync costs nothing).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/journal.h"
#include "bridge/protocol.h"
#include "threads/event.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder(const std::string& name) {
  const char* base = std::getenv("RYX_BENCH_DIR");
  fs::path folder = (base != nullptr && *base != '\0' ? fs::path(base) : fs::current_path() / "bench-journal") / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A typical signal: an OPEN with levels, a summary and a message text.
std::vector<ryx::Event> batch_of(std::int64_t n) {
  std::vector<ryx::Event> events;
  for (std::int64_t i = 0; i < n; ++i) {
    ryx::Event e;
    e.kind = "OPEN";
    e.ch = -1001000000001;
    e.chn = "Gold Signals VIP";
    e.mid = 1000 + i;
    e.ts = 1767225600;
    e.sig = "-1001000000001:" + std::to_string(1000 + i);
    e.sym = "XAUUSD";
    e.side = "BUY";
    e.entry = {2350.5};
    e.sl = 2340;
    e.tps = {2360, 2370, 0};
    e.summary = "BUY XAUUSD @ 2350.5, SL 2340, TP 2360 / 2370 / open";
    e.text = "XAUUSD BUY NOW 2350.5\nSL 2340\nTP1 2360\nTP2 2370\nTP3 open";
    events.push_back(std::move(e));
  }
  return events;
}

class Bare {
 public:
  explicit Bare(fs::path path) : path_(std::move(path)) {}
  void append(const std::vector<std::string>& lines) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    for (const std::string& line : lines) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::fsync(fd);
    ::close(fd);
  }

 private:
  fs::path path_;
};

std::vector<std::string> lines_of(const std::vector<ryx::Event>& events) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < events.size(); ++i) lines.push_back(ryx::encode(events[i], 1'000'000 + i, 1767225601));
  return lines;
}

void BM_JournalAppend(benchmark::State& state) {
  const fs::path folder = bench_folder("append");
  ryx::Journal journal(folder, folder / "journal.seq");
  const auto events = batch_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(journal.append(events));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(folder);
}
BENCHMARK(BM_JournalAppend)->Arg(1)->Arg(20);

void BM_BareWrite(benchmark::State& state) {
  const fs::path folder = bench_folder("bare");
  Bare bare(folder / "bare.ryx");
  const auto lines = lines_of(batch_of(state.range(0)));
  for (auto _ : state) bare.append(lines);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(folder);
}
BENCHMARK(BM_BareWrite)->Arg(1)->Arg(20);

// Both in alternation, so that both see the same state of the disk.
void BM_JournalVsBare(benchmark::State& state) {
  const fs::path folder = bench_folder("pair");
  ryx::Journal journal(folder / "journal", folder / "journal.seq");
  Bare bare(folder / "bare.ryx");
  const auto events = batch_of(state.range(0));
  const auto lines = lines_of(events);
  using clock = std::chrono::steady_clock;
  clock::duration journal_time{}, bare_time{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    benchmark::DoNotOptimize(journal.append(events));
    const auto t1 = clock::now();
    bare.append(lines);
    const auto t2 = clock::now();
    journal_time += t1 - t0;
    bare_time += t2 - t1;
  }
  const double journal_us = std::chrono::duration<double, std::micro>(journal_time).count();
  const double bare_us = std::chrono::duration<double, std::micro>(bare_time).count();
  state.counters["journal_us"] = benchmark::Counter(journal_us, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bare_us, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bare_us > 0 ? journal_us / bare_us : 0;
  fs::remove_all(folder);
}
BENCHMARK(BM_JournalVsBare)->Arg(1)->Arg(20);

// The part of an append that is not system calls.
void BM_Encode(benchmark::State& state) {
  const auto events = batch_of(1);
  std::int64_t seq = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ryx::encode(events[0], ++seq, 1767225601));
}
BENCHMARK(BM_Encode);

}  // namespace
