/*
 * Exercises the gate between the reader and Telegram in three layers: turning a method name into a
 * request name and namespace, deciding from those two whether the request may pass, and a client
 * that applies this decision before it hands anything on. The client tests inject a sender in
 * place of the real request path, so they can see whether something was sent and with which
 * arguments. Requests can be nested in wrappers or grouped in a list, and one refused member stops
 * the whole call. A refusal surfaces as an exception and as a log line, both naming the request
 * that caused it.
 */
#include "telegram/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"

namespace ryx {
namespace {

// The part after the dot gets a capital letter and the suffix "Request", and the part before it
// becomes the namespace. Underscores separate words that are capitalised and joined, so
// "ping_delay_disconnect" gives PingDelayDisconnectRequest. A method without a dot has an empty
// namespace, not a missing one.
TEST(MethodRequest, NamesAndNamespaces) {
  struct Case {
    std::string_view method;
    std::string_view name;
    std::string_view ns;
  };
  const Case cases[] = {
      {.method = "messages.getHistory", .name = "GetHistoryRequest", .ns = "messages"},
      {.method = "auth.resetAuthorizations", .name = "ResetAuthorizationsRequest", .ns = "auth"},
      {.method = "ping_delay_disconnect", .name = "PingDelayDisconnectRequest", .ns = ""},
      {.method = "invokeWithLayer", .name = "InvokeWithLayerRequest", .ns = ""},
      {.method = "contacts.search", .name = "SearchRequest", .ns = "contacts"},
  };
  for (const Case& c : cases) {
    const TelegramRequest r = method_request(c.method);
    EXPECT_EQ(r.name, c.name) << c.method;
    EXPECT_EQ(r.ns, c.ns) << c.method;
    EXPECT_EQ(r.query, nullptr);
  }
}

// The verdict is taken on the converted request, not on the method string. For example,
// "messages.search", "contacts.search" and plain "search" all become SearchRequest, so they pass
// together. "messages.forgetHistory" becomes ForgetHistoryRequest, which contains "get" but does
// not begin with "Get", and is refused.
TEST(RequestAllowed, AllowListTable) {
  struct Case {
    std::string_view method;
    bool allowed;
  };
  const Case cases[] = {
      // Reading: every name beginning with Get.
      {"messages.getHistory", true},
      {"messages.getDialogs", true},
      {"upload.getFile", true},
      {"updates.getChannelDifference", true},
      {"help.getConfig", true},
      // Writes of every kind.
      {"messages.sendMessage", false},
      {"messages.readHistory", false},
      {"channels.readHistory", false},
      {"channels.joinChannel", false},
      {"channels.leaveChannel", false},
      {"messages.importChatInvite", false},
      {"messages.sendReaction", false},
      {"account.updateProfile", false},
      {"account.updateStatus", false},
      {"messages.setTyping", false},
      // The auth namespace passes, except its two account-wide requests.
      {"auth.sendCode", true},
      {"auth.signIn", true},
      {"auth.checkPassword", true},
      {"auth.exportLoginToken", true},
      {"auth.importLoginToken", true},
      {"auth.logOut", true},
      {"auth.resetAuthorizations", false},
      {"auth.acceptLoginToken", false},
      // The fixed list, whatever the namespace.
      {"ping", true},
      {"ping_delay_disconnect", true},
      {"destroy_session", true},
      {"initConnection", true},
      {"invokeWithLayer", true},
      {"invokeAfterMsg", true},
      {"invokeWithoutUpdates", true},
      {"contacts.resolveUsername", true},
      {"messages.checkChatInvite", true},
      {"messages.search", true},
      {"contacts.search", true},
      {"search", true},
      // "Get" is matched exactly, at the start.
      {"messages.GETHistory", false},
      {"messages.forgetHistory", false},
      {"invokeWithMessagesRange", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_allowed(method_request(c.method)), c.allowed) << c.method;
  }
}

// Records what reaches the library's request path.
struct Recorder {
  // One entry per call of the sender, holding the names sent in it: a list of two requests gives
  // one entry with two names. Only outer names are kept, not those of wrapped requests.
  std::vector<std::vector<std::string>> calls;
  // This flag and the threshold hold the values of the latest call only.
  bool ordered = false;
  int threshold = 0;

