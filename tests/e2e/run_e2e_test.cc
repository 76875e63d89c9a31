// `run` from the outside: the web server of the running program over real
// sockets, the heartbeat, and a clean stop on SIGINT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "e2e/reader_harness.h"
#include "support/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_request;
using test::Process;
using test::read_text;
using test::TempDir;

std::map<std::string, std::optional<std::string>> reader_env(bool demo_ui = false) {
  return {{"RYX_TDJSON", FAKE_TDJSON},
          {"RYX_FAKE_TDJSON_SCENARIO", std::nullopt},
          {"RYX_API_ID", std::nullopt},
          {"RYX_API_HASH", std::nullopt},
          {"RYX_BRIDGE", std::nullopt},
          {"RYX_NO_KEYRING", "1"},
          {"RYX_DEMO_UI", demo_ui ? std::optional<std::string>("1") : std::nullopt}};
}

// A running reader on a free port with its token read from the console.
struct Reader {
  TempDir dir;
  int port = 0;
  std::unique_ptr<Process> process;
  std::string token;

  // Without a Common folder, --common names one that does not exist.
  explicit Reader(bool demo_ui = false, bool with_common = true) {
    if (with_common) fs::create_directories(dir / "common");
    const auto start_on = [&](int free) {
      return std::make_unique<Process>(
          RYX_READER_BIN,
          std::vector<std::string>{"--home", (dir / "home").string(), "--common", (dir / "common").string(), "--port",
                                   std::to_string(free), "--no-browser", "run"},
          reader_env(demo_ui));
    };
    port = test::start_serving(process, start_on, "(press Ctrl+C to stop)\n\n", 10s);
    if (port == 0) {
      ADD_FAILURE() << "no address printed: " << process->out() << process->err();
      return;
    }
    std::smatch m;
    const std::string out = process->out();
    if (std::regex_search(out, m, std::regex("/\\?t=([A-Za-z0-9_-]+)"))) token = m[1];
  }

  std::string get(const std::string& target, const std::string& extra = "",
                  const std::string& host = "127.0.0.1") const {
    return http_request(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
  }
  json state() const {
    const std::string answer = get("/api/state", "x-ryx-token: " + token + "\r\n");
    const auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? json() : json::parse(answer.substr(body + 4), nullptr, false);
  }
};

int status_of(const std::string& answer) {
  return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}
std::string body_of(const std::string& answer) {
  const auto p = answer.find("\r\n\r\n");
  return p == std::string::npos ? "" : answer.substr(p + 4);
}

// A port of 127.0.0.1 that the system chose, held with a listening socket.
class TakenPort {
 public:
  TakenPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port_ = 0;
};

TEST(ProgramRun, PortInUseEndsWithTheErrorAndNoAddress) {
  const TakenPort taken;
  TempDir dir;
  test::ProgramOptions options;
  options.env = reader_env();
  options.timeout_seconds = 20;
  const auto r = test::run_reader(
      {"--home", (dir / "home").string(), "--port", std::to_string(taken.port()), "--no-browser", "run"}, options);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out.find("is running"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("choose another port with --port or the setting web_port"), std::string::npos) << r.err;
}

// The tests' readers start on a port that was free a moment before; one that
// another program took meanwhile costs a second start, not the test.
TEST(ProgramRun, TheTestsStartAgainOnAnotherPortWhenTheirsWasTaken) {
  const TakenPort taken;
  test::RunningReader reader({.port = taken.port()});
  EXPECT_NE(reader.port(), taken.port());
  EXPECT_NE(reader.port(), 0);
  EXPECT_EQ(reader.get("/api/state").status, 200);
}

TEST(ProgramRun, APortOutsideTheRangeIsRefused) {
  for (const char* port : {"4294967296", "65536", "-1"}) {
    TempDir dir;
    test::ProgramOptions options;
    options.env = reader_env();
    const auto r = test::run_reader({"--home", (dir / "home").string(), "--port", port, "--no-browser", "run"}, options);
    EXPECT_NE(r.status, 0) << port;
    EXPECT_EQ(r.out.find("is running"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("between 1 and 65535"), std::string::npos) << r.err;
  }
}

TEST(ProgramRun, WithoutKeyServesWritesHeartbeatAndStopsCleanly) {
  Reader reader;
  ASSERT_EQ(reader.token.size(), 24u) << reader.process->out();
  EXPECT_NE(reader.process->out().find("\nRYX Reader 1.0.0 is running. Open http://127.0.0.1:" +
                                       std::to_string(reader.port) + "/?t=" + reader.token + "\n"),
            std::string::npos);
  ASSERT_TRUE(test::wait_for([&] { return reader.state().value("status", "") == "no_api_key"; }, 10s));
  // The first heartbeat is written at once, the next ones every 5 seconds.
  const auto heartbeat = reader.dir / "common" / "RYX" / "reader.ryx";
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(heartbeat); }, 2s));
  EXPECT_TRUE(test::wait_for([&] { return read_text(heartbeat).find("status=no_api_key") != std::string::npos; }, 7s))
      << read_text(heartbeat);
  const json state = reader.state();
  EXPECT_EQ(state["version"], "1.0.0");
  EXPECT_EQ(state["tg_available"], true);
  EXPECT_EQ(state["common"], (reader.dir / "common").string());
  EXPECT_EQ(state["bridge_error"], "");
  EXPECT_EQ((--state.end()).key(), "bridge_error");  // added after the older keys
  // The log names the address without the token.
  const std::string log = read_text(reader.dir / "home" / "reader.log");
  EXPECT_NE(log.find("web UI: http://127.0.0.1:" + std::to_string(reader.port) + "/"), std::string::npos) << log;
  EXPECT_EQ(log.find(reader.token), std::string::npos);

  reader.process->signal(SIGINT);
  const auto status = reader.process->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(reader.process->out().find("\nstopped\n"), std::string::npos) << reader.process->out();
  EXPECT_TRUE(fs::exists(reader.dir / "home" / "engine_state.json"));
}

