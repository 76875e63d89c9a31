// Access rules of the web server, over real sockets on 127.0.0.1.

#include "web/server.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <thread>

#include "http_client.h"
#include "test_server.h"
#include "util/log.h"
#include "web/access.h"
#include "web/web_address.h"

namespace ryx {
namespace {

using test::Answer;
using test::exchange;
using test::request_text;

// The backend carries this token without being told: the fixture never sets `token_text`, and only
// the test of a hand-written token replaces it. The two values must stay equal, or the requests
// expected to be served answer 403.
constexpr std::string_view TOKEN = "tok-3f9a";

// Order counts, because the check goes by position. An empty value means that the header must
// stand at that place while its value depends on the answer.
const std::vector<std::pair<std::string, std::string>> STANDARD = {
    {"Content-Type", ""},          {"Content-Length", ""},         {"Connection", "close"},
    {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"}};

// Exactly the seven standard headers in order, then `extra` more.
void expect_standard_headers(const Answer& a, std::size_t extra = 0) {
  // Guards the indexing below: with too few headers the loop would read past the end. A failed
  // ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(a.headers.size(), STANDARD.size() + extra) << a.status_line;
  for (std::size_t i = 0; i < STANDARD.size(); ++i) {
    EXPECT_EQ(a.headers[i].first, STANDARD[i].first);
    if (!STANDARD[i].second.empty()) {
      EXPECT_EQ(a.headers[i].second, STANDARD[i].second);
    }
  }
  // Holds for answers that carry their body. An answer to HEAD announces the length of a body it
  // leaves out, so it cannot be passed through here.
  EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
}

// Gives each test its own folder, backend and call counter, with a real server that starts on the
// first request. A test can therefore change files, the token or the limits first and then simply
// ask. Requests go out through `get`, `post` or a raw `exchange`, and `echo_calls` tells whether a
// request got as far as an endpoint.
class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest() {
    // Lies one level above the served folder, so the paths that climb out have a real file to
    // reach. A 404 for them then means a refusal and not merely a missing file.
    test::write_text(dir / "web_token", TOKEN);
    // The token appears twice to show that each occurrence is replaced, and OTHER is a placeholder
    // the server does not know and has to leave as it stands.
    test::write_text(dir / "static/index.html", "<p>{{TOKEN}}|{{TOKEN}}|v{{VERSION}}|{{OTHER}}</p>");
    test::write_text(dir / "static/app.js", "console.log(1)");
    test::write_text(dir / "static/sub/deep.css", "a{}");
    // Two links that differ in where they end: this one leaves the static folder and must not be
    // followed, the next one points to a neighbour inside it and must be.
    std::filesystem::create_symlink(dir / "web_token", dir / "static/escape");
    std::filesystem::create_symlink("app.js", dir / "static/inner.js");
    backend.folder = dir / "static";
    backend.table["state"] = [](const Request&) -> asio::awaitable<Response> {
      co_return jresp({{"status", "online"}});
    };
    // Registered with an underscore; requests may also spell the name with a dash or a slash.
    backend.table["test_signal"] = [](const Request&) -> asio::awaitable<Response> {
      co_return jresp({{"endpoint", "test_signal"}});
    };
    // Reports what the server handed over: the method, the number of body bytes and the parsed
    // JSON. The counter proves in the refusal tests that the endpoint did not run.
    backend.table["echo"] = [this](const Request& r) -> asio::awaitable<Response> {
      ++echo_calls;
      co_return jresp({{"method", r.method}, {"bytes", r.body.size()}, {"json", r.json_body()}});
    };
    // The same handler under a second name, so a call to either one raises `echo_calls`.
    backend.table["channels"] = backend.table["echo"];
    backend.table["boom"] = [](const Request&) -> asio::awaitable<Response> {
      // The unreachable `co_return` after this line is what makes the lambda a coroutine. Without
      // it the exception would leave the plain call instead of coming out where the server awaits
      // the endpoint.
      throw std::runtime_error("disk full");
      co_return Response{};
    };
  }

  // Starts the server on the first call and returns the same one afterwards, so `allow_remote`
  // counts only when no server is held. To change it, reset `server_` first.
  test::TestServer& server(bool allow_remote = false) {
    if (!server_) server_ = std::make_unique<test::TestServer>(backend, allow_remote);
    return *server_;
  }
  // Each entry of `headers` is a whole line such as "Cookie: a=b", without its line end. A Host
  // header that passes is added by `request_text` unless it is told not to.
  Answer get(std::string_view target, const std::vector<std::string>& headers = {}) {
    return exchange(server().port(), request_text("GET", target, headers));
  }
  Answer post(std::string_view target, const std::vector<std::string>& headers, std::string_view body = "{}") {
    return exchange(server().port(), request_text("POST", target, headers, body));
  }
  static std::string token_header() { return "X-Ryx-Token: " + std::string(TOKEN); }

  test::TempDir dir;
  test::FakeBackend backend;
  // Atomic because the endpoint runs on the server's thread while the test reads the counter on
  // its own.
  std::atomic<int> echo_calls{0};
  // Empty until `server()` is called or a test puts in a server with its own limits. It is
  // declared last so that it is destroyed first: the server uses the backend, and the echo
  // endpoint reaches `echo_calls` through `this`.
  std::unique_ptr<test::TestServer> server_;
};

// Sends every combination of Host headers to a static file, the page and an endpoint, in both
// modes. A well-formed but foreign host is a matter of policy and gets 403; a malformed or
// repeated one is a broken request and gets 400, whatever the mode.
TEST_F(WebServerTest, HostHeaderMustNameThisMachine) {
  struct Case {
    std::vector<std::string> hosts;  // the Host headers sent, in order
    int status;                      // without allow_remote; with it, everything well-formed passes
  };
  // Names are compared whole and in exact case: "127.0.0.1.example.test:80" begins like a local
  // address and still fails. An IPv6 address counts only in brackets, so a bare "::1" fails too.
  const Case cases[] = {
      {{"localhost:8765"}, 200},
      {{"127.0.0.1"}, 200},
      {{"[::1]:8765"}, 200},
      {{"[::1]"}, 200},
      {{"localhost"}, 200},
      {{"LOCALHOST"}, 403},
      {{"example.test"}, 403},
      {{}, 403},
      {{""}, 403},
      {{"127.0.0.1.example.test:80"}, 403},
      {{"[::2]:8765"}, 403},
      {{"::1"}, 403},
      {{"localhost:80:90"}, 403},
      {{"evil.test:localhost"}, 403},
      // A bracketed value that is not an IPv6 literal with an optional port.
      {{"[::1]evil.test"}, 400},
      {{"[::1"}, 400},
      // Never a choice between two.
      {{"evil.test", "127.0.0.1"}, 400},
      {{"127.0.0.1", "evil.test"}, 400},
      {{"127.0.0.1", "127.0.0.1"}, 400},
  };
  for (bool allow_remote : {false, true}) {
    // `server()` would otherwise hand back the running server and ignore the new `allow_remote`.
    server_.reset();
    server(allow_remote);
    for (const auto& c : cases) {
      // With the right token in every request, a refusal can only come from the host rule.
      std::vector<std::string> headers = {token_header()};
      std::string label = allow_remote ? "allow_remote" : "local";
      for (const auto& host : c.hosts) {
        headers.push_back("Host: " + host);
        label += " [" + host + "]";
      }
      // `allow_remote` lifts the 403 and nothing else: "example.test" goes from 403 to 200, while
      // "[::1" stays at 400.
      const int status = allow_remote && c.status == 403 ? 200 : c.status;
      for (std::string_view target : {"/static/app.js", "/", "/api/state"}) {
        // Without `with_host=false` the request would also carry the default Host header, and each
        // case with a host of its own would fail as a repeated one.
        const Answer a =
            exchange(server().port(), request_text("GET", target, headers, {}, /*with_host=*/false));
        EXPECT_EQ(a.status, status) << label << " " << target;
        if (status == 403) {
          EXPECT_EQ(a.body, "forbidden host") << label;
        } else if (status == 400) {
          // Two equal hosts count as more than one as well. A request with no Host at all does not
          // come here: it is well-formed for this rule and gets the 403.
          EXPECT_EQ(a.body, c.hosts.size() > 1 ? "bad request: more than one Host header"
                                               : "bad request: malformed Host header")
              << label;
        }
        // Refusals by host are plain text even for /api/state, whose token refusals are JSON.
        if (status != 200) {
          EXPECT_EQ(a.header("Content-Type"), "text/plain") << label;
        }
      }
    }
  }
}

// The sources are asked in the order header, query, cookie, and the first one with a non-empty
// value decides alone. A wrong value there is not made good by a right one further down.
TEST_F(WebServerTest, TokenFromHeaderQueryOrCookie) {
  const std::string t(TOKEN);
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    bool served;
  };
  // Header names match in any case, cookie names do not: X-RYX-TOKEN with a wrong value spoils a
  // right query, while RYX_T is not seen at all. Among cookies of the same name a later bare
  // "ryx_t" also displaces the good value before it.
  const Case cases[] = {
      {"/api/state", {"X-Ryx-Token: " + t}, true},
      {"/api/state?t=" + t, {}, true},
      {"/api/state", {"Cookie: ryx_t=" + t}, true},
      {"/api/state", {"Cookie: theme=dark;  ryx_t=" + t + " ; other=1"}, true},
      {"/api/state", {"Cookie: ryx_t=wrong; ryx_t=" + t}, true},
      {"/api/state", {"Cookie: ryx_t=" + t + "; ryx_t=wrong"}, false},  // the last one wins
      {"/api/state", {"Cookie: ryx_t=" + t + "; ryx_t"}, false},
      {"/api/state?t=" + t, {"X-Ryx-Token: wrong"}, false},  // a wrong header is final
      {"/api/state", {"X-Ryx-Token: wrong", "Cookie: ryx_t=" + t}, false},
      {"/api/state?t=" + t, {"X-Ryx-Token:   "}, true},  // an empty header does not count
      {"/api/state?t=wrong", {"Cookie: ryx_t=" + t}, false},
      {"/api/state?t=", {"Cookie: ryx_t=" + t}, true},  // an empty query value is dropped
      {"/api/state?t=" + t.substr(0, t.size() - 1), {}, false},
      {"/api/state?t=" + t + "x", {}, false},
      {"/api/state?t=" + t, {"X-RYX-TOKEN: " + t + "x"}, false},
      {"/api/state", {"Cookie: RYX_T=" + t}, false},
      {"/api/state", {}, false},
  };
  for (const auto& c : cases) {
    const Answer a = get(c.target, c.headers);
    const std::string label = c.target + (c.headers.empty() ? "" : " " + c.headers[0]);
    if (c.served) {
      EXPECT_EQ(a.status, 200) << label;
      EXPECT_EQ(a.body, R"({"status": "online"})") << label;
    } else {
      EXPECT_EQ(a.status, 403) << label;
      EXPECT_EQ(a.body, R"({"error": "missing or wrong access token"})") << label;
      EXPECT_EQ(a.header("Content-Type"), "application/json");
    }
    // Exactly the standard headers, served or refused: an endpoint's answer never sets the cookie,
    // even when the token came in the query.
    expect_standard_headers(a);
  }
}

// A token in the cookie or the query is enough to read but not to post. Browsers can attach
// cookies to requests on their own, whereas a custom header has to be set by script.
TEST_F(WebServerTest, PostNeedsTheTokenHeader) {
  const std::string t(TOKEN);
  const Answer cookie_only = post("/api/channels", {"Cookie: ryx_t=" + t});
  EXPECT_EQ(cookie_only.status, 403);
  EXPECT_EQ(cookie_only.body, R"({"error": "token header required"})");
  const Answer query_only = post("/api/channels?t=" + t, {});
  EXPECT_EQ(query_only.status, 403);
  EXPECT_EQ(query_only.body, R"({"error": "token header required"})");
  // The wrong header is judged before the rule that a POST needs one, hence the general message
  // and not "token header required".
  const Answer wrong_header = post("/api/channels?t=" + t, {"X-Ryx-Token: nope"});
  EXPECT_EQ(wrong_header.body, R"({"error": "missing or wrong access token"})");
  // The three refusals above must not have run the endpoint; the counter goes to 1 only with the
  // accepted POST below.
  EXPECT_EQ(echo_calls, 0);

  // The body {"channels": [1]} is 17 characters long, which is the count the endpoint reports.
  const Answer with_header = post("/api/channels", {token_header()}, R"({"channels": [1]})");
  EXPECT_EQ(with_header.status, 200);
  EXPECT_EQ(with_header.body, R"({"method": "POST", "bytes": 17, "json": {"channels": [1]}})");
  // Only the exact upper-case word is a POST; any other spelling is no method of ours.
  const Answer other_case =
      exchange(server().port(), request_text("post", "/api/channels", {"Cookie: ryx_t=" + t}, "{}"));
  // The cookie makes the outcomes distinct: read as a POST this would be a 403, read as a GET it
  // would be served.
  EXPECT_EQ(other_case.status, 405);
  EXPECT_EQ(echo_calls, 1);
}

// The page itself never answers 403 for want of a token. It answers 200 with a form that asks for
// one, and only the unlocked page sets the cookie.
TEST_F(WebServerTest, PageWithTokenLockedPageWithout) {
  const Answer page = get("/?t=" + std::string(TOKEN));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<p>tok-3f9a|tok-3f9a|v1.0.0|{{OTHER}}</p>");
  // One header more than the standard seven: the Set-Cookie checked next, which has to come last.
  expect_standard_headers(page, 1);
  EXPECT_EQ(page.headers.back(), (std::pair<std::string, std::string>{
                                     "Set-Cookie", "ryx_t=tok-3f9a; HttpOnly; SameSite=Strict; Path=/"}));

  // The cookie set above opens the same page with no token in the address.
  const Answer by_cookie = get("/", {"Cookie: ryx_t=" + std::string(TOKEN)});
  EXPECT_EQ(by_cookie.body, page.body);

  for (const std::string target : {"/?t=wrong", "/"}) {
    const Answer locked = get(target);
    EXPECT_EQ(locked.status, 200) << target;
    EXPECT_EQ(locked.header("Content-Type"), "text/html; charset=utf-8");
    expect_standard_headers(locked);  // no cookie
    // The locked page goes to callers who have not shown the token, so it must not contain it.
    EXPECT_EQ(locked.body.find("tok-3f9a"), std::string::npos);
    EXPECT_NE(locked.body.find("<title>RYX Reader</title>"), std::string::npos);
    EXPECT_NE(locked.body.find("<input id=\"t\" autofocus>"), std::string::npos);
    // The form reloads the page with the typed token as `t`. The encoding keeps characters such as
    // & or + in the token from being read as part of the query's syntax.
    EXPECT_NE(locked.body.find("location.href='/?t='+encodeURIComponent("), std::string::npos);
    EXPECT_NE(locked.body.find("saved in the file <code>web_token</code> in the reader's folder."), std::string::npos);
  }
}

// A token written by hand may hold characters that mean something in HTML,
// in a cookie or in a query: the page, the cookie and the address carry it
// escaped, and each comes back as the token.
TEST_F(WebServerTest, HandWrittenTokenIsEscapedWhereverItGoes) {
  // Set before the first request, which is what starts the server.
  backend.token_text = "my \"pass\" <b>&; 100%+x";
  const Answer page = get("/", {"X-Ryx-Token: " + backend.token_text});
  EXPECT_EQ(page.body,
            "<p>my &quot;pass&quot; &lt;b&gt;&amp;; 100%+x|my &quot;pass&quot; &lt;b&gt;&amp;; 100%+x|v1.0.0|{{OTHER}}</p>");
  const std::string cookie = page.headers.back().second;
  // Percent-encoded, since a bare semicolon would end the cookie's value: ";" becomes %3B, and "%"
  // itself becomes %25 so that decoding gives back the original.
  EXPECT_EQ(cookie, "ryx_t=my%20%22pass%22%20%3Cb%3E%26%3B%20100%25%2Bx; HttpOnly; SameSite=Strict; Path=/");
  // Sends back only the name and value, as a browser does. Cutting at the first semicolon is right
  // because the encoded value holds none.
  EXPECT_EQ(get("/api/state", {"Cookie: " + cookie.substr(0, cookie.find(';'))}).status, 200);

  const std::string address = web_address("", 8765, backend.token_text, false, "").url;
  EXPECT_EQ(address, "http://127.0.0.1:8765/?t=my%20%22pass%22%20%3Cb%3E%26%3B%20100%25%2Bx");
  EXPECT_EQ(get(address.substr(address.find("/?"))).body, page.body);
  EXPECT_EQ(get("/api/state?t=my+%22pass%22", {}).status, 403);
}

// A locked.html in the static folder takes the place of the built-in form. It is sent under the
// same conditions, so the right token still gets index.html.
TEST_F(WebServerTest, LockedPageFromTheStaticFolderWhenItHoldsOne) {
  test::write_text(dir / "static/locked.html", "<p>locked</p>");
  const Answer locked = get("/?t=wrong");
  EXPECT_EQ(locked.status, 200);
  EXPECT_EQ(locked.body, "<p>locked</p>");
  expect_standard_headers(locked);  // no cookie
  EXPECT_EQ(get("/?t=" + std::string(TOKEN)).body, "<p>tok-3f9a|tok-3f9a|v1.0.0|{{OTHER}}</p>");
}

TEST_F(WebServerTest, PageThatCannotBeReadAnswers500) {
  std::filesystem::remove(dir / "static/index.html");
  const Answer missing = get("/?t=" + std::string(TOKEN));
  EXPECT_EQ(missing.status, 500);
  const auto body = parse_json(missing.body);
  ASSERT_TRUE(body);
  // The error is the only member, and below only the start of its text is compared, as the rest
  // may vary with the path and the system.
  EXPECT_EQ(body->size(), 1u);
  EXPECT_TRUE((*body)["error"].get<std::string>().starts_with("cannot read")) << missing.body;
  // Without the token the locked page needs no file.
  EXPECT_EQ(get("/").status, 200);
}

// What counts is where a path ends up, not how it is written: "sub/../app.js" is served,
// "sub/../../web_token" is not. Refused paths look just like missing files, so the answer does not
// tell whether something exists outside the folder.
TEST_F(WebServerTest, StaticFilesStayInsideTheStaticFolder) {
  struct Case {
    std::string_view target;
    int status;
    std::string_view ctype, body;
  };
  // In "/static//etc/passwd" the part after "/static/" is itself an absolute path. Joining that to
  // a folder with `std::filesystem::path` drops the folder and leaves /etc/passwd.
  const Case cases[] = {
      {"/static/app.js", 200, "text/javascript", "console.log(1)"},
      {"/static/sub/deep.css", 200, "text/css", "a{}"},
      {"/static/sub/../app.js", 200, "text/javascript", "console.log(1)"},
      {"/static/inner.js", 200, "text/javascript", "console.log(1)"},  // a link that stays inside
      {"/static/app.js?v=3", 200, "text/javascript", "console.log(1)"},
      {"/static/../web_token", 404, "text/plain", "not found"},
      {"/static/sub/../../web_token", 404, "text/plain", "not found"},
      {"/static//etc/passwd", 404, "text/plain", "not found"},
      {"/static/escape", 404, "text/plain", "not found"},  // a link out of the folder
      {"/static/%2e%2e/web_token", 404, "text/plain", "not found"},
      {"/static/", 404, "text/plain", "not found"},
      {"/static/.", 404, "text/plain", "not found"},
      {"/static/sub", 404, "text/plain", "not found"},
      {"/static/missing.js", 404, "text/plain", "not found"},
      {"/index.html", 404, "text/plain", "not found"},
      {"/static", 404, "text/plain", "not found"},
      {"/favicon.ico", 404, "text/plain", "not found"},
  };
  for (const auto& c : cases) {
    const Answer a = get(c.target);  // no token anywhere
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.header("Content-Type"), c.ctype) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    expect_standard_headers(a);
  }
}

TEST_F(WebServerTest, EndpointNamesAndUnknownApi) {
  // Dashes and slashes in the name both turn into underscores, so all three spellings reach the
  // one table entry `test_signal`.
  for (std::string_view path : {"/api/test-signal", "/api/test/signal", "/api/test_signal"}) {
    const Answer a = get(path, {token_header()});
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, R"({"endpoint": "test_signal"})") << path;
  }
  // Near misses stay unknown: a trailing slash is not dropped and the case of letters matters.
  for (std::string_view path : {"/api/nothing", "/api/", "/api/state/", "/api/State"}) {
    const Answer known = get(path, {token_header()});
    EXPECT_EQ(known.status, 404) << path;
    EXPECT_EQ(known.body, R"({"error": "unknown api"})") << path;
    EXPECT_EQ(known.header("Content-Type"), "application/json");
    // The token is checked before the name is looked up, so a caller without it cannot learn which
    // endpoints exist.
    const Answer anonymous = get(path);
    EXPECT_EQ(anonymous.status, 403) << path;
    EXPECT_EQ(anonymous.body, R"({"error": "missing or wrong access token"})");
  }
  // "/apis" only begins like the API prefix and is not below "/api/", so it gets the plain-text
  // answer and not the JSON one.
  EXPECT_EQ(get("/apis", {token_header()}).body, "not found");
}

