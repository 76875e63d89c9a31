// The web server against clients that hold connections, trickle, flood or
// never read, over real sockets on 127.0.0.1. Deadlines are shortened through
// ServerLimits; the limits themselves are the production ones unless a test
// says otherwise.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "http_client.h"
#include "test_server.h"

namespace ryx {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::exchange;
using test::request_text;

constexpr std::string_view TOKEN = "tok-3f9a";

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class RobustnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 2,000 idle clients plus the server's side need more than the usual 1,024 descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  RobustnessTest() {
    test::write_text(dir / "static/index.html", "<p>{{TOKEN}}</p>");
    test::write_text(dir / "static/app.js", "console.log(1)");
    backend.folder = dir / "static";
    backend.table["state"] = [](const Request&) -> asio::awaitable<Response> {
      co_return jresp({{"status", "online"}});
    };
    backend.table["echo"] = [this](const Request& r) -> asio::awaitable<Response> {
      ++echo_calls;
      co_return jresp({{"bytes", r.body.size()}});
    };
  }

  test::TestServer& start(ServerLimits limits = {}) {
    server = std::make_unique<test::TestServer>(backend, false, limits);
    return *server;
  }
  [[nodiscard]] int port() const { return server->port(); }
  [[nodiscard]] static std::string token_header() { return "X-Ryx-Token: " + std::string(TOKEN); }

  test::TempDir dir;
  test::FakeBackend backend;
  std::atomic<int> echo_calls{0};
  std::unique_ptr<test::TestServer> server;
};

TEST_F(RobustnessTest, IdleConnectionsNeverKeepARealClientOut) {
  ServerLimits limits;
  limits.head_timeout = 60s;  // idle clients are pushed out by newcomers, not by their deadline
  start(limits);
  std::vector<Client> idle;
  idle.reserve(2000);
  for (int i = 0; i < 2000; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  const auto answer = test::parse_answer([&] {
    Client client(port());
    client.send(request_text("GET", "/static/app.js"));
    return client.read_all(5s);
  }());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "console.log(1)");

  EXPECT_TRUE(test::wait_for([&] { return server->connections() <= 256; }, 2s)) << server->connections();
  // The oldest waiting ones were closed to make room; the newest are still held.
  EXPECT_TRUE(idle.front().closed_silently(2s));
  EXPECT_TRUE(idle[1500].closed_silently(2s));
  EXPECT_FALSE(idle.back().closed_silently(100ms));
  // A connection that is still held is served normally once it sends its request.
  idle.back().send(request_text("GET", "/api/state", {token_header()}));
  EXPECT_EQ(test::parse_answer(idle.back().read_all(5s)).status, 200);
}

TEST_F(RobustnessTest, AtTheLimitTheLongestWaitingIsClosed) {
  start();
  std::vector<Client> idle;
  for (int i = 0; i < 300; ++i) idle.emplace_back(port());
  ASSERT_TRUE(test::wait_for([&] { return server->connections() == 256; }, 5s)) << server->connections();
  for (int i = 0; i < 44; ++i) EXPECT_TRUE(idle[i].closed_silently(2s)) << i;
  for (int i = 44; i < 300; i += 16) EXPECT_FALSE(idle[i].closed_silently(10ms)) << i;
}