TEST(ProgramRun, SigtermStopsLikeCtrlC) {
  Reader reader;
  reader.process->signal(SIGTERM);
  EXPECT_EQ(reader.process->wait(10s), std::optional<int>(0));
  EXPECT_NE(reader.process->out().find("stopped\n"), std::string::npos);
}

TEST(ProgramRun, AClosedTerminalStopsLikeCtrlC) {
  Reader reader;
  reader.process->signal(SIGHUP);  // the SSH session ends
  EXPECT_EQ(reader.process->wait(10s), std::optional<int>(0));
  EXPECT_NE(reader.process->out().find("\nstopped\n"), std::string::npos) << reader.process->out();
  EXPECT_TRUE(fs::exists(reader.dir / "home" / "engine_state.json"));
}

TEST(ProgramRun, WithoutCommonFolderWarnsAtStartAndInTheState) {
  Reader reader(/*demo_ui=*/false, /*with_common=*/false);
  const std::string common = (reader.dir / "common").string();
  const std::string warning = "the Common folder " + common +
                              " (setting common_dir) does not exist: trade events will not reach the terminal "
                              "(MetaTrader 5) until it does.";
  const std::string out = reader.process->out();
  const auto warned = out.find(warning);
  ASSERT_NE(warned, std::string::npos) << out;
  EXPECT_LT(warned, out.find(" is running. Open "));
  EXPECT_NE(read_text(reader.dir / "home" / "reader.log").find("WARNING ryx: " + warning), std::string::npos);
  const json state = reader.state();
  EXPECT_EQ(state["bridge_error"].get<std::string>().rfind(warning, 0), 0u) << state.dump();
  EXPECT_EQ(state["settings"]["common_dir"], common);
  // The terminal is installed while the reader runs: the next heartbeat finds it.
  fs::create_directories(common);
  EXPECT_TRUE(test::wait_for([&] { return reader.state()["bridge_error"] == ""; }, 8s)) << reader.state().dump();
  EXPECT_TRUE(reader.process->wait_for_out("trade events go to the journal " + common + "/RYX/signals.ryx", 1s))
      << reader.process->out();
}

