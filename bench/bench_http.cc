// The request-side work of the web server without the network: reading a
// typical browser head and writing an answer. Whole requests over sockets,
// against nginx, are measured by web_bench.sh.

#include <benchmark/benchmark.h>

#include <string>

#include "web/http.h"

namespace {

const std::string BROWSER_HEAD =
    "GET /api/feed?after=120&t=uC2ueOtLDhzofRkGP3hj397u HTTP/1.1\r\n"
    "Host: 127.0.0.1:8765\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
    "Accept: */*\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\n"
    "Cookie: theme=dark; ryx_t=uC2ueOtLDhzofRkGP3hj397u\r\n"
    "Referer: http://127.0.0.1:8765/\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Connection: keep-alive";

void BM_ParseHead(benchmark::State& state) {
  for (auto _ : state) {
    auto head = ryx::parse_head(BROWSER_HEAD);
    benchmark::DoNotOptimize(head);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BROWSER_HEAD.size()));
}
BENCHMARK(BM_ParseHead);

void BM_SerializeJsonAnswer(benchmark::State& state) {
  ryx::json rows = ryx::json::array();
  for (int i = 0; i < 200; ++i) rows.push_back({{"n", i}, {"kind", "OPEN"}, {"text", "XAUUSD buy 2400 sl 2390 tp 2420"}});
  const ryx::json value = {{"rows", rows}, {"n", 200}};
  for (auto _ : state) {
    auto bytes = ryx::serialize(ryx::jresp(value));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_SerializeJsonAnswer);

}  // namespace