  // The returned function points back at this recorder, so the recorder must outlive the client
  // that holds it. The tests declare it first for that reason.
  RequestSender sender() {
    return [this](const std::vector<TelegramRequest>& requests, bool ord, int flood) {
      std::vector<std::string> names;
      for (const TelegramRequest& r : requests) names.push_back(r.name);
      calls.push_back(names);
      ordered = ord;
      threshold = flood;
      // The count in the reply lets a test see that the sender's result comes back through the
      // client.
      return json{{"sent", requests.size()}};
    };
  }
};

// Builds two levels of nesting: invokeWithLayer around initConnection around the inner request.
// Both wrappers are on the allow list, so the inner request alone decides the verdict.
TelegramRequest layered(TelegramRequest inner) {
  return wrapper_request("invokeWithLayer", wrapper_request("initConnection", std::move(inner)));
}

TEST(ReadOnlyClient, PassesAllowedCallsOnUnchanged) {
  Recorder rec;
  ReadOnlyClient client(rec.sender());

  // True and 60 both differ from the defaults checked further down, so the test would notice if
  // the client dropped them.
  const json result = client._call(method_request("messages.getHistory", json{{"peer", 7}}), true, 60);
  EXPECT_EQ(result, (json{{"sent", 1}}));
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], (std::vector<std::string>{"GetHistoryRequest"}));
  EXPECT_TRUE(rec.ordered);
  EXPECT_EQ(rec.threshold, 60);

  // Called with the list alone, the client supplies false and 120. The list must arrive as one
  // call in its original order, not as two calls.
  client._call({method_request("messages.getHistory"), method_request("messages.getDialogs")});
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1], (std::vector<std::string>{"GetHistoryRequest", "GetDialogsRequest"}));
  EXPECT_FALSE(rec.ordered);
  EXPECT_EQ(rec.threshold, 120);

  client._call(layered(method_request("help.getConfig")));
  EXPECT_EQ(rec.calls.size(), 3u);
}

// Each layer of nesting and each list member is subject to the check. The outer request counts
// too: a harmless read is refused when its wrapper is not on the list, and then the wrapper is the
// one named.
TEST(ReadOnlyClient, RefusesBeforeSendingAndNamesTheRefusedRequest) {
  struct Case {
    std::string_view label;
    std::vector<TelegramRequest> call;
    std::string_view refused;
  };
  const Case cases[] = {
      {"single write", {method_request("messages.sendMessage")}, "SendMessageRequest"},
      {"write inside allowed wrappers", {layered(method_request("messages.sendMessage"))},
       "SendMessageRequest"},
      {"read inside a wrapper that is not on the list",
       {wrapper_request("invokeWithMessagesRange", method_request("messages.getHistory"))},
       "InvokeWithMessagesRangeRequest"},
      {"blocked auth inside wrappers", {layered(method_request("auth.resetAuthorizations"))},
       "ResetAuthorizationsRequest"},
      {"list with one write",
       {method_request("messages.getHistory"), method_request("messages.sendMessage")},
       "SendMessageRequest"},
      {"first refused of a list",
       {method_request("channels.joinChannel"), method_request("messages.sendMessage")},
       "JoinChannelRequest"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    ReadOnlyClient client(rec.sender());
    try {
      client._call(c.call);
      // Records a failure without leaving the test, so the check for sent requests below still
      // runs.
      ADD_FAILURE() << c.label << ": not refused";
    } catch (const ReadOnlyViolation& e) {
      EXPECT_EQ(std::string(e.what()), "read-only reader refused " + std::string(c.refused)) << c.label;
      EXPECT_EQ(e.request_name(), c.refused) << c.label;
    }
    // This matters most for the list with one write: the read in front of it is allowed, yet it
    // must not go out before the write is found.
    EXPECT_TRUE(rec.calls.empty()) << c.label << ": something was sent";

    // The client stays usable for allowed requests.
    client._call(method_request("messages.getHistory"));
    EXPECT_EQ(rec.calls.size(), 1u) << c.label;
  }
}

TEST(ReadOnlyClient, LogsTheBlockedRequest) {
  test::TempDir dir;
  // Must come before the refused call, because the test reads the log file from this directory.
  log::configure_log(dir.path(), false);
  ReadOnlyClient client([](const std::vector<TelegramRequest>&, bool, int) { return json(); });
  EXPECT_THROW(client._call(layered(method_request("messages.sendMessage"))), ReadOnlyViolation);
  const std::string text = test::read_text(dir / "reader.log");
  EXPECT_NE(text.find("ERROR ryx.telegram: blocked write request SendMessageRequest\n"), std::string::npos)
      << text;
  // The wrapper was allowed, so naming it in the log would point at the wrong request.
  EXPECT_EQ(text.find("InvokeWithLayerRequest"), std::string::npos) << text;
}

}  // namespace
}  // namespace ryx