TEST_F(WebServerTest, EndpointFailureAnswers500AndServerGoesOn) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Added while no server is running, as the first `get` starts it. The logger's list of sinks is
  // a plain vector that must not change while another thread is logging.
  log::web().sinks().push_back(sink);
  const Answer failed = get("/api/boom", {token_header()});
  // Fetched while the server is still up and checked further down: the exception ended one request
  // and not the server.
  const Answer next = get("/api/state", {token_header()});
  server_.reset();  // stopped: no more log lines
  log::web().sinks().pop_back();

  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.status_line, "HTTP/1.1 500 Server Error");
  EXPECT_EQ(failed.body, R"({"error": "disk full"})");
  expect_standard_headers(failed);
  EXPECT_EQ(next.status, 200);
  const auto lines = sink->last_formatted();
  bool logged = false;
  for (const auto& line : lines) logged = logged || line.find("request /api/boom failed: disk full") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(WebServerTest, MalformedRequestsCloseWithoutAnswer) {
  const std::string t(TOKEN);
  // These heads are too broken to be answered: a missing version or target, an empty request line,
  // or a length that is not a whole number. The length is judged for a GET too, although it needs
  // no body.
  const std::string cases[] = {
      "GET /\r\nHost: 127.0.0.1\r\n\r\n",
      "GET\r\n\r\n",
      "\r\n\r\n",
      "GET /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Ryx-Token: " + t + "\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1.5\r\n\r\n",
  };
  for (const auto& request : cases) {
    test::Client client(server().port());
    client.send(request);
    client.shutdown_send();  // so a server still waiting for the head sees the end at once
    EXPECT_EQ(client.read_all(), "") << request;
  }
  // Closed before the announced body is complete: no answer, the endpoint never runs.
  {
    // Five of the ten announced bytes are sent before the close, so the body can never be
    // completed.
    test::Client client(server().port());
    client.send("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Ryx-Token: " + t +
                "\r\nContent-Length: 10\r\n\r\n12345");
    client.close();
  }
  EXPECT_EQ(get("/api/state", {token_header()}).status, 200);
  EXPECT_EQ(echo_calls, 0);
}

