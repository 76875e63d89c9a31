#include "web/http.h"

#include <gtest/gtest.h>

#include "web/mime.h"

namespace ryx {
namespace {

TEST(ParseHead, SplitsFirstLineHeadersAndQuery) {
  auto head = parse_head(
      "Get /api/x%2Fy?t=a%20b&t=second&q=1+2&empty=&novalue&=v HTTP/1.1\r\n"
      "  X-Ryx-Token :  abc  \r\n"
      "Cookie: a=1\r\n"
      "cookie: b=2\r\n"
      "line without colon\r\n"
      "Host: localhost:8765");
  ASSERT_TRUE(head);
  const Request& r = head->request;
  EXPECT_EQ(r.method, "Get");
  EXPECT_EQ(r.path, "/api/x%2Fy");
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"t", "a b"}, {"q", "1 2"}, {"", "v"}}));
  EXPECT_EQ(r.headers, (std::map<std::string, std::string>{
                           {"x-ryx-token", "abc"}, {"cookie", "b=2"}, {"host", "localhost:8765"}}));
  EXPECT_EQ(head->content_length, 0);
}

TEST(ParseHead, FirstLineNeedsThreePartsAtSingleBlanks) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view method = {}, path = {};
  };
  const Case cases[] = {
      {.line = "GET /", .ok = false},
      {.line = "GET", .ok = false},
      {.line = "", .ok = false},
      {.line = "GET / HTTP/1.1 trailing words", .ok = true, .method = "GET", .path = "/"},
      {.line = "GET  / HTTP/1.1", .ok = true, .method = "GET", .path = ""},  // double blank: empty target
      {.line = "GET / ", .ok = true, .method = "GET", .path = "/"},
  };
  for (const auto& c : cases) {
    auto head = parse_head(c.line);
    ASSERT_EQ(head.has_value(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(head->request.method, c.method) << c.line;
    EXPECT_EQ(head->request.path, c.path) << c.line;
  }
}

TEST(ParseHead, ContentLength) {
  struct Case {
    std::string_view value;
    std::optional<std::int64_t> length;  // nothing: malformed
    bool body;
  };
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
    auto head = parse_head("POST /api/x HTTP/1.1\r\nContent-Length: " + std::string(c.value));
    ASSERT_EQ(head.has_value(), c.length.has_value()) << c.value;
    if (!head) continue;
    EXPECT_EQ(head->content_length, *c.length) << c.value;
    EXPECT_EQ(body_wanted(head->content_length), c.body) << c.value;
  }
  // A whole number too large for any integer type is still well-formed, only never read.
  auto huge = parse_head("POST /api/x HTTP/1.1\r\nContent-Length: 99999999999999999999999");
  ASSERT_TRUE(huge);
  EXPECT_FALSE(body_wanted(huge->content_length));
}

TEST(DecodeQuery, FormRules) {
  struct Case {
    std::string_view query;
    std::map<std::string, std::string> expected;
  };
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

TEST(FindHeadEnd, FindsTerminatorAcrossReads) {
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r", 0), std::nullopt);
  // The terminator straddles the end of what was already searched.
  EXPECT_EQ(find_head_end("ab\r\n\r\n", 4), 6u);
  EXPECT_EQ(find_head_end("\n\n\r\n", 0), std::nullopt);
}

TEST(Serialize, StandardHeadersInOrderThenExtras) {
  Response response = text_response(404, "text/plain", "not found");
  response.headers.emplace_back("Set-Cookie", "a=b");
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
  const std::pair<int, std::string_view> cases[] = {{200, "OK"},          {204, "No Content"}, {400, "Bad Request"},
                                                    {403, "Forbidden"},   {404, "Not Found"},  {500, "Server Error"},
                                                    {302, "OK"},          {418, "OK"}};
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
  EXPECT_NE(serialize(r).find("Content-Length: 36\r\n"), std::string::npos);  // bytes, not characters
}

TEST(RequestJson, BrokenBodiesReadAsEmptyObject) {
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
  const MimeTypes types = MimeTypes::parse(
      "# comment line\n"
      "text/javascript\t\tjs mjs\n"
      "application/x-first  dup\n"
      "application/x-second dup\n"
      "image/svg+xml svg # trailing comment\n"
      "type/without-extensions\n");
  EXPECT_EQ(types.type_for("app.js"), "text/javascript");
  EXPECT_EQ(types.type_for("dir.v2/APP.MJS"), "text/javascript");
  EXPECT_EQ(types.type_for("a.dup"), "application/x-first");
  EXPECT_EQ(types.type_for("logo.svg"), "image/svg+xml");
  EXPECT_EQ(types.type_for("README"), "application/octet-stream");
  EXPECT_EQ(types.type_for("x.unknownext"), "application/octet-stream");
  EXPECT_EQ(types.type_for("x.js.bak"), "application/octet-stream");

  const MimeTypes missing = MimeTypes::load("/nonexistent/mime.types");
  EXPECT_EQ(missing.type_for("index.html"), "text/html");
  EXPECT_EQ(missing.type_for("app.js"), "text/javascript");
  EXPECT_EQ(missing.type_for("a.zzz"), "application/octet-stream");
}

}  // namespace
}  // namespace ryx
