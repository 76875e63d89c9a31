/*
 * Pins down how endpoint arguments are read from JSON bodies and query strings, and how post_only
 * guards a handler. A body that is not a JSON object reads as an empty one, so a missing argument
 * only shows when a required value is asked for. Absent values give a default, while values of the
 * wrong kind throw std::invalid_argument. The last test runs the wrapped handler as a real
 * coroutine on an io_context.
 */
#include "web/api_args.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace ryx {
namespace {

Request with_body(std::string body, std::string method = "POST") {
  Request r;
  r.method = std::move(method);
  r.body = std::move(body);
  return r;
}

TEST(ApiArgs, BodiesAreLenient) {
  for (const char* body : {"", "not json", "[1, 2]", "42", "\"text\"", "null", "{\"a\": 1", "\xff\xfe"}) {
    EXPECT_EQ(body_object(with_body(body)), json::object()) << body;
  }
  EXPECT_EQ(body_object(with_body(R"({"phone": "+44"})")), (json{{"phone", "+44"}}));
}

TEST(ApiArgs, ChannelFromNumberOrNumericText) {
  struct Case {
    json value;
    std::int64_t ch;
  };
  const Case cases[] = {
      {.value = -1001000000001, .ch = -1001000000001},
      {.value = "-1001000000001", .ch = -1001000000001},
      {.value = " 42 ", .ch = 42},
      {.value = -1001000000001.0, .ch = -1001000000001},
      {.value = "", .ch = 0},
      {.value = nullptr, .ch = 0},
      {.value = 0, .ch = 0},
      {.value = "-9223372036854775808", .ch = INT64_MIN},
      {.value = 9223372036854775807u, .ch = INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_value(c.value), c.ch) << c.value.dump();
  // 9223372036854775808 is one more than INT64_MAX and must be refused both as text and as an
  // unsigned number, not wrapped to a negative id. 1.5 is refused too, while -1001000000001.0
  // passes above because its fraction is zero.
  for (const json& bad : {json("abc"), json("12x"), json(1.5), json(true), json::array(), json(1e19),
                          json("9223372036854775808"), json(9223372036854775808u)}) {
    EXPECT_THROW((void)channel_value(bad), std::invalid_argument) << bad.dump();
  }
}

TEST(ApiArgs, ChannelInBodyAndQuery) {
  EXPECT_EQ(body_channel(json::object()), 0);
  EXPECT_EQ(body_channel(json{{"ch", "-5"}}), -5);
  EXPECT_THROW((void)required_channel(json::object()), std::invalid_argument);
  EXPECT_THROW((void)required_channel(json{{"ch", nullptr}}), std::invalid_argument);
  // An explicit 0 passes although a missing or null channel throws, so presence has to be checked
  // apart from the value: channel_value turns null into 0 as well.
  EXPECT_EQ(required_channel(json{{"ch", 0}}), 0);
  Request r;
  EXPECT_EQ(query_channel(r), 0);
  r.query["ch"] = "-1001000000001";
  EXPECT_EQ(query_channel(r), -1001000000001);
  r.query["ch"] = "x";
  EXPECT_THROW((void)query_channel(r), std::invalid_argument);
}

TEST(ApiArgs, QueryIntegerDefaultsAndRefusesText) {
  Request r;
  EXPECT_EQ(query_integer(r, "limit", 40), 40);
  r.query["limit"] = "";
  EXPECT_EQ(query_integer(r, "limit", 40), 40);
  r.query["limit"] = "7";
  EXPECT_EQ(query_integer(r, "limit", 40), 7);
  r.query["limit"] = "seven";
  try {
    (void)query_integer(r, "limit", 40);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "limit must be a whole number, not \"seven\"");
  }
}

TEST(ApiArgs, BodyText) {
  const json body = {{"phone", "+44 7700"}, {"code", 12345}, {"none", nullptr}, {"list", {1}}};
  EXPECT_EQ(body_text(body, "phone"), "+44 7700");
  EXPECT_EQ(body_text(body, "code"), "12345");  // a code typed as a number
  EXPECT_EQ(body_text(body, "none"), "");
  EXPECT_EQ(body_text(body, "absent"), "");
  EXPECT_THROW((void)body_text(body, "list"), std::invalid_argument);
}

TEST(ApiArgs, StateChangingEndpointsActOnlyOnPost) {
  int calls = 0;
  const Endpoint logout = post_only("logout", [&](const Request&) -> asio::awaitable<Response> {
    ++calls;
    co_return jresp({{"ok", true}});
  });
  asio::io_context io;
  auto call = [&](const char* method) {
    auto answer = asio::co_spawn(io, logout(with_body("", method)), asio::use_future);
    // run() leaves the context stopped once it is out of work. Without restart() the second call's
    // run() would return at once and get() would wait forever.
    io.restart();
    io.run();
    return answer.get();
  };
  for (const char* method : {"GET", "HEAD", "post"}) {
    const Response r = call(method);
    EXPECT_EQ(r.status, 400) << method;
    EXPECT_EQ(r.body,
              R"({"error": "logout changes the reader's state and is served only to POST with the x-ryx-token )"
              R"(header; nothing was changed"})");
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(call("POST").body, R"({"ok": true})");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ryx