TEST_F(WebServerTest, HeadThatBreaksTheRulesIsRefusedAtOnce) {
  // Deadlines far beyond the client's patience: an answer that comes was not held back for one.
  ServerLimits limits;
  limits.head_timeout = limits.body_timeout = std::chrono::hours(1);
  // Put in place directly because `server()` has no parameter for limits; later calls to
  // `server()` return this one.
  server_ = std::make_unique<test::TestServer>(backend, false, limits);
  // Both strings bring their own line end, so the one more "\r\n" in a case is the empty line that
  // closes the head.
  const std::string token = token_header() + "\r\n";
  const std::string local = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string request;
    int status;
    std::string_view body;
  };
  // Host and token are right wherever a case is not about them, so each refusal comes from the one
  // broken rule. A single bare LF is enough: in the last of the line-end cases only the closing
  // empty line lacks its CR.
  const Case cases[] = {
      {"GET /api/echo HTTP/1.1\r\nHost: evil.test\r\n" + local + token + "\r\n", 400,
       "bad request: more than one Host header"},
      {"GET /api/echo HTTP/1.1\r\nHost: [::1]evil.test\r\n" + token + "\r\n", 400,
       "bad request: malformed Host header"},
      {"GET /api/echo HTTP/1.1\r\nHost: [::1\r\n" + token + "\r\n", 400, "bad request: malformed Host header"},
      // The announced body never comes.
      {"POST /api/echo HTTP/1.1\r\n" + local + token + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400,
       "bad request: more than one Content-Length header"},
      {"GET /api/echo HTTP/2.0\r\n" + local + token + "\r\n", 505, "HTTP version not supported"},
      {"GET /api/echo HTTP/1.1 extra\r\n" + local + token + "\r\n", 400, "bad request: malformed request line"},
      {"GET /api/echo HTTP/1.1\r\nHost : 127.0.0.1\r\n" + token + "\r\n", 400, "bad request: malformed header line"},
      {"GET /api/echo HTTP/1.1\r\n" + local + "X-Ryx-Token\t: tok-3f9a\r\n\r\n", 400,
       "bad request: malformed header line"},
      {"PUT /api/echo HTTP/1.1\r\n" + local + token + "\r\n", 405, "method not allowed"},
      {"get /api/echo HTTP/1.1\r\n" + local + token + "\r\n", 405, "method not allowed"},
      {"G@T /api/echo HTTP/1.1\r\n" + local + token + "\r\n", 400, "bad request: malformed request line"},
      {"GET /api/echo HTTP/1.1\nHost: 127.0.0.1\nX-Ryx-Token: tok-3f9a\n\n", 400,
       "bad request: lines must end in CR LF"},
      {"GET /api/echo HTTP/1.1\r\n" + local + token + "\n", 400, "bad request: lines must end in CR LF"},
      // A body that follows a refused head is drained, so that the close is no reset that could lose the answer.
      {"POST /api/echo HTTP/1.1\r\n" + local + token + "Content-Length: 65536\r\nContent-Length: 65536\r\n\r\n" +
           std::string(65536, 'b'),
       400, "bad request: more than one Content-Length header"},
  };
  for (const auto& c : cases) {
    // Cut short because one request carries a 64 KiB body that would flood a failure message.
    const std::string label = c.request.substr(0, 60);
    test::Client client(server().port());
    client.send(c.request);  // the sending side stays open, as a client's does while it waits for the answer
    const Answer a = test::parse_answer(client.read_all());
    // A reset can make the client's system throw away an answer that has arrived but was not yet
    // read, so a right status alone would not be enough.
    EXPECT_FALSE(client.was_reset()) << label;
    EXPECT_EQ(a.status, c.status) << label;
    EXPECT_EQ(a.body, c.body) << label;
    EXPECT_EQ(a.header("Content-Type"), "text/plain") << label;
    if (c.status == 405) {
      // A 405 has to name the methods that are allowed, so it carries Allow on top of the standard
      // seven.
      expect_standard_headers(a, 1);
      EXPECT_EQ(a.header("Allow"), "GET, HEAD, POST");
    } else {
      expect_standard_headers(a);
    }
  }
  EXPECT_EQ(echo_calls, 0);
  // Shows that the server still works after all the refusals, and that the counter does move when
  // the endpoint runs.
  EXPECT_EQ(post("/api/echo", {token_header()}).status, 200);
  EXPECT_EQ(echo_calls, 1);
}