TEST_F(RobustnessTest, IdleConnectionIsClosedAtTheHeadDeadline) {
  ServerLimits limits;
  limits.head_timeout = 600ms;
  start(limits);
  // Timed from before the first connection: a slow machine can only make
  // the close come later than the deadline, never earlier.
  const auto before = std::chrono::steady_clock::now();
  std::vector<Client> idle;
  for (int i = 0; i < 50; ++i) idle.emplace_back(port());
  Client partial(port());
  partial.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // a head that never ends
  EXPECT_TRUE(idle.front().closed_silently(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - before, limits.head_timeout);
  for (auto& c : idle) EXPECT_TRUE(c.closed_silently(5s));
  EXPECT_EQ(partial.read_all(5s), "");
  EXPECT_TRUE(test::wait_for([&] { return server->connections() == 0; }, 2s));
}

TEST_F(RobustnessTest, HeadMustFitIn64KiB) {
  start();
  const auto head_of = [](std::size_t total) {
    // Request line, a padding header and the empty line, exactly `total` bytes.
    std::string start = "GET /static/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    std::string pad(total - start.size() - 4, 'p');
    return start + pad + "\r\n\r\n";
  };
  EXPECT_EQ(exchange(port(), head_of(65536)).status, 200);
  EXPECT_FALSE(exchange(port(), head_of(65537)).answered);

  // A 1 MiB head is cut off long before it is read whole.
  Client client(port());
  std::string flood = "GET / HTTP/1.1\r\nX-Pad: " + std::string(1 << 20, 'p');
  client.send(flood);
  EXPECT_EQ(client.read_all(5s), "");
  EXPECT_EQ(exchange(port(), request_text("GET", "/static/app.js")).status, 200);
}

TEST_F(RobustnessTest, GuardsDecideBeforeTheBodyIsRead) {
  ServerLimits limits;
  limits.body_timeout = 1s;
  start(limits);
  // Refused requests are answered at once although their announced bodies never come.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"Content-Length: 4000000"}, R"({"error": "missing or wrong access token"})"},
      {{"Content-Length: 4000000", "Cookie: ryx_t=" + std::string(TOKEN)}, R"({"error": "token header required"})"},
      {{"Content-Length: 4000000", "Host: example.test"}, "forbidden host"},
  };
  for (const auto& [headers, body] : refused) {
    Client client(port());
    std::string head = "POST /api/echo HTTP/1.1\r\n";
    if (headers.back().rfind("Host:", 0) != 0) head += "Host: 127.0.0.1\r\n";
    for (const auto& h : headers) head += h + "\r\n";
    client.send(head + "\r\n");
    const auto answer = test::parse_answer(client.read_all(3s));
    EXPECT_EQ(answer.status, 403) << body;
    EXPECT_EQ(answer.body, body);
  }

  // An accepted request whose body stalls is closed at the body deadline, unanswered.
  const std::string head =
      "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_header() + "\r\nContent-Length: 100\r\n\r\n";
  Client stalled(port());
  stalled.send(head + "0123456789");
  EXPECT_EQ(stalled.read_all(5s), "");
  // One that arrives in pieces within the deadline is served.
  Client slow(port());
  slow.send(head + std::string(50, 'x'));
  std::this_thread::sleep_for(100ms);
  slow.send(std::string(50, 'x'));
  EXPECT_EQ(test::parse_answer(slow.read_all(5s)).body, R"({"bytes": 100})");
  EXPECT_EQ(echo_calls, 1);
}

TEST_F(RobustnessTest, ClientThatNeverReadsIsClosedAtTheWriteDeadline) {
  ServerLimits limits;
  limits.write_timeout = 500ms;
  start(limits);
  test::write_text(dir / "static/big.bin", std::string(32 << 20, 'b'));
  Client client(port());
  client.send(request_text("GET", "/static/big.bin"));
  ASSERT_TRUE(test::wait_for([&] { return server->connections() == 1; }, 2s));
  EXPECT_TRUE(test::wait_for([&] { return server->connections() == 0; }, 5s));
}

TEST_F(RobustnessTest, TenThousandRequestsLeaveNoDescriptorOrMemoryBehind) {
  start();
  const std::string requests[] = {
      request_text("GET", "/static/app.js"),
      request_text("GET", "/api/state", {token_header()}),
      request_text("POST", "/api/echo", {token_header()}, R"({"text": "x"})"),
      request_text("GET", "/api/state"),  // refused
      "GET /\r\n\r\n",                    // malformed
  };
  const auto run = [&](int total, int clients) {
    std::atomic<int> next{0}, answered{0}, silent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&] {
        for (int i = next++; i < total; i = next++) {
          const auto& request = requests[i % std::size(requests)];
          const auto answer = exchange(port(), request);
          ++(answer.answered ? answered : silent);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered + silent, total);
    EXPECT_EQ(silent, total / 5);
    EXPECT_TRUE(test::wait_for([&] { return server->connections() == 0; }, 5s));
  };

  run(1000, 32);  // warm-up: the allocator's and the loop's own one-time growth
  const std::size_t descriptors = open_descriptors();
  const std::size_t heap = mallinfo2().uordblks;
  run(10000, 64);
  EXPECT_EQ(open_descriptors(), descriptors);
  // Heap in use, not address space: a leak of even 100 bytes a request shows.
  // (Under the sanitizers mallinfo2 reports nothing; LeakSanitizer checks there.)
  const std::size_t heap_after = mallinfo2().uordblks;
  EXPECT_LT(heap_after, heap + 512 * 1024) << heap << " -> " << heap_after;
}

}  // namespace
}  // namespace ryx
