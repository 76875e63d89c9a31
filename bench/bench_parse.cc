// Reading whole messages with parse, over realistic channel posts and the
// short examples of the recogniser's own tables. Reports messages per second
// (items_per_second) and the time per message (per_message); normalize alone
// over the same texts gives the share of the cost that the reading adds, and
// ICU's NFKC pass over the same posts a yardstick from outside the program
// (vs_nfkc).

#include <benchmark/benchmark.h>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "parse_inputs.h"
#include "recognise/normalize.h"
#include "recognise/parser.h"
#include "recognise/template.h"
#include "util/utf.h"

namespace {

using ryx::bench::examples;
using ryx::bench::long_inputs;
using ryx::bench::LongInput;

std::vector<std::string> all_texts() {
  std::vector<std::string> texts = ryx::bench::channel_messages();
  texts.insert(texts.end(), examples().begin(), examples().end());
  return texts;
}

void report(benchmark::State& state, std::size_t count) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
  state.counters["per_message"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_parse(benchmark::State& state, const std::vector<std::string>& texts, const ryx::Template& tpl) {
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto parsed = ryx::parse(text, tpl);
      benchmark::DoNotOptimize(parsed);
    }
  }
  report(state, texts.size());
}

// Seconds for one pass of `work` over the corpus, the best of a few passes.
template <typename Work>
double pass_seconds(const std::vector<std::string>& texts, Work work) {
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) work(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pass == 0 || seconds < best) best = seconds;
  }
  return best;
}

// Also reports how many times the cost of normalize alone a reading costs
// (vs_normalize).
void BM_ParseCorpus(benchmark::State& state) {
  const std::vector<std::string>& texts = ryx::bench::channel_messages();
  run_parse(state, texts, {});
  const double parse = pass_seconds(texts, [](const std::string& t) { benchmark::DoNotOptimize(ryx::parse(t)); });
  const double normalize = pass_seconds(texts, [](const std::string& t) {
    benchmark::DoNotOptimize(ryx::normalize(std::string_view(t)));
  });
  state.counters["vs_normalize"] = parse / normalize;
}
BENCHMARK(BM_ParseCorpus);

// The posts of up to 500 characters: the size of a typical signal.
const std::vector<std::string>& typical_posts() {
  static const std::vector<std::string> typical = [] {
    std::vector<std::string> out;
    for (const std::string& m : ryx::bench::channel_messages()) {
      if (ryx::utf8_to_u32(m).size() <= 500) out.push_back(m);
    }
    return out;
  }();
  return typical;
}

void BM_ParseTypical(benchmark::State& state) { run_parse(state, typical_posts(), {}); }
BENCHMARK(BM_ParseTypical);

// ICU's NFKC pass over a post as it arrives (UTF-8 in, UTF-8 out).
class IcuNfkc {
 public:
  IcuNfkc() {
    UErrorCode status = U_ZERO_ERROR;
    nfkc_ = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) nfkc_ = nullptr;
  }
  [[nodiscard]] bool ok() const { return nfkc_ != nullptr; }
  std::string operator()(const std::string& text) const {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    nfkc_->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    return out;
  }

 private:
  const icu::Normalizer2* nfkc_ = nullptr;
};

// CPU time of this thread: other work on a shared machine slows both sides
// of a comparison alike only where it shares the processor, not the clock.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// parse of the typical posts and ICU's NFKC pass over the same posts, timed
// in turns within each iteration so that both see the same machine state.
// vs_nfkc is the CPU time of the readings over that of the NFKC passes;
// parse_us and nfkc_us are the CPU times per post.
void BM_ParseTypicalVsNfkc(benchmark::State& state) {
  const std::vector<std::string>& texts = typical_posts();
  const IcuNfkc nfkc;
  if (!nfkc.ok()) {
    state.SkipWithError("ICU has no NFKC data");
    return;
  }
  double parse_time = 0.0;
  double nfkc_time = 0.0;
  for (auto _ : state) {
    const double start = thread_seconds();
    for (const std::string& text : texts) benchmark::DoNotOptimize(ryx::parse(text));
    const double middle = thread_seconds();
    for (const std::string& text : texts) benchmark::DoNotOptimize(nfkc(text));
    const double end = thread_seconds();
    parse_time += middle - start;
    nfkc_time += end - middle;
  }
  const double posts = static_cast<double>(state.iterations()) * static_cast<double>(texts.size());
  const double parse_us = parse_time * 1e6 / posts;
  const double nfkc_us = nfkc_time * 1e6 / posts;
  state.counters["parse_us"] = parse_us;
  state.counters["nfkc_us"] = nfkc_us;
  state.counters["vs_nfkc"] = parse_us / nfkc_us;
  state.SetLabel(parse_us <= 25.0 * nfkc_us ? "within 25x NFKC" : "over 25x NFKC");
  report(state, texts.size());
}
BENCHMARK(BM_ParseTypicalVsNfkc);

void BM_ParseExamples(benchmark::State& state) { run_parse(state, examples(), {}); }
BENCHMARK(BM_ParseExamples);

// A channel template with labels, side words, follow-up and ignore phrases:
// its patterns come from the per-thread cache after the first message.
void BM_ParseWithTemplate(benchmark::State& state) {
  const ryx::Template tpl = ryx::Template::from_json(R"({
    "labels": {"sl": ["risk line"], "tp": ["objetivo", "target zone"], "entry": ["precio"]},
    "buy_words": ["go long"], "sell_words": ["go short"],
    "followups": {"close": ["nailed", "bank it"], "tphit": ["nailed it"], "ignore": ["promo code"]},
    "cut_after": ["Join our VIP"]
  })");
  run_parse(state, all_texts(), tpl);
}
BENCHMARK(BM_ParseWithTemplate);

void BM_ParseLong(benchmark::State& state) {
  const LongInput& input = long_inputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(input.name);
  for (auto _ : state) {
    auto parsed = ryx::parse(input.text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseLong)->DenseRange(0, 22)->Unit(benchmark::kMillisecond);

void BM_NormalizeCorpus(benchmark::State& state) {
  const std::vector<std::string>& texts = ryx::bench::channel_messages();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto n = ryx::normalize(std::string_view(text));
      benchmark::DoNotOptimize(n);
    }
  }
  report(state, texts.size());
}
BENCHMARK(BM_NormalizeCorpus);

}  // namespace