TEST_F(WebServerTest, HeadIsAnsweredLikeGetWithoutTheBody) {
  for (std::string_view target : {"/static/app.js", "/api/state", "/nowhere"}) {
    const Answer full = get(target, {token_header()});
    const Answer head = exchange(server().port(), request_text("HEAD", target, {token_header()}));
    EXPECT_EQ(head.status_line, full.status_line) << target;
    // Includes Content-Length, which therefore gives the length of the body that HEAD leaves out.
    EXPECT_EQ(head.headers, full.headers) << target;
    // Without this the comparison would prove little: an empty body for GET would look the same as
    // one left out for HEAD.
    EXPECT_NE(full.body, "") << target;
    EXPECT_EQ(head.body, "") << target;
  }
}

TEST_F(WebServerTest, RequestInSmallPiecesIsServed) {
  // The head's end and the body may arrive split anywhere, also inside CR LF CR LF.
  const std::string request = request_text("POST", "/api/echo", {token_header()}, R"({"text": "x"})");
  // Pieces of one byte split the request at every possible place; 3 and 7 make the cuts fall at
  // shifting places in the line ends.
  for (std::size_t piece : {1u, 3u, 7u}) {
    test::Client client(server().port());
    for (std::size_t at = 0; at < request.size(); at += piece) {
      client.send(std::string_view(request).substr(at, piece));
      // The pause gives the server a chance to read each piece by itself; sent back to back, they
      // could arrive merged into one.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(test::parse_answer(client.read_all()).body, R"({"method": "POST", "bytes": 13, "json": {"text": "x"}})")
        << piece;
  }
}

// A body is read when its length is above 0 and below 5,000,000. Any other whole number counts as
// no body: the endpoint still runs and sees 0 bytes.
TEST_F(WebServerTest, BodyLengthLimits) {
  const std::string t(TOKEN);
  const auto send_body = [&](std::size_t length) {
    std::string request = "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Ryx-Token: " + t +
                          "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    // Blanks are no JSON value, so `json` is {} even when the whole body was read. The byte count
    // is what tells the cases apart.
    request.append(length, ' ');
    return exchange(server().port(), request);
  };
  // Exactly at the limit the body is already ignored, with status 200 and 0 bytes; one byte less,
  // below, is read in full.
  const Answer at_limit = send_body(5'000'000);
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, R"({"method": "POST", "bytes": 0, "json": {}})");
  const Answer below = send_body(4'999'999);
  EXPECT_EQ(below.body, R"({"method": "POST", "bytes": 4999999, "json": {}})");
  // A body that came with the head in one piece, and one beyond the announced length.
  EXPECT_EQ(exchange(server().port(), request_text("POST", "/api/echo", {token_header(), "Content-Length: 7"},
                                                   {}) + R"({"a":1}extra)").body,
            R"({"method": "POST", "bytes": 7, "json": {"a": 1}})");
  // A negative length is a valid number and is treated as no body, unlike "abc", for which the
  // connection closes without an answer.
  const Answer negative =
      exchange(server().port(), request_text("POST", "/api/echo", {token_header(), "Content-Length: -5"}));
  EXPECT_EQ(negative.body, R"({"method": "POST", "bytes": 0, "json": {}})");
}

