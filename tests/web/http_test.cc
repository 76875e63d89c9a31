/*
 * Tests the HTTP layer on plain strings, without a socket: finding the end of a head, parsing it,
 * decoding the query and host, and writing a response out. A parsed head has three possible
 * results, which outcome folds into one number: nothing at all, a refusal that carries its own
 * response, or a request to serve. The tables pair each input with that number, and tests assert
 * it before they look inside the head. The MIME type lookup is covered at the end.
 */
#include "web/http.h"

#include <gtest/gtest.h>

#include "web/mime.h"

namespace ryx {
namespace {

// 0 for a head closed without an answer, the refusal's status, or 200 for a head that is served.
int outcome(const std::optional<RequestHead>& head) {
  // 0 is no HTTP status, so it cannot be confused with a refusal. An empty optional has to be
  // caught here, before the next line dereferences it.
  if (!head) return 0;
  return head->refusal ? head->refusal->status : 200;
}

TEST(ParseHead, SplitsFirstLineHeadersAndQuery) {
  // The path keeps its %2F undecoded, while query values are decoded. For repeated names the two
  // maps differ: the first t wins in the query, the last cookie wins in the headers. Query pairs
  // with an empty value are dropped, but an empty name with a value is kept, and so is the empty
  // X-Empty header.
  auto head = parse_head(
      "GET /api/x%2Fy?t=a%20b&t=second&q=1+2&empty=&novalue&=v HTTP/1.1\r\n"
      "X-Ryx-Token:  abc \t\r\n"
      "Cookie: a=1\r\n"
      "cookie: b=2\r\n"
      "X-Empty:\r\n"
      "Host: localhost:8765\r\n"
      "\r\n");
  ASSERT_EQ(outcome(head), 200);
  const Request& r = head->request;
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/x%2Fy");
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"t", "a b"}, {"q", "1 2"}, {"", "v"}}));
  EXPECT_EQ(r.headers, (std::map<std::string, std::string>{
                           {"x-ryx-token", "abc"}, {"cookie", "b=2"}, {"x-empty", ""}, {"host", "localhost:8765"}}));
  EXPECT_EQ(head->content_length, 0);
}

