/*
 * Checks how example posts become proposals for a channel's template, and how a taken proposal
 * changes the reading. Posts and a Template go into suggest, which returns Suggestions that each
 * carry an id and a JSON patch. apply_patch merges such a patch into a Template, and a further
 * parse or suggest call with the result shows its effect. The number scan and the line tests are
 * also checked on their own, before the tests of whole proposals. Most expectations go by id, so
 * the small helpers at the top pick ids out of a result; the tests share no state.
 */
#include "recognise/wizard.h"

#include <gtest/gtest.h>

#include "recognise/parser.h"
#include "util/utf.h"

namespace ryx {
namespace {

// Keeps the order of the suggestions, so comparing the result with a list checks their order as
// well as their presence.
std::vector<std::string> ids(const std::vector<Suggestion>& suggestions) {
  std::vector<std::string> out;
  for (const Suggestion& s : suggestions) out.push_back(s.id);
  return out;
}

// Narrows a result to one kind of proposal, such as "ignore:" or "label:", because a post written
// for one rule may well raise proposals of other kinds too. The order within the kind is kept.
std::vector<std::string> ids_with(const std::vector<Suggestion>& suggestions, std::string_view prefix) {
  std::vector<std::string> out;
  for (const Suggestion& s : suggestions) {
    if (s.id.starts_with(prefix)) out.push_back(s.id);
  }
  return out;
}

// The pointer refers to an element of the vector passed in, so a caller that reads through it must
// keep that vector in a variable. Passing the result of suggest directly is fine only where the
// pointer is compared with nullptr in the same expression. Null means that no suggestion has the
// id.
const Suggestion* find(const std::vector<Suggestion>& suggestions, std::string_view id) {
  for (const Suggestion& s : suggestions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Writes each match as its source text, an equals sign and its value, so one string checks both
// the range and the conversion: "2340.5=2340.5". The text is widened first because start and end
// count characters, not UTF-8 bytes; for Arabic-Indic digits those differ.
std::vector<std::string> numbers_in(std::string_view text) {
  const std::u32string t = utf8_to_u32(text);
  std::vector<std::string> out;
  for (const NumberMatch& n : NUM.find_all(t)) {
    out.push_back(u32_to_utf8(std::u32string_view(t).substr(n.start, n.end - n.start)) + "=" + _fmt(n.value));
  }
  return out;
}

TEST(WizardNumbers, StandAloneNumbersOfEveryScript) {
  struct Case {
    std::string_view text;
    std::vector<std::string> numbers;
  };
  // A number must stand alone on both sides. In "2350.55x 1.2.3" the fraction .55 touches a letter
  // and is dropped, leaving 2350; then 1.2 matches, and the last 3 does not because a point stands
  // before it. A comma ends a number, so "40,5" gives 40 and 5.
  const Case cases[] = {
      {"BUY 2350 SL 2340.5", {"2350=2350", "2340.5=2340.5"}},
      {"2350.5x", {"2350=2350"}},        // the fraction gives way to the letter after it
      {"2350.55x 1.2.3", {"2350=2350", "1.2=1.2"}},
      {"TP1 x12 12x 12_ .5 7", {"7=7"}},  // digits inside words, after a point
      {"2350. 40,5", {"2350=2350", "40=40", "5=5"}},
      {"\u0662\u0663\u0665\u0660.\u0665 \u0968\u0969", {"\u0662\u0663\u0665\u0660.\u0665=2350.5", "\u0968\u0969=23"}},
      {"SL\u0664\u0660 \u0664\u0660", {"\u0664\u0660=40"}},  // Arabic-Indic digits after a letter are part of the word
      {"no numbers", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers_in(c.text), c.numbers) << c.text;
}

TEST(WizardLines, LevelsFootersAndCoveredRanges) {
  struct Case {
    std::string_view line;
    bool levels;
    bool footer;
  };
  // The two line tests are independent: "BUY GOLD 2350 VIP" passes both. An @ hints at a footer
  // only with a long enough name directly after it: "@desk_1" counts, "@abc" is too short, and in
  // "BUY @ 2350" a blank follows, so the line has levels and no hint.
  const Case cases[] = {
      {"SL 2340", true, false},
      {"sell gold 1.1", true, false},
      {"BUY GOLD 2350 VIP", true, true},
      {"TP1 2360", false, false},  // TP1 is not the whole word TP
      {"TP3 OPEN", false, false},
      {"XAUUSD BUY NOW", false, false},
      {"STOPS 40", false, false},
      {"Join VIP now", false, true},
      {"We joined forces", false, true},
      {"Risk management first", false, true},
      {"Promotion week", false, true},
      {"see t.me/golddesk", false, true},
      {"www.example.org", false, true},
      {"WWW example", false, false},
      {"Not financial advice", false, true},
      {"Not  financial advice", false, false},  // the hint has exactly one blank
      {"ask @desk_1", false, true},
      {"ask @abc", false, false},
      {"BUY @ 2350", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_levels(utf8_to_u32(c.line)), c.levels) << c.line;
    EXPECT_EQ(has_footer_hint(utf8_to_u32(c.line)), c.footer) << c.line;
  }

  // Ranges include their start and exclude their end, and any overlap counts as covered. Against 5
  // to 8, the range 7 to 9 shares position 7, while 8 to 10 and 3 to 5 merely touch it. The span
  // 12 to 12 is empty, and must not make 13 to 20 covered.
  const std::vector<Span> spans = {{5, 8, "label"}, {12, 12, "entry"}};
  EXPECT_TRUE(covered(spans, 7, 9));
  EXPECT_TRUE(covered(spans, 0, 100));
  EXPECT_TRUE(covered(spans, 6, 7));
  EXPECT_FALSE(covered(spans, 8, 10));
  EXPECT_FALSE(covered(spans, 3, 5));
  EXPECT_FALSE(covered(spans, 13, 20));
  EXPECT_FALSE(covered({}, 0, 10));
}

TEST(WizardIgnoreLines, RepeatedLinesAndFooters) {
  const Template empty;
  // Three posts with the same disclaimer: one proposal, the key between typographic quotes.
  const std::vector<std::string> three = {"BUY XAUUSD @ 2350 SL 2340 TP 2360\nNot financial advice",
                                          "SELL EURUSD @ 1.1 SL 1.2 TP 1.0\nnot financial advice",
                                          "GOLD looks strong today\nNot financial advice"};
  // The posts write the line as "Not" and "not", yet one proposal results, since the key is
  // upper-cased before lines are compared.
  const std::vector<Suggestion> s = suggest(three, empty);
  ASSERT_EQ(ids_with(s, "ignore:"), std::vector<std::string>{"ignore:NOT FINANCIAL ADVICE"});
  // Index 0 relies on ignore proposals coming before the other kinds, which KindsInTheirOrder
  // checks. The assertion above guarantees that the list is not empty.
  EXPECT_EQ(s[0].to_dict(), (json{{"id", "ignore:NOT FINANCIAL ADVICE"},
                                  {"title", "Ignore the line \u201CNOT FINANCIAL ADVICE\u201D"},
                                  {"why", "repeats in several examples or looks like a footer/advert"},
                                  {"patch", {{"ignore_lines", {"NOT FINANCIAL ADVICE"}}}}}));

  struct Case {
    std::string_view name;
    std::vector<std::string> examples;
    std::vector<std::string> ignored;
    // The default lets rows that need no template leave the field out.
    Template tpl = {};
  };
  Template ignores_join;
  // Written in lower case on purpose: the key of the post's line is JOIN VIP NOW, so the row using
  // this template passes only if case is disregarded.
  ignores_join.ignore_lines = {"join vip now"};
  // A line qualifies by a footer hint or by repeating in at least two posts; twice within one post
  // is not enough, even in two spellings. Levels or a stand-alone number rule it out, as in "TP1
  // 2360". The key is upper-cased and cut to five words, so the long line ends at FOR, and a key
  // as short as OK is dropped. Otherwise it keeps the line's own emoji and double blanks.
  const Case cases[] = {
      {"a footer once", {"BUY XAUUSD @ 2350 SL 2340 TP 2360\nNot financial advice"}, {"ignore:NOT FINANCIAL ADVICE"}},
      {"an advert once", {"Join VIP now"}, {"ignore:JOIN VIP NOW"}},
      {"an advert with levels", {"BUY GOLD 2350 VIP"}, {}},
      {"a line with numbers repeats", {"Gold\nTP1 2360", "Silver\nTP1 2360"}, {}},
      {"five words of a long line",
       {"JOIN OUR VIP CHANNEL FOR MORE SIGNALS\nBUY XAUUSD @ 2350", "JOIN OUR VIP CHANNEL FOR MORE SIGNALS\nok"},
       {"ignore:JOIN OUR VIP CHANNEL FOR"}},
      {"a short key", {"OK\nBUY XAUUSD @ 2350 SL 2340", "OK\nSELL XAUUSD @ 2350 SL 2360"}, {}},
      {"repetition needs two posts", {"Sniper desk\nSniper desk\nBUY XAUUSD @ 2350"}, {}},
      {"one post twice in two spellings", {"Good morning\nGOOD MORNING"}, {}},
      {"already ignored in another case", {"Join VIP now\nBUY XAUUSD @ 2350"}, {}, ignores_join},
      {"blank posts do not count", {"Sniper desk\nBUY XAUUSD @ 2350", "  \n ", "Sniper desk"}, {"ignore:SNIPER DESK"}},
      {"a line normalising changes keeps its written form", {"🎯 Sniper Desk 🎯\nBUY XAUUSD @ 2350", "🎯 Sniper Desk 🎯"},
       {"ignore:🎯 SNIPER DESK 🎯"}},
      {"a key keeps the line's own spacing", {"Sniper  desk\nBUY XAUUSD @ 2350", "Sniper  desk"}, {"ignore:SNIPER  DESK"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_with(suggest(c.examples, c.tpl), "ignore:"), c.ignored) << c.name;
}

// A taken proposal must ignore the line it was made for, however the post
// wrote it; otherwise it does nothing and comes back on the next reading.
TEST(WizardIgnoreLines, ATakenProposalIgnoresItsLine) {
  struct Case {
    std::vector<std::string> posts;
    std::string_view word;  // of the line to be ignored, as the reading writes it
  };
  const Case cases[] = {
      {{"🎯 Sniper Desk 🎯\nBUY XAUUSD @ 2350", "🎯 Sniper Desk 🎯"}, "Sniper"},
      {{"Sniper\tdesk\nBUY XAUUSD @ 2350", "Sniper\tdesk"}, "Sniper"},
      {{"Join VIP now \u0661\nok"}, "Join"},
  };
  for (const Case& c : cases) {
    // Makes sure the word is in the reading before the patch. Without this, the last check of the
    // loop could pass on a post whose reading never had the line.
    ASSERT_NE(parse(c.posts[0]).text.find(c.word), std::string::npos) << c.posts[0];
    const std::vector<Suggestion> first = suggest(c.posts, {});
    ASSERT_EQ(ids_with(first, "ignore:").size(), 1u) << c.posts[0];
    // Merges into a default template, so the ignored line is the only thing that sets this reading
    // apart from the first. Exactly one ignore proposal was asserted, and it comes first, hence
    // index 0.
    const Template taken = apply_patch({}, first[0].patch);
    EXPECT_TRUE(ids_with(suggest(c.posts, taken), "ignore:").empty()) << c.posts[0];
    EXPECT_EQ(parse(c.posts[0], taken).text.find(c.word), std::string::npos) << c.posts[0];
  }
}

// Lines that repeat without a stand-alone number but carry what the reading
// took from the post: ignoring them would silence the channel.
TEST(WizardIgnoreLines, NeverALineTheReadingUsed) {
  // Three lines are the same in both posts: the desk name, XAUUSD BUY NOW and TP3 OPEN. The levels
  // differ from post to post, so they do not count as repeated.
  const std::vector<std::string> posts = {"Sniper desk\nXAUUSD BUY NOW\nTP1 2360\nTP2 2370\nTP3 OPEN\nSL 2330",
                                          "Sniper desk\nXAUUSD BUY NOW\nTP1 2380\nTP2 2390\nTP3 OPEN\nSL 2350"};
  // Establishes that the reading did use those lines: the third target comes from TP3 OPEN, and an
  // open target is held as 0.0. If that changed, the final check would no longer test what it is
  // meant to.
  for (const std::string& post : posts) {
    const Parsed p = parse(post);
    ASSERT_EQ(p.kind, "SIGNAL") << post;
    ASSERT_EQ(p.tps.size(), 3u) << p.summary();
    EXPECT_EQ(p.tps[2], 0.0) << p.summary();
  }
  // Neither line has levels by the line test alone.
  EXPECT_FALSE(has_levels(U"XAUUSD BUY NOW"));
  EXPECT_FALSE(has_levels(U"TP3 OPEN"));
  // SNIPER DESK shows that repetition was noticed. The other two repeated lines are kept out
  // because the reading used them, as the line test does not recognise them.
  EXPECT_EQ(ids_with(suggest(posts, {}), "ignore:"), std::vector<std::string>{"ignore:SNIPER DESK"});
}

TEST(WizardLabels, RoleFromTheEntryAndSide) {
  struct Case {
    std::string_view name;
    std::vector<std::string> examples;
    std::vector<std::string> labels;
  };
  // With an entry, the side decides: for a buy at 2350, GOAL 2360 lies above and is a target,
  // while GOAL 2340 is a stop; a sell mirrors this. Without an entry, GOAL becomes a target where
  // a stop was read, a stop where only a target was read, and a target where neither was. The last
  // row shows that a single letter or a bare number gives no label.
  const Case cases[] = {
      {"buy: above the entry is a target", {"BUY XAUUSD @ 2350\nSL 2330\nGOAL 2360"}, {"label:tp:GOAL"}},
      {"buy: below the entry is a stop", {"BUY XAUUSD @ 2350\nTP 2370\nGOAL 2340"}, {"label:sl:GOAL"}},
      {"sell: below the entry is a target", {"SELL XAUUSD @ 2350\nSL 2370\nGOAL 2340"}, {"label:tp:GOAL"}},
      {"sell: above the entry is a stop", {"SELL XAUUSD @ 2350\nTP 2330\nGOAL 2360"}, {"label:sl:GOAL"}},
      {"no entry, a stop read", {"BUY XAUUSD\nSL 2330\nGOAL 2360"}, {"label:tp:GOAL"}},
      {"no entry, only targets read", {"BUY XAUUSD\nTP 2370\nGOAL 2340"}, {"label:sl:GOAL"}},
      {"no entry, nothing read", {"XAUUSD\nGOAL 2360"}, {"label:tp:GOAL"}},
      {"words that never label", {"BUY XAUUSD @ 2350 SL 2330\nTP 2370 OR 2380\nRISK 2\n30 PIPS 2360"}, {}},
      {"no capitals before the number", {"BUY XAUUSD @ 2350 SL 2330\nA 2360\n2370"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_with(suggest(c.examples, {}), "label:"), c.labels) << c.name;
}

TEST(WizardLabels, CountedPerNumberOrderedByCount) {
  // GOAL stands before three unread numbers, two of them in the first post, and PROTECT before
  // one. The count is therefore 3 although there are two posts, and GOAL comes first although
  // PROTECT is written earlier.
  const std::vector<std::string> posts = {"BUY XAUUSD @ 2350\nSL 2330\nPROTECT 2340\nGOAL 2360\nGOAL 2370",
                                          "BUY XAUUSD @ 2400\nSL 2380\nGOAL 2410"};
  const std::vector<Suggestion> s = suggest(posts, {});
  EXPECT_EQ(ids_with(s, "label:"), (std::vector<std::string>{"label:tp:GOAL", "label:sl:PROTECT"}));
  const Suggestion* goal = find(s, "label:tp:GOAL");
  ASSERT_NE(goal, nullptr);
  EXPECT_EQ(goal->title, "Read \u201CGOAL\u201D as TP");
  EXPECT_EQ(goal->why, "a number after \u201CGOAL\u201D was not read (3 example(s))");
  EXPECT_EQ(goal->patch, (json{{"labels", {{"tp", {"GOAL"}}}}}));

  // A word the template has for that role, in any case, is not proposed again.
  Template knows_goal;
  knows_goal.labels = {{"tp", {"Goal"}}};
  EXPECT_EQ(ids_with(suggest(posts, knows_goal), "label:"), std::vector<std::string>{"label:sl:PROTECT"});
}

TEST(WizardSymbolAndUnits, DefaultSymbolAndPips) {
  // The first two posts have a side but no symbol and the third names XAUUSD, so the proposal must
  // count 2, not 3.
  const std::vector<std::string> no_symbol = {"BUY NOW @ 2350 SL 2340 TP 2360", "SELL NOW @ 2350 SL 2360 TP 2340",
                                              "XAUUSD BUY @ 2350 SL 2340 TP 2360"};
  const std::vector<Suggestion> s = suggest(no_symbol, {});
  const Suggestion* symbol = find(s, "default_symbol");
  ASSERT_NE(symbol, nullptr);
  // The patch carries "?" instead of a symbol, because the posts do not tell which one is meant;
  // the user has to pick it before the patch is of use.
  EXPECT_EQ(symbol->to_dict(),
            (json{{"id", "default_symbol"},
                  {"title", "Set the channel's default symbol"},
                  {"why", "2 example(s) have BUY/SELL but no symbol name; pick the symbol this channel trades"},
                  {"patch", {{"default_symbol", "?"}}}}));
  // Once the template has a default symbol, the same posts must not raise the proposal again.
  Template gold;
  gold.default_symbol = "XAUUSD";
  EXPECT_EQ(find(suggest(no_symbol, gold), "default_symbol"), nullptr);

  struct Case {
    std::string_view post;
    bool pips;
    std::string_view units = "auto";
  };
  // SL 30 beside an entry of 2350 looks like a distance, whereas 2340 and 2360 look like prices.
  // The proposal needs an entry to compare with, and it appears only while units is "auto": a
  // template set to pips or points has already decided.
  const Case cases[] = {
      {"BUY XAUUSD @ 2350 SL 30", true},
      {"BUY XAUUSD @ 45 SL 3", false},  // 45 is no price above 50
      {"BUY XAUUSD @ 2350 SL 2340 TP 2360", false},
      {"BUY XAUUSD @ 2350 SL 30", false, "pips"},
      {"BUY XAUUSD @ 2350 SL 30", false, "points"},
      {"BUY XAUUSD SL 30", false},  // no entry
  };
  for (const Case& c : cases) {
    Template tpl;
    tpl.units = std::string(c.units);
    const std::vector<Suggestion> got = suggest({std::string(c.post)}, tpl);
    const Suggestion* pips = find(got, "units:pips");
    EXPECT_EQ(pips != nullptr, c.pips) << c.post;
    if (pips != nullptr) {
      EXPECT_EQ(pips->to_dict(), (json{{"id", "units:pips"},
                                       {"title", "Read SL/TP numbers without unit as pips"},
                                       {"why", "SL/TP values look like distances, not prices"},
                                       {"patch", {{"units", "pips"}}}}));
    }
  }
  // Only one, however many posts look so.
  EXPECT_EQ(ids_with(suggest({"BUY XAUUSD @ 2350 SL 30", "SELL XAUUSD @ 2350 SL 20"}, {}), "units:"),
            std::vector<std::string>{"units:pips"});
}

TEST(WizardSymbolAndUnits, RequireNumbersAndDecimalComma) {
  struct Case {
    std::string_view post;
    bool require_numbers;
    bool decimal_comma;
    bool tpl_require = false;
    bool tpl_comma = false;
  };
  // Digits after the comma tell the two uses apart: 1,08500 and 1,0850 have five and four, which
  // no thousands group has, while 34,500 has three and is left alone. In "2360, 2370" a blank
  // follows the comma, so it separates two numbers. For require_numbers, a signal must be read
  // with neither a stop-loss nor a target; one of them is enough to prevent it.
  const Case cases[] = {
      {"EURUSD sell now or wait?", true, false},
      {"I bought gold at market yesterday, now in profit", true, false},
      {"EURUSD sell now or wait?", false, false, true},  // the template requires numbers already
      {"BUY XAUUSD SL 2340", false, false},                // a stop-loss to check against
      {"BUY XAUUSD TP 2360", false, false},
      {"Gold is quiet today", false, false},  // no signal at all
      {"EURUSD BUY 1,08500 SL 1,08200 TP 1,09000", false, true},
      {"EURUSD BUY 1,0850 SL 1,0820", false, true},
      {"EURUSD BUY 1,08500 SL 1,08200", false, false, false, true},  // the template has it already
      {"US30 BUY 34,500 SL 34,200 TP 35,000", false, false},         // thousands groups
      {"XAUUSD BUY 2,350.50 SL 2,340.00", false, false},             // points in the numbers
      {"EURUSD BUY 1,08500.5 SL 1,08200", false, true},              // the stop-loss counts on its own
      {"BUY XAUUSD @ 2350 SL 2340 TP 2360, 2370", false, false},     // a list of targets
      {"EURUSD BUY 1,08500x", false, false},                         // part of a word
  };
  for (const Case& c : cases) {
    Template tpl;
    tpl.require_numbers = c.tpl_require;
    tpl.decimal_comma = c.tpl_comma;
    const std::vector<Suggestion> got = suggest({std::string(c.post)}, tpl);
    // Both proposals are checked for each row, so a row meant for one of them also shows that the
    // other stays away.
    EXPECT_EQ(find(got, "require_numbers") != nullptr, c.require_numbers) << c.post;
    EXPECT_EQ(find(got, "decimal_comma") != nullptr, c.decimal_comma) << c.post;
  }

  // Taking a proposal turns the flag on, and the reading then follows it.
  const std::string post = "EURUSD sell now or wait?";
  const std::vector<Suggestion> for_post = suggest({post}, {});
  const Suggestion* numbers = find(for_post, "require_numbers");
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->patch, (json{{"require_numbers", true}}));
  // The post has no number at all, so it is read as a signal by default and as INFO once the flag
  // demands numbers.
  EXPECT_EQ(parse(post, {}).kind, "SIGNAL");
  EXPECT_EQ(parse(post, apply_patch({}, numbers->patch)).kind, "INFO");
  const std::string comma_post = "EURUSD BUY 1,08500 SL 1,08200 TP 1,09000";
  const std::vector<Suggestion> for_comma_post = suggest({comma_post}, {});
  const Suggestion* comma = find(for_comma_post, "decimal_comma");
  ASSERT_NE(comma, nullptr);
  EXPECT_EQ(comma->patch, (json{{"decimal_comma", true}}));
  const Parsed read = parse(comma_post, apply_patch({}, comma->patch));
  // With the flag on, the comma in 1,08200 is a decimal sign, which gives 1.082.
  EXPECT_EQ(read.sl, 1.082);
  EXPECT_EQ(find(suggest({comma_post}, apply_patch({}, comma->patch)), "decimal_comma"), nullptr);
}

TEST(WizardSuggest, KindsInTheirOrder) {
  // Between them the two posts raise four kinds. Only the second lacks a symbol, yet
  // default_symbol comes before units:pips, which the first post already raises: the order goes by
  // kind, not by post. GOAL is a target in both, 2380 above a buy at 2350 and 2320 below a sell.
  const std::vector<std::string> posts = {"BUY XAUUSD @ 2350\nSL 30\nGOAL 2380\nJoin t.me/desk",
                                          "SELL NOW @ 2350\nSL 30\nGOAL 2320\nJoin t.me/desk"};
  EXPECT_EQ(ids(suggest(posts, {})),
            (std::vector<std::string>{"ignore:JOIN T.ME/DESK", "label:tp:GOAL", "default_symbol", "units:pips"}));
  EXPECT_EQ(ids(suggest({"BUY XAUUSD @ 2350 SL 30", "EURUSD sell now", "EURUSD BUY 1,08500 SL 1,08200"}, {})),
            (std::vector<std::string>{"units:pips", "require_numbers", "decimal_comma"}));
  // Empty and blank posts give no proposals and no error.
  EXPECT_TRUE(suggest({"", " \n\t"}, {}).empty());
}

TEST(WizardPatch, MergesPerFieldThenCleans) {
  Template goal;
  goal.labels = {{"tp", {"goal"}}};
  // Words that differ only in case are duplicates and the spelling already present wins, so this
  // patch changes nothing. With an empty template, the first spelling in the patch, "Goal", is
  // kept.
  EXPECT_EQ(apply_patch(goal, json{{"labels", {{"tp", {"Goal", "GOAL"}}}}}), goal);
  Template merged = apply_patch({}, json{{"labels", {{"tp", {"Goal", "GOAL"}}}}});
  EXPECT_EQ(merged.labels, (WordLists{{"tp", {"Goal"}}}));

  Template t;
  t.ignore_lines = {"Join"};
  t.aliases = {{"gold", "XAUUSD"}};
  t.followups = {{"be", {"safe"}}};
  // Mixes entries that must be taken with entries that must be cleaned away: repeats in another
  // case, a blank word, the unknown names "price" and "hello", and a unit that does not exist. One
  // bad entry must not stop the rest from being merged.
  const json patch = {
      {"ignore_lines", {"JOIN", "vip", "VIP"}},
      {"labels", {{"sl", {"Protect", " "}}, {"price", {"P"}}}},
      {"followups", {{"be", {"SAFE", "risk free"}}, {"hello", {"hi"}}}},
      {"aliases", {{"yellow metal", "xauusd"}, {"gold", "xagusd"}}},
      {"cut_after", {"disclaimer"}},
      {"buy_words", {"bullish"}},
      {"sell_words", {"bearish"}},
      {"units", "miles"},
      {"unlinked", "all"},
      {"default_symbol", "xauusd"},
      {"require_numbers", true},
      {"version", 2},
  };
  const Template got = apply_patch(t, patch);
  // JOIN repeats "Join" and VIP repeats "vip", so only "vip" is added, after the existing entry.
  EXPECT_EQ(got.ignore_lines, (std::vector<std::string>{"Join", "vip"}));
  EXPECT_EQ(got.labels, (WordLists{{"sl", {"Protect"}}}));
  EXPECT_EQ(got.followups, (WordLists{{"be", {"safe", "risk free"}}}));
  // Unlike the word lists, an alias that exists already is overwritten: gold now leads to XAGUSD.
  // Targets are upper-cased, the alias words stay as written.
  EXPECT_EQ(got.aliases, (AliasList{{"gold", "XAGUSD"}, {"yellow metal", "XAUUSD"}}));
  EXPECT_EQ(got.cut_after, std::vector<std::string>{"disclaimer"});
  EXPECT_EQ(got.buy_words, std::vector<std::string>{"bullish"});
  EXPECT_EQ(got.sell_words, std::vector<std::string>{"bearish"});
  // The unknown unit "miles" raises no error; the field ends up as "auto".
  EXPECT_EQ(got.units, "auto");
  EXPECT_EQ(got.unlinked, "all");
  EXPECT_EQ(got.default_symbol, "xauusd");  // taken unchanged; the parser upper-cases it
  EXPECT_TRUE(got.require_numbers);
  // The given template is left as it was.
  EXPECT_EQ(t.ignore_lines, std::vector<std::string>{"Join"});
  // A null patch and an empty object both mean no change.
  EXPECT_EQ(apply_patch(t, nullptr), t);
  EXPECT_EQ(apply_patch(t, json::object()), t);
}

TEST(WizardPatch, ShapesThatCannotMerge) {
  // Each entry breaks the expected shape at another depth: the patch itself is an array, the roles
  // are an array, a word list is a bare string, a list holds a number or null, an alias leads to a
  // number. Wrong types raise PatchError, unlike the wrong values in the test before, which are
  // dropped silently. A wrongly typed single value such as default_symbol passes the merge and
  // fails in loading with TemplateError, so callers have both to expect.
  const json bad[] = {
      json::array({"ignore_lines"}),
      {{"labels", {"tp", "GOAL"}}},
      {{"labels", {{"tp", "GOAL"}}}},
      {{"labels", {{"tp", {1}}}}},
      {{"followups", nullptr}},
      {{"ignore_lines", "JOIN"}},
      {{"cut_after", {nullptr}}},
      {{"aliases", {{"gold", 5}}}},
  };
  for (const json& patch : bad) EXPECT_THROW((void)apply_patch({}, patch), PatchError) << patch.dump();
  // A field the loader cannot take.
  EXPECT_THROW((void)apply_patch({}, json{{"default_symbol", 5}}), TemplateError);
}

}  // namespace
}  // namespace ryx
