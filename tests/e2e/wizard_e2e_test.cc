// The template wizard through a running reader: a channel whose posts the
// empty template misreads is fitted by taking the proposals one by one.
#include <gtest/gtest.h>

#include <iostream>

#include "e2e/reader_harness.h"

namespace ryx {
namespace {

using test::ApiAnswer;
using test::RunningReader;

constexpr std::int64_t DESK = -1001000000077;

// A made-up gold channel: its own words for the stop (PROTECT) and the
// targets (GOAL), a header between lightning signs, a footer with a link, and
// the instrument never named.
const std::vector<std::string> POSTS = {
    "\xE2\x9A\xA1 Sniper Desk \xE2\x9A\xA1\nBUY NOW @ 2350\nPROTECT 2342\nGOAL 2356\nGOAL 2362\n"
    "Join t.me/sniperdesk for daily VIP calls",
    "\xE2\x9A\xA1 Sniper Desk \xE2\x9A\xA1\nSELL NOW @ 2380\nPROTECT 2388\nGOAL 2374\nGOAL 2368\n"
    "Join t.me/sniperdesk for daily VIP calls",
    "\xE2\x9A\xA1 Sniper Desk \xE2\x9A\xA1\nBUY NOW @ 2331.5\nPROTECT 2325\nGOAL 2338\nGOAL 2345\nGOAL 2352\n"
    "Join t.me/sniperdesk for daily VIP calls",
    "\xE2\x9A\xA1 Sniper Desk \xE2\x9A\xA1\nSELL NOW @ 2402\nPROTECT 2410\nGOAL 2395\n"
    "Join t.me/sniperdesk for daily VIP calls",
    "\xE2\x9A\xA1 Sniper Desk \xE2\x9A\xA1\nBUY NOW @ 2360\nPROTECT 2352\nGOAL 2366\nGOAL 2372\n"
    "Join t.me/sniperdesk for daily VIP calls",
};

// The reading wanted for each post, matched to POSTS by index. XAUUSD can come only from the
// template's default symbol, since no post names an instrument, and several targets are joined by
// slashes: GOAL 2356 and GOAL 2362 become TP 2356/2362.
const std::vector<std::string> INTENDED = {
    "BUY XAUUSD @ 2350 SL 2342 TP 2356/2362",
    "SELL XAUUSD @ 2380 SL 2388 TP 2374/2368",
    "BUY XAUUSD @ 2331.5 SL 2325 TP 2338/2345/2352",
    "SELL XAUUSD @ 2402 SL 2410 TP 2395",
    "BUY XAUUSD @ 2360 SL 2352 TP 2366/2372",
};

// Puts kind and summary into one text per result, such as "SIGNAL | SELL XAUUSD @ 2402 SL 2410 TP
// 2395", so that one comparison covers both. A member that is not a string makes get throw, which
// fails the test.
std::vector<std::string> summaries(const json& answer) {
  std::vector<std::string> out;
  for (const json& r : answer["results"]) out.push_back(r["kind"].get<std::string>() + " | " + r["summary"].get<std::string>());
  return out;
}

void print(const std::string& title, const std::vector<std::string>& lines) {
  std::cout << title << "\n";
  for (const std::string& line : lines) std::cout << "  " << line << "\n";
}

// The test carries the state itself: each round sends back the template from the last answer with
// one more patch, and only the post to /api/template near the end stores anything under the
// channel.
TEST(WizardSession, ProposalsTakenOneByOneFitTheChannel) {
  RunningReader reader;
  // With a channel and no template in the body, the wizard must start from the channel's own
  // template, which the comparison with /api/template checks.
  json answer = reader.post("/api/wizard", {{"examples", POSTS}, {"ch", DESK}}).body;
  ASSERT_EQ(answer["results"].size(), POSTS.size()) << answer.dump();
  EXPECT_EQ(answer["template"], reader.get("/api/template?ch=" + std::to_string(DESK)).body["template"]);
  const std::vector<std::string> before = summaries(answer);
  print("before:", before);
  // Makes sure there is something to fit: if a post already read as a signal, the result after the
  // proposals would prove less.
  for (const json& r : answer["results"]) EXPECT_NE(r["kind"], "SIGNAL") << r.dump();

  std::vector<std::string> taken;
  // Five proposals are expected; the bound of ten ends the loop if the wizard never runs out of
  // them.
  for (int step = 0; step < 10 && !answer["suggestions"].empty(); ++step) {
    // The patch is a copy, since the symbol may be filled in below and answer is replaced at the
    // end of the round.
    json patch = answer["suggestions"][0]["patch"];
    taken.push_back(answer["suggestions"][0]["id"]);
    std::cout << "take: " << answer["suggestions"][0]["title"].get<std::string>() << " ("
              << answer["suggestions"][0]["why"].get<std::string>() << ")\n";
    // The page asks for the symbol the channel trades.
    if (patch.contains("default_symbol")) patch["default_symbol"] = "XAUUSD";
    // No channel is sent here: the template in the body is the one the patch is applied to, and
    // the answer returns the result for the next round.
    const ApiAnswer next =
        reader.post("/api/wizard", {{"examples", POSTS}, {"template", answer["template"]}, {"patch", patch}});
    ASSERT_EQ(next.status, 200) << next.text();
    answer = next.body;
    // A proposal that came back after being taken would fill the remaining rounds without changing
    // the template.
    for (const json& s : answer["suggestions"]) EXPECT_NE(s["id"], taken.back()) << "proposed again";
  }
  // The order counts as well as the set, because each round takes the first proposal. The ids of
  // the ignored lines are in capitals, and the footer's stops after VIP although the posts go on
  // with "calls".
  EXPECT_EQ(taken, (std::vector<std::string>{"ignore:\xE2\x9A\xA1 SNIPER DESK \xE2\x9A\xA1", "ignore:JOIN T.ME/SNIPERDESK FOR DAILY VIP",
                                             "label:tp:GOAL", "label:sl:PROTECT", "default_symbol"}));
  const std::vector<std::string> after = summaries(answer);
  print("after " + std::to_string(taken.size()) + " proposals:", after);
  // The loop below indexes after by INTENDED's size, so a differing count has to stop the test
  // first.
  ASSERT_EQ(after.size(), INTENDED.size());
  for (std::size_t i = 0; i < INTENDED.size(); ++i) EXPECT_EQ(after[i], "SIGNAL | " + INTENDED[i]);
  EXPECT_EQ(answer["template"]["labels"], (json{{"sl", {"PROTECT"}}, {"tp", {"GOAL"}}}));
  EXPECT_EQ(answer["template"]["default_symbol"], "XAUUSD");

  // Nothing was stored on the way; the page stores the template it accepts.
  EXPECT_EQ(reader.get("/api/template?ch=" + std::to_string(DESK)).body["template"]["default_symbol"], "");
  // From here on the template is stored under the channel, so the requests below send only the
  // channel and must still get the fitted reading.
  ASSERT_EQ(reader.post("/api/template", {{"ch", DESK}, {"template", answer["template"]}}).status, 200);
  EXPECT_EQ(reader.post("/api/parse", {{"text", POSTS[3]}, {"ch", DESK}}).body["summary"], INTENDED[3]);
  // The stored template is a resting point: the same posts give no further proposals and the same
  // readings as the last round.
  const json stored = reader.post("/api/wizard", {{"examples", POSTS}, {"ch", DESK}}).body;
  EXPECT_EQ(stored["suggestions"], json::array());
  EXPECT_EQ(summaries(stored), after);
}

TEST(WizardEndpoint, ExamplesTemplatesAndFailuresInWords) {
  RunningReader reader;
  // The first 12 posts that are not blank.
  std::vector<std::string> fifteen;
  // Texts 2 and 5 are blank, which leaves 13 with prices 2300 to 2314 less 2302 and 2305. The
  // twelfth of those is 2313 and 2314 is dropped; had blanks counted towards the limit, the last
  // would be 2311.
  for (int i = 0; i < 15; ++i) fifteen.push_back(i == 2 || i == 5 ? " \n " : "BUY XAUUSD @ " + std::to_string(2300 + i));
  const json twelve = reader.post("/api/wizard", {{"examples", fifteen}}).body;
  ASSERT_EQ(twelve["results"].size(), 12u);
  EXPECT_EQ(twelve["results"][11]["summary"], "BUY XAUUSD @ 2313 SL none TP none");

  // A template in the body wins over the channel's; a channel without one has the empty template.
  const json given = reader.post("/api/wizard", {{"examples", {"GOLDY BUY @ 2350"}},
                                                 {"template", {{"aliases", {{"GOLDY", "xauusd"}}}}},
                                                 {"ch", DESK}})
                         .body;
  // GOLDY is known only through the alias in the body, so this reading shows that template was
  // used. The alias target was sent in small letters and comes back in capitals.
  EXPECT_EQ(given["results"][0]["summary"], "BUY XAUUSD @ 2350 SL none TP none");
  EXPECT_EQ(given["template"]["aliases"], (json{{"GOLDY", "XAUUSD"}}));
  // The channel is given as text here and is accepted because it is a whole number, unlike "gold"
  // in the failures below.
  const json unknown = reader.post("/api/wizard", {{"ch", "-1009999"}}).body;
  EXPECT_EQ(unknown, (json{{"template", reader.get("/api/template").body["template"]},
                           {"suggestions", json::array()},
                           {"results", json::array()}}));

  // A body that is not JSON reads as one without members.
  const std::string broken = "{\"examples\": [";
  // Written out by hand because the body has to be broken JSON. Content-Length gives the broken
  // text's true size, so the request itself is complete and only its content is at fault.
  const std::string raw = test::http_request(
      reader.port(), "POST /api/wizard HTTP/1.1\r\nHost: 127.0.0.1\r\nx-ryx-token: " + reader.token() +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(broken.size()) +
                         "\r\n\r\n" + broken);
  // Twelve characters cover the protocol version and the status code.
  EXPECT_EQ(raw.substr(0, 12), "HTTP/1.1 200");
  const auto body = raw.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << raw;
  EXPECT_EQ(json::parse(raw.substr(body + 4), nullptr, false)["results"], json::array()) << raw;

  struct Case {
    json body;
    std::string answer;
  };
  // Each body has one member of the wrong shape, and the whole answer is compared, status
  // included. In the second, a single number among the texts refuses the entire list instead of
  // being skipped.
  const Case failures[] = {
      {{{"examples", "BUY XAUUSD"}}, R"(500 {"error":"examples must be a list of texts"})"},
      {{{"examples", {"BUY XAUUSD", 5}}}, R"(500 {"error":"examples must be a list of texts"})"},
      {{{"ch", "gold"}}, R"(500 {"error":"ch must be a whole number, not \"gold\""})"},
      {{{"template", {{"labels", "GOAL"}}}}, R"(500 {"error":"template field \"labels\" must be an object"})"},
      {{{"patch", {{"labels", {"GOAL"}}}}}, R"(500 {"error":"the patch's labels must be an object"})"},
      {{{"patch", {{"ignore_lines", {1}}}}}, R"(500 {"error":"the patch's ignore_lines must be a list of texts"})"},
  };
  for (const Case& c : failures) EXPECT_EQ(reader.post("/api/wizard", c.body).text(), c.answer) << c.body.dump();
}

}  // namespace
}  // namespace ryx