TEST_F(WebServerTest, StartReportsAPortInUseAndLogsTheAddress) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Has to be in place before the next line, whose call to `server()` starts the server and writes
  // the line looked for.
  log::web().sinks().push_back(sink);
  const int port = server().port();
  log::web().sinks().pop_back();
  const auto lines = sink->last_raw();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::string(lines[0].payload.begin(), lines[0].payload.end()),
            "web UI: http://127.0.0.1:" + std::to_string(port) + "/");

  // This loop is never run: `start()` binds and listens before it returns, so a failure reaches
  // the caller as an exception.
  asio::io_context io;
  WebServer second(io, backend, "127.0.0.1", port);
  try {
    second.start();
    FAIL() << "a second server started on the same port";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  }
  // Never wrapped round into another port.
  WebServer bad_port(io, backend, "127.0.0.1", 65536 + port);
  EXPECT_THROW(bad_port.start(), std::runtime_error);
}

TEST(GuardsDirectly, HostRuleForBracketsAndColons) {
  // A malformed bracketed value never passes, even where no head reader refused it.
  const std::pair<std::string_view, bool> cases[] = {
      {"[::1", false},      {"[::1]junk", false},  {"[::1]:80:90", false}, {"[127.0.0.1]", false},
      {"127.0.0.1:", true}, {":127.0.0.1", false}, {"[::1]:", true},
  };
  for (const auto& [host, passes] : cases) {
    // Built by hand to reach the rule without the head reader, which answers 400 to such brackets
    // first. Header names are stored in lower case, hence the key "host".
    Request r;
    r.headers["host"] = host;
    EXPECT_EQ(host_allowed(r, /*allow_remote=*/false), passes) << host;
  }
}

TEST(FindStaticDir, BesideTheProgramFirst) {
  test::TempDir dir;
  test::write_text(dir / "web/static/index.html", "x");
  // The result is the folder that holds index.html, not the page itself.
  EXPECT_EQ(find_static_dir(dir.path()), dir / "web/static");
  test::TempDir empty;
  // Without a page beside the program, a development build finds the source tree's.
  EXPECT_EQ(find_static_dir(empty.path()), std::filesystem::path(RYX_SOURCE_DIR) / "web/static");
  // An installed program (prefix/bin) finds the page its install put under prefix/share.
  test::TempDir prefix;
  test::write_text(prefix / "share/ryx-reader/web/static/index.html", "x");
  // The program's folder exists but holds no page, so the search has to go on past it.
  std::filesystem::create_directories(prefix / "bin");
  // The source tree's page exists here as well, as the check before showed, so this also proves
  // that the installed page is preferred to it.
  EXPECT_EQ(find_static_dir(prefix / "bin"), prefix / "share/ryx-reader/web/static");
}

}  // namespace
}  // namespace ryx
