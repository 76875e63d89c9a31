// Normalisation and symbol search over realistic channel posts. Reports
// messages per second (items_per_second) and the time per 1,000 characters
// (per_1000_chars, code points of the raw post).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corpus.h"
#include "recognise/normalize.h"
#include "recognise/symbols.h"
#include "recognise/unicode.h"
#include "util/utf.h"

namespace {

// Written in capitals because the text passed to find_symbol has been upper-cased first.
const std::vector<std::string> CONTEXT = {"BUY", "NOW", "LONG", "SELL", "STOP", "LIMIT", "SHORT"};

// The posts are held as code points, so the timed loops do not pay for decoding UTF-8.
struct Corpus {
  std::vector<std::u32string> texts;
  double characters = 0;
};

// The static is built on the first call and shared by every benchmark here; each one calls this
// before its timed loop, so building it is not measured.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    for (const std::string& m : ryx::bench::channel_messages()) {
      out.texts.push_back(ryx::utf8_to_u32(m));
      out.characters += static_cast<double>(out.texts.back().size());
    }
    return out;
  }();
  return c;
}

void report(benchmark::State& state, const Corpus& c) {
  // One iteration goes through the whole corpus, so the items are iterations times posts.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.texts.size()));
  // The rate flag multiplies the value by the iterations and divides by the time, and kInvert
  // turns that into seconds per unit. With 50,000 characters the value is 50; 100 iterations in 2
  // s give 2,500 per second, shown inverted as 0.0004 s per 1,000 characters.
  state.counters["per_1000_chars"] = benchmark::Counter(
      c.characters / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NormalizeAndFindSymbol(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::u32string& text : c.texts) {
      const std::u32string n = ryx::normalize(text);
      auto found = ryx::find_symbol(ryx::uni::upper_in_place(n), {}, CONTEXT);
      benchmark::DoNotOptimize(found);
    }
  }
  report(state, c);
}
BENCHMARK(BM_NormalizeAndFindSymbol);

void BM_Normalize(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::u32string& text : c.texts) {
      auto n = ryx::normalize(text);
      benchmark::DoNotOptimize(n);
    }
  }
  report(state, c);
}
BENCHMARK(BM_Normalize);

void BM_FindSymbol(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<std::u32string> prepared;
  // Prepared before the loop with the same steps as the combined benchmark, so only the search is
  // timed.
  for (const std::u32string& text : c.texts) prepared.push_back(ryx::uni::upper_in_place(ryx::normalize(text)));
  for (auto _ : state) {
    for (const std::u32string& text : prepared) {
      auto found = ryx::find_symbol(text, {}, CONTEXT);
      benchmark::DoNotOptimize(found);
    }
  }
  report(state, c);
}
BENCHMARK(BM_FindSymbol);

void BM_ContentHash(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    // The hash gets the raw decoded post, not the normalised text.
    for (const std::u32string& text : c.texts) {
      auto hash = ryx::content_hash(text);
      benchmark::DoNotOptimize(hash);
    }
  }
  report(state, c);
}
BENCHMARK(BM_ContentHash);

}  // namespace