TEST(ParseHead, RequestLine) {
  struct Case {
    std::string_view line;
    int outcome;  // 0: closed without an answer
    std::string_view path = {};
  };
  // The last two rows fix the order of the checks. "HTTP/3" lacks the minor digit and is
  // malformed, so it gives 400; "HTTP/3.0" is well-formed and gives 505, not the 405 that PUT
  // would earn under a supported version.
  const Case cases[] = {
      {.line = "GET / HTTP/1.1", .outcome = 200, .path = "/"},
      {.line = "HEAD /static/a.js?v=1 HTTP/1.0", .outcome = 200, .path = "/static/a.js"},
      {.line = "POST /api/x HTTP/1.1", .outcome = 200, .path = "/api/x"},
      // Fewer than three parts.
      {.line = "GET /", .outcome = 0},
      {.line = "GET", .outcome = 0},
      {.line = "", .outcome = 0},
      // Versions: well-formed but not ours, or not a version at all.
      {.line = "GET / HTTP/2.0", .outcome = 505},
      {.line = "GET / HTTP/1.2", .outcome = 505},
      {.line = "GET / HTTP/0.9", .outcome = 505},
      {.line = "GET / HTTP/2", .outcome = 400},
      {.line = "GET / http/1.1", .outcome = 400},
      {.line = "GET / HTTP/1.1 trailing words", .outcome = 400},
      {.line = "GET / HTTP/1.1 ", .outcome = 400},
      {.line = "GET / ", .outcome = 400},
      {.line = "GET  / HTTP/1.1", .outcome = 400},  // double blank: an empty target
      {.line = "GET /\t HTTP/1.1", .outcome = 400},
      {.line = "GET /a\x01 HTTP/1.1", .outcome = 400},
      // Methods: the three words exactly, other tokens 405, anything else 400.
      {.line = "PUT / HTTP/1.1", .outcome = 405},
      {.line = "get / HTTP/1.1", .outcome = 405},
      {.line = "Post /api/x HTTP/1.1", .outcome = 405},
      {.line = "OPTIONS * HTTP/1.1", .outcome = 405},
      {.line = "GE(T / HTTP/1.1", .outcome = 400},
      {.line = "G\xc3\x89T / HTTP/1.1", .outcome = 400},
      {.line = " / HTTP/1.1", .outcome = 400},
      // A malformed head is 400 before its version or method is looked at.
      {.line = "PUT / HTTP/3", .outcome = 400},
      {.line = "PUT / HTTP/3.0", .outcome = 505},
  };
  for (const auto& c : cases) {
    auto head = parse_head(std::string(c.line) + "\r\nHost: 127.0.0.1\r\n\r\n");
    // ASSERT rather than EXPECT, because the path check below dereferences head, which is empty
    // for a head closed without an answer.
    ASSERT_EQ(outcome(head), c.outcome) << c.line;
    if (c.outcome == 200) {
      EXPECT_EQ(head->request.path, c.path) << c.line;
    }
  }
  // No Host line is sent here, and the method is still what gets refused: parse_head does not
  // itself demand a Host header.
  const auto refused = parse_head("DELETE /api/x HTTP/1.1\r\n\r\n");
  ASSERT_EQ(outcome(refused), 405);
  EXPECT_EQ(refused->refusal->body, "method not allowed");
  EXPECT_EQ(refused->refusal->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Allow", "GET, HEAD, POST"}}));
  EXPECT_EQ(parse_head("GET / HTTP/1.3\r\n\r\n")->refusal->body, "HTTP version not supported");
}

TEST(ParseHead, HeaderLines) {
  struct Case {
    std::string_view lines;  // between the request line and the empty line
    int outcome;
    std::string_view reason = {};
  };
  // Repeated Host or Content-Length lines are refused even when their values agree, and names are
  // compared without regard to case. The repeat is noticed before the value is judged: "5"
  // followed by "abc" gives 400, whereas a lone "abc", the last row, is closed without an answer.
  const Case cases[] = {
      {.lines = "Host: 127.0.0.1\r\nHOST: 127.0.0.1\r\n", .outcome = 400,
       .reason = "bad request: more than one Host header"},
      {.lines = "Host: evil.test\r\nHost: 127.0.0.1\r\n", .outcome = 400,
       .reason = "bad request: more than one Host header"},
      {.lines = "Content-Length: 5\r\ncontent-length: 5\r\n", .outcome = 400,
       .reason = "bad request: more than one Content-Length header"},
      {.lines = "Content-Length: 5\r\nContent-Length: abc\r\n", .outcome = 400,
       .reason = "bad request: more than one Content-Length header"},
      {.lines = "Host: [::1]evil.test\r\n", .outcome = 400, .reason = "bad request: malformed Host header"},
      {.lines = "Host: [::1\r\n", .outcome = 400, .reason = "bad request: malformed Host header"},
      {.lines = "Host : 127.0.0.1\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = "Host\t: 127.0.0.1\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = " Host: 127.0.0.1\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = "Host: 127.0.0.1\r\n  folded\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = ": value\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = "line without colon\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = "X-A: one\x01two\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = "X-A: one\x7f\r\n", .outcome = 400, .reason = "bad request: malformed header line"},
      {.lines = "X-A: bare\rcr\r\n", .outcome = 400, .reason = "bad request: lines must end in CR LF"},
      {.lines = "X-A: bare LF\nHost: 127.0.0.1\r\n", .outcome = 400, .reason = "bad request: lines must end in CR LF"},
      // Other headers may repeat (the last one counts), and values may hold tabs and Latin-1.
      {.lines = "Host: 127.0.0.1\r\nX-A: 1\r\nX-A: 2\r\n", .outcome = 200},
      {.lines = "X-A: tab\there \xe9\r\n", .outcome = 200},
      {.lines = "Content-Length: abc\r\n", .outcome = 0},
  };
  for (const auto& c : cases) {
    // Each entry brings its own line ends, so the final CR LF forms the empty line that closes the
    // head.
    auto head = parse_head("GET / HTTP/1.1\r\n" + std::string(c.lines) + "\r\n");
    ASSERT_EQ(outcome(head), c.outcome) << c.lines;
    if (head && head->refusal) {
      EXPECT_EQ(head->refusal->body, c.reason) << c.lines;
      EXPECT_EQ(head->refusal->ctype, "text/plain");
    }
  }
}

TEST(ParseHead, LineEndsMustBeCrLf) {
  // The bare LF is tried in every line, in the empty line only and in the last header line only;
  // the fourth head has a stray CR before a proper CR LF.
  for (std::string_view head : {"GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\n",
                                "GET / HTTP/1.1\r\nHost: 127.0.0.1\n\r\n", "GET / HTTP/1.1\r\r\n\r\n"}) {
    // What find_head_end delimits is what the server reads.
    const auto end = find_head_end(head);
    // The end must be found at the very last byte. If find_head_end did not accept these line
    // ends, the server would go on waiting for more input and the 400 below would never be sent.
    ASSERT_EQ(end, head.size()) << head;
    const auto parsed = parse_head(head);
    ASSERT_EQ(outcome(parsed), 400) << head;
    EXPECT_EQ(parsed->refusal->body, "bad request: lines must end in CR LF");
  }
}

TEST(ParseHead, ContentLength) {
  struct Case {
    std::string_view value;
    std::optional<std::int64_t> length;  // nothing: malformed
    bool body;
  };
  // A body is wanted at 4999999 bytes but not at 5000000, and not at zero or below. Such lengths
  // are still well-formed: -3 parses as -3 and the request is served without its body. An empty
  // value counts as 0, and a leading plus sign is accepted.
  const Case cases[] = {
      {.value = "", .length = 0, .body = false},
      {.value = "12", .length = 12, .body = true},
      {.value = "+12", .length = 12, .body = true},
      {.value = "4999999", .length = 4999999, .body = true},
      {.value = "5000000", .length = 5000000, .body = false},
      {.value = "-3", .length = -3, .body = false},
      {.value = "0", .length = 0, .body = false},
      {.value = "abc", .length = std::nullopt, .body = false},
      {.value = "1 2", .length = std::nullopt, .body = false},
      {.value = "12abc", .length = std::nullopt, .body = false},
      {.value = "-", .length = std::nullopt, .body = false},
  };
  for (const auto& c : cases) {
    auto head = parse_head("POST /api/x HTTP/1.1\r\nContent-Length: " + std::string(c.value) + "\r\n\r\n");
    // Compares presence in both directions: a malformed length must yield no head at all, and a
    // well-formed one must not be lost.
    ASSERT_EQ(head.has_value(), c.length.has_value()) << c.value;
    if (!head) continue;
    ASSERT_FALSE(head->refusal) << c.value;
    EXPECT_EQ(head->content_length, *c.length) << c.value;
    EXPECT_EQ(body_wanted(head->content_length), c.body) << c.value;
  }
  // A whole number too large for any integer type is still well-formed, only never read.
  auto huge = parse_head("POST /api/x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n");
  ASSERT_EQ(outcome(huge), 200);
  // Only the decision not to read is checked, since the number itself cannot be represented; the
  // value stored for it is left open.
  EXPECT_FALSE(body_wanted(huge->content_length));
}

TEST(HostName, HostWithOptionalPort) {
  // Brackets stay part of the name, and their content is checked: "[::g]" and "[]" fail. After the
  // closing bracket only a single port part may follow, so "[::1]:80:90" gives nothing, while the
  // unbracketed "localhost:80:90" is merely cut at its last colon. The port is not validated
  // there, as "evil.test:localhost" shows. Case is kept, so a caller that compares names has to
  // deal with it.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"localhost:8765", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1:", "127.0.0.1"},
      {"[::1]:8765", "[::1]"},
      {"[::1]", "[::1]"},
      {"[127.0.0.1]", "[127.0.0.1]"},
      {"", ""},
      {":8765", ""},
      {"EXAMPLE.test", "EXAMPLE.test"},
      {"[::1", std::nullopt},
      {"[::1]evil.test", std::nullopt},
      {"[::1]:80:90", std::nullopt},
      {"[::1]:", "[::1]"},
      {"[]", std::nullopt},
      {"[::g]", std::nullopt},
      // Without brackets the host is what lies before the last colon.
      {"::1", ":"},
      {"localhost:80:90", "localhost:80"},
      {"evil.test:localhost", "evil.test"},
      {"localhost]", "localhost]"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(host_name(value), name) << value;
}

TEST(DecodeQuery, FormRules) {
  struct Case {
    std::string_view query;
    std::map<std::string, std::string> expected;
  };
  // Plus signs must become spaces before percent escapes are decoded: "c%2Bd" gives "c+d", where
  // the reverse order would give "c d". Incomplete or non-hex escapes stay as written, bytes that
  // are not UTF-8 become U+FFFD, and a pair is split at its first equals sign.
  const Case cases[] = {
      {"", {}},
      {"t=%E2%82%AC", {{"t", "\u20ac"}}},
      {"t=%ff", {{"t", "\ufffd"}}},  // not UTF-8
      {"t=%zz%4", {{"t", "%zz%4"}}},
      {"a=1&a=2", {{"a", "1"}}},
      {"a=&a=2", {{"a", "2"}}},  // the empty pair is dropped before the first value is chosen
      {"a+b=c%2Bd", {{"a b", "c+d"}}},
      {"x=1=2", {{"x", "1=2"}}},
      {"&&x=1&", {{"x", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_query(c.query), c.expected) << c.query;
}

TEST(FindHeadEnd, FirstEmptyLineAcrossReads) {
  // The result is the offset just past the empty line, where the body starts: 14 characters of
  // request line plus two CR LF pairs make 18.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r", 0), std::nullopt);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: x\r\n"), std::nullopt);
  // Bare LF line ends end a head too, so that it is refused rather than waited on.
  EXPECT_EQ(find_head_end("GET /\n\nbody"), 7u);
  EXPECT_EQ(find_head_end("GET /\n\r\nbody"), 8u);
  EXPECT_EQ(find_head_end("GET /\r\n\nbody"), 8u);
  EXPECT_EQ(find_head_end("a\rb\r\r\n"), std::nullopt);
  // The end straddles the end of what was already searched.
  EXPECT_EQ(find_head_end("ab\r\n\r\n", 4), 6u);
  EXPECT_EQ(find_head_end("ab\r\n\r\n", 5), 6u);
  EXPECT_EQ(find_head_end("ab\n\r\n", 4), 5u);
  EXPECT_EQ(find_head_end("ab\n\n", 3), 4u);
  // Every prefix search followed by one over the whole finds the same end.
  const std::string_view request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n{}";
  // Stands in for a request arriving in two reads, cut at each possible place. From 27 bytes on
  // the first search already succeeds; below that the second one has to. The two body bytes must
  // not move the result.
  for (std::size_t split = 0; split <= request.size(); ++split) {
    auto end = find_head_end(request.substr(0, split));
    if (!end) end = find_head_end(request, split);
    EXPECT_EQ(end, 27u) << split;
  }
}

TEST(Serialize, StandardHeadersInOrderThenExtras) {
  Response response = text_response(404, "text/plain", "not found");
  response.headers.emplace_back("Set-Cookie", "a=b");
  // The whole text is compared, so a changed order or an added standard header fails here. Extra
  // headers come after the standard ones, and Content-Length is computed from the body: "not
  // found" has 9 bytes.
  EXPECT_EQ(serialize(response),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 9\r\n"
            "Connection: close\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Frame-Options: DENY\r\n"
            "Set-Cookie: a=b\r\n"
            "\r\n"
            "not found");
}

TEST(Serialize, ReasonPhrases) {
  // 302 and 418 have no phrase of their own and fall back to "OK".
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"},        {204, "No Content"},         {400, "Bad Request"},  {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {500, "Server Error"}, {505, "HTTP Version Not Supported"},
      {302, "OK"},        {418, "OK"}};
  for (const auto& [status, phrase] : cases) {
    Response r;
    r.status = status;
    EXPECT_TRUE(serialize(r).starts_with("HTTP/1.1 " + std::to_string(status) + " " + std::string(phrase) + "\r\n"))
        << status;
  }
}

TEST(Jresp, OneLineJsonWithUnicodeAsItselfAndByteLength) {
  Response r = jresp({{"error", "Gold \u00fcber 2400"}, {"n", 1}}, 400);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.ctype, "application/json");
  EXPECT_EQ(r.body, "{\"error\": \"Gold \u00fcber 2400\", \"n\": 1}");
  // The text has 35 characters, but the u with umlaut takes two bytes in UTF-8, hence 36. Counting
  // characters would make a client cut off the closing brace.
  EXPECT_NE(serialize(r).find("Content-Length: 36\r\n"), std::string::npos);  // bytes, not characters
}

TEST(RequestJson, BrokenBodiesReadAsEmptyObject) {
  // A body that does not parse, is empty or holds invalid UTF-8 gives an empty object instead of
  // an exception, so handlers need no error path for it. The expected texts have no blanks because
  // dump() writes compact JSON, unlike jresp.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "{}"},
      {"{\"text\": \"x\"}", "{\"text\":\"x\"}"},
      {"{\"text\": ", "{}"},
      {"\xff\xfe", "{}"},
      {"{\"t\": \"\xc3\"}", "{}"},  // truncated UTF-8 inside a string
  };
  for (const auto& [body, expected] : cases) {
    Request r;
    r.body = body;
    EXPECT_EQ(r.json_body().dump(), expected) << body;
  }
}

TEST(MimeTypes, TableFileAndFallbacks) {
  // Covers the file format: tabs or blanks in any number separate the fields, a # starts a comment
  // even after an entry, and a type without extensions is skipped. For a repeated extension the
  // first line wins, so "dup" stays application/x-first.
  const MimeTypes types = MimeTypes::parse(
      "# comment line\n"
      "text/javascript\t\tjs mjs\n"
      "application/x-first  dup\n"
      "application/x-second dup\n"
      "image/svg+xml svg # trailing comment\n"
      "type/without-extensions\n");
  EXPECT_EQ(types.type_for("app.js"), "text/javascript");
  // The extension is matched without regard to case and taken after the last dot, so the dot in
  // the directory name does not matter; for the same reason "x.js.bak" below is not JavaScript.
  EXPECT_EQ(types.type_for("dir.v2/APP.MJS"), "text/javascript");
  EXPECT_EQ(types.type_for("a.dup"), "application/x-first");
  EXPECT_EQ(types.type_for("logo.svg"), "image/svg+xml");
  EXPECT_EQ(types.type_for("README"), "application/octet-stream");
  EXPECT_EQ(types.type_for("x.unknownext"), "application/octet-stream");
  EXPECT_EQ(types.type_for("x.js.bak"), "application/octet-stream");

  // A table file that cannot be read is no error: built-in entries still cover common web files,
  // so pages keep a usable type.
  const MimeTypes missing = MimeTypes::load("/nonexistent/mime.types");
  EXPECT_EQ(missing.type_for("index.html"), "text/html");
  EXPECT_EQ(missing.type_for("app.js"), "text/javascript");
  EXPECT_EQ(missing.type_for("a.zzz"), "application/octet-stream");
}

}  // namespace
}  // namespace ryx