TEST(ProgramRun, DemoModeIsOnlineAndStays) {
  Reader reader(/*demo_ui=*/true);
  ASSERT_TRUE(test::wait_for([&] { return reader.state().value("status", "") == "online"; }, 10s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(reader.state().value("status", ""), "online");
}

TEST(ProgramRun, AccessRulesOverRealSockets) {
  Reader reader;
  const std::string t = reader.token;
  test::write_text(reader.dir / "home" / "secret.txt", "x");
  struct Case {
    std::string request;
    int status;
    std::string body_part = {};
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(reader.port) + "\r\n";
  const Case cases[] = {
      {.request = "GET /api/state HTTP/1.1\r\nHost: localhost:8765\r\nx-ryx-token: " + t + "\r\n\r\n", .status = 200},
      {.request = "GET /api/state HTTP/1.1\r\nHost: [::1]\r\nx-ryx-token: " + t + "\r\n\r\n", .status = 200},
      {.request = "GET /api/state HTTP/1.1\r\nHost: LOCALHOST\r\nx-ryx-token: " + t + "\r\n\r\n", .status = 403,
       .body_part = "forbidden host"},
      {.request = "GET / HTTP/1.1\r\nHost: example.test\r\n\r\n", .status = 403, .body_part = "forbidden host"},
      {.request = "GET / HTTP/1.1\r\n\r\n", .status = 403, .body_part = "forbidden host"},
      {.request = "GET /api/state?t=" + t + " HTTP/1.1\r\n" + host + "\r\n", .status = 200, .body_part = "\"version\""},
      {.request = "GET /api/state HTTP/1.1\r\n" + host + "Cookie: a=b; ryx_t=" + t + "\r\n\r\n", .status = 200},
      {.request = "GET /api/state?t=" + t + " HTTP/1.1\r\n" + host + "x-ryx-token: wrong\r\n\r\n", .status = 403,
       .body_part = "missing or wrong access token"},
      {.request = "POST /api/state HTTP/1.1\r\n" + host + "Cookie: ryx_t=" + t + "\r\n\r\n", .status = 403,
       .body_part = "token header required"},
      {.request = "POST /api/state HTTP/1.1\r\n" + host + "x-ryx-token: " + t + "\r\n\r\n", .status = 200},
      {.request = "GET /static/../web_token HTTP/1.1\r\n" + host + "\r\n", .status = 404, .body_part = "not found"},
      {.request = "GET /static/../../home/web_token HTTP/1.1\r\n" + host + "\r\n", .status = 404},
      {.request = "GET /static//etc/passwd HTTP/1.1\r\n" + host + "\r\n", .status = 404, .body_part = "not found"},
      {.request = "GET /static/ HTTP/1.1\r\n" + host + "\r\n", .status = 404},
      {.request = "GET /index.html HTTP/1.1\r\n" + host + "\r\n", .status = 404, .body_part = "not found"},
      {.request = "GET /api/nothing HTTP/1.1\r\n" + host + "x-ryx-token: " + t + "\r\n\r\n", .status = 404,
       .body_part = "unknown api"},
      {.request = "GET /api/nothing HTTP/1.1\r\n" + host + "\r\n", .status = 403},
      {.request = "GET / HTTP/1.1\r\n" + host + "\r\n", .status = 200, .body_part = "Enter the access token."},
      {.request = "GET /\r\n" + host + "\r\n", .status = 0},                                   // two-part first line
      {.request = "GET /api/state HTTP/1.1\r\n" + host + "content-length: abc\r\n\r\n", .status = 0},
  };
  for (const auto& c : cases) {
    const std::string answer = http_request(reader.port, c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.request << "\n" << answer;
    if (!c.body_part.empty()) {
      EXPECT_NE(body_of(answer).find(c.body_part), std::string::npos) << c.request;
    }
    if (c.status != 0) {
      EXPECT_NE(answer.find("\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                            "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"),
                std::string::npos)
          << answer;
    }
  }
  // The page with its token: placeholders replaced and the cookie set.
  const std::string page = reader.get("/?t=" + t, "", "127.0.0.1:" + std::to_string(reader.port));
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(page.find("Set-Cookie: ryx_t=" + t + "; HttpOnly; SameSite=Strict; Path=/\r\n"), std::string::npos);
  EXPECT_EQ(page.find("{{TOKEN}}"), std::string::npos);
  EXPECT_EQ(page.find("{{VERSION}}"), std::string::npos);
  // A body of exactly 5,000,000 bytes is not read; the request is served without it.
  const std::string big = "POST /api/state HTTP/1.1\r\n" + host + "x-ryx-token: " + t +
                          "\r\ncontent-length: 5000000\r\n\r\n" + std::string(5'000'000, 'x');
  EXPECT_EQ(status_of(http_request(reader.port, big, 10s)), 200);
  // The server is still there.
  EXPECT_EQ(reader.state()["version"], "1.0.0");
}

}  // namespace
}  // namespace ryx
