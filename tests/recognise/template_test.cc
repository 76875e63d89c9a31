/*
 * Checks the template, the settings that adapt reading to one source of posts: its JSON form, the
 * clean-up applied on loading, the stripping of text, the regex built from phrases, and the cache
 * of things derived from a template. Loading is strict about the type of most fields but lenient
 * about unknown keys and about values outside a fixed choice. The cache tests share one
 * process-wide cache, so each uses template names that no other test uses.
 */
#include "recognise/template.h"
#include "recognise/template_cache.h"

// Must stand before the include: it makes the plain pcre2 names mean the 32-bit functions, so that
// offsets count code points of a u32string.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/utf.h"

namespace ryx {
namespace {

// Compared byte for byte, so it fixes the key order, the two-space indent, the one-line form of
// empty containers and the default values.
constexpr std::string_view EMPTY_JSON = R"({
  "name": "",
  "labels": {},
  "aliases": {},
  "buy_words": [],
  "sell_words": [],
  "followups": {},
  "ignore_lines": [],
  "cut_after": [],
  "default_symbol": "",
  "units": "auto",
  "decimal_comma": false,
  "unlinked": "last",
  "min_words_commentary": 7,
  "require_numbers": false
})";

Template load(std::string_view text) { return Template::from_json(text); }

TEST(TemplateJson, EmptyTemplateHasAllFourteenKeys) {
  EXPECT_EQ(Template{}.to_json(), EMPTY_JSON);
  // A missing object and an empty one both mean the defaults.
  EXPECT_EQ(Template::from_dict(nullptr), Template{});
  const json empty = json::object();
  EXPECT_EQ(Template::from_dict(&empty), Template{});
}

TEST(TemplateJson, PrettyFormWithNestingAndUtf8) {
  Template t;
  t.name = "Gold \"VIP\" café";
  t.labels = {{"tp", {"Objective", "Ziel"}}};
  t.aliases = {{"gold", "XAUUSD.R"}};
  t.followups = {{"close", {}}};
  t.cut_after = {"Join", "a\tb"};
  t.units = "pips";
  t.min_words_commentary = 12;
  // Quotes and tabs are escaped while é is written as it is. A follow-up kind with an empty list
  // is still written out.
  EXPECT_EQ(t.to_json(), R"({
  "name": "Gold \"VIP\" café",
  "labels": {
    "tp": [
      "Objective",
      "Ziel"
    ]
  },
  "aliases": {
    "gold": "XAUUSD.R"
  },
  "buy_words": [],
  "sell_words": [],
  "followups": {
    "close": []
  },
  "ignore_lines": [],
  "cut_after": [
    "Join",
    "a\tb"
  ],
  "default_symbol": "",
  "units": "pips",
  "decimal_comma": false,
  "unlinked": "last",
  "min_words_commentary": 12,
  "require_numbers": false
})");
  // What was written must load back as an equal template.
  EXPECT_EQ(load(t.to_json()), t);
}

TEST(TemplateJson, ValuesThatGiveTheEmptyTemplate) {
  // Blank text and the empty or zero JSON values count as no template. Their non-empty
  // counterparts, such as true, 5 or [1], are errors in the next test.
  for (std::string_view text : {"", "  \n\t ", "null", "false", "0", "0.0", "[]", "\"\"", "{}", " {} "}) {
    EXPECT_EQ(load(text), Template{}) << text;
  }
}

TEST(TemplateJson, Errors) {
  // A scalar field of the wrong type throws, and so does 7.5 for a whole number. Inside a word
  // list a number is turned into text instead, but a nested list is an error.
  const std::string_view cases[] = {
      "{",                                // not JSON
      "{\"name\": \"x\"} trailing",       // not JSON
      "\xff\xfe{}",                       // not UTF-8
      "true", "5", "\"gold\"", "[1]", "[{}]",  // JSON, but not an object
      R"({"labels": ["tp"]})",            // wrong types of fields
      R"({"aliases": "gold"})",
      R"({"buy_words": "long"})",
      R"({"name": 5})",
      R"({"decimal_comma": "yes"})",
      R"({"min_words_commentary": "7"})",
      R"({"min_words_commentary": 7.5})",
      R"({"cut_after": [["join"]]})",
  };
  for (std::string_view text : cases) {
    EXPECT_THROW((void)load(text), TemplateError) << text;
  }
}

TEST(TemplateLoad, LabelsKeepOnlyKnownRolesInRoleOrder) {
  // The unknown role "target" and the empty "lot" list go. "entry" stays with no words, because
  // its list was not empty before the blank was dropped. The 5 becomes "5", and " Goal " keeps its
  // spaces.
  const Template t = load(R"({"labels": {
      "tp": ["Objective", "  ", " Goal "],
      "target": ["T"],
      "lot": [],
      "sl": ["", "Stop", 5],
      "entry": ["   "]}})");
  const WordLists expected = {{"entry", {}}, {"sl", {"Stop", "5"}}, {"tp", {"Objective", " Goal "}}};
  EXPECT_EQ(t.labels, expected);
  // Stops here on null; labels_for returns a null pointer for a role the template does not have.
  ASSERT_NE(t.labels_for("tp"), nullptr);
  EXPECT_EQ(t.labels_for("lot"), nullptr);
}

TEST(TemplateLoad, FollowupsKeepObjectOrderAndEmptyKinds) {
  // Unlike a label role, a kind with an empty list is kept. The unknown "hello" goes, and so does
  // "be", whose value is a string and not a list, without an error.
  const Template t = load(R"({"followups": {
      "tphit": ["nailed it", " "], "hello": ["x"], "close": [], "be": "safe"}})");
  const WordLists expected = {{"tphit", {"nailed it"}}, {"close", {}}};
  EXPECT_EQ(t.followups, expected);
}

TEST(TemplateLoad, AliasesDropBlanksAndUpperCaseSymbols) {
  // An entry with a blank word or a blank symbol is dropped. The word keeps its case and spaces;
  // the symbol is upper-cased in full, so ß becomes SS.
  const Template t = load(R"({"aliases": {
      "gold": "xauusd", " ": "X", "silver": "  ", "straße": "dax.ß", " nas ": "nas100", "n": 7}})");
  const AliasList expected = {{"gold", "XAUUSD"}, {"straße", "DAX.SS"}, {" nas ", "NAS100"}, {"n", "7"}};
  EXPECT_EQ(t.aliases, expected);
}

TEST(TemplateLoad, ChoicesResetWhenNotExact) {
  struct Case {
    std::string_view text;
    std::string_view units;
    std::string_view unlinked;
  };
  // A near miss in case or spacing, another type or null falls back to the default without an
  // error.
  const Case cases[] = {
      {R"({"units": "pips", "unlinked": "all"})", "pips", "all"},
      {R"({"units": "points", "unlinked": "last"})", "points", "last"},
      {R"({"units": "Pips", "unlinked": "ALL"})", "auto", "last"},
      {R"({"units": 3, "unlinked": null})", "auto", "last"},
      {R"({"units": " price"})", "auto", "last"},
  };
  for (const Case& c : cases) {
    const Template t = load(c.text);
    EXPECT_EQ(t.units, c.units) << c.text;
    EXPECT_EQ(t.unlinked, c.unlinked) << c.text;
  }
}

TEST(TemplateLoad, UnknownKeysAndNullsAreIgnored) {
  // Keys that share a name with a method are ignored like other unknown ones, and null leaves the
  // default. 3.0 is accepted as 3. buy_words keeps its empty entry and the space in "Long ", where
  // labels would drop the blank.
  const Template t = load(R"({"version": 3, "to_json": "x", "strip_text": [1], "from_dict": {},
      "name": null, "labels": null, "min_words_commentary": 3.0, "require_numbers": true,
      "decimal_comma": true, "default_symbol": "gold", "buy_words": ["Long ", "", 1.5]})");
  Template expected;
  expected.min_words_commentary = 3;
  expected.require_numbers = true;
  expected.decimal_comma = true;
  expected.default_symbol = "gold";
  expected.buy_words = {"Long ", "", "1.5"};
  EXPECT_EQ(t, expected);
}

TEST(StripText, CutMarkers) {
  struct Case {
    std::vector<std::string> markers;
    std::string_view text;
    std::string_view expected;
  };
  // Markers are trimmed and compared without regard to case, and the text goes from the first
  // place where one stands. The line break before it stays. A blank marker cuts nothing.
  const Case cases[] = {
      {{"join"}, "GOLD BUY 2350\nJoin our VIP", "GOLD BUY 2350\n"},
      {{" JOIN "}, "GOLD BUY 2350\njoin our VIP", "GOLD BUY 2350\n"},
      // ß stays one character in the compared copy, so the cut is exact.
      {{"vip"}, "Straße buy VIP now", "Straße buy "},
      {{"ß"}, "Gold aßb", "Gold a"},
      // the second marker is searched in what the first one left
      {{"footer", "promo"}, "A promo B footer C", "A "},
      {{"  ", "zzz"}, "nothing to cut", "nothing to cut"},
      {{"ﬁ"}, "proﬁt ﬁ", "pro"},
  };
  for (const Case& c : cases) {
    Template t;
    t.cut_after = c.markers;
    EXPECT_EQ(t.strip_text(c.text), c.expected) << c.text;
  }
}

TEST(StripText, IgnoredLines) {
  Template t;
  // An entry is trimmed and matches anywhere in a line, whatever the case. The blank one has to be
  // skipped, since an empty string is found in every line and would remove the whole text.
  t.ignore_lines = {" disclaimer ", "   ", "straße"};
  // Lines that stay keep their own line ends, \r\n or \n, and a dropped line takes its end with
  // it.
  EXPECT_EQ(t.strip_text("GOLD BUY\r\nDisclaimer: risk\nTP 2360\r\nnot a DISCLAIMER line\nSL 2340"),
            "GOLD BUY\r\nTP 2360\r\nSL 2340");
  // Entries and lines are both fully upper-cased: STRASSE matches straße.
  EXPECT_EQ(t.strip_text("STRASSE 1\nkeep"), "keep");
  EXPECT_EQ(t.strip_text("disclaimer only"), "");
}

TEST(StripText, CutsBeforeIgnoringLines) {
  Template t;
  t.cut_after = {"---"};
  t.ignore_lines = {"vip"};
  // The cut leaves "VIP signal\nGOLD BUY\n", and dropping the vip line leaves the result.
  EXPECT_EQ(t.strip_text("VIP signal\nGOLD BUY\n---\nfooter"), "GOLD BUY\n");
}

// First match of pattern in subject: {start, end} in code points.
std::optional<std::pair<size_t, size_t>> first_match(const std::u32string& pattern, std::u32string_view subject) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                                   &offset, nullptr);
  EXPECT_NE(code, nullptr) << "pattern does not compile at " << offset;
  // ASSERT macros return without a value and cannot be used in a function like this one, so the
  // failure is recorded above and the function leaves by hand.
  if (code == nullptr) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data, nullptr);
  std::optional<std::pair<size_t, size_t>> out;
  // A negative result means no match or an error. Zero would mean too little room for the groups,
  // which cannot happen with match data sized from the pattern.
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    // The offsets are copied out because the array belongs to the match data, which is freed next.
    out = std::pair<size_t, size_t>(ov[0], ov[1]);
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return out;
}

TEST(WordsRegex, LongerPhraseWinsAndSpacesMatchAnyWhiteSpaceRun) {
  // Alternatives are tried from left to right, so "close all" has to come before "close" in the
  // pattern; otherwise CLOSE ALL NOW would match 0 to 5 and not 0 to 9.
  const std::u32string pattern = words_regex({"close", "close all", " Close "});
  struct Case {
    std::u32string_view subject;
    std::optional<std::pair<size_t, size_t>> match;
  };
  // The white space between words may also be missing, as in CLOSEALL, and includes the wide space
  // U+3000. A hyphen is not white space, so CLOSE-ALL falls back to the shorter phrase.
  const Case cases[] = {
      {U"CLOSE ALL NOW", std::pair<size_t, size_t>{0, 9}},
      {U"CLOSEALL", std::pair<size_t, size_t>{0, 8}},
      {U"CLOSE\nALL", std::pair<size_t, size_t>{0, 9}},
      {U"CLOSE \u3000\t ALL", std::pair<size_t, size_t>{0, 12}},
      {U"CLOSE-ALL", std::pair<size_t, size_t>{0, 5}},
      {U"close all", std::nullopt},  // the phrases are upper-cased, the text is the caller's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_match(pattern, c.subject), c.match) << u32_to_utf8(c.subject);
  }
}

TEST(WordsRegex, PhrasesMatchTheirCharactersLiterally) {
  // Each phrase holds characters with a meaning in a regex. Unescaped, "a|b" would match B alone
  // and "1+1=2?" would match 11=2, which the checks below rule out.
  const std::u32string pattern = words_regex({"tp1.hit (x)", "a|b", "straße", "1+1=2?"});
  EXPECT_TRUE(first_match(pattern, U"TP1.HIT (X)"));
  EXPECT_FALSE(first_match(pattern, U"TP1XHIT (X)"));
  EXPECT_FALSE(first_match(pattern, U"TP1.HIT X"));
  EXPECT_EQ(first_match(pattern, U"A|B"), (std::pair<size_t, size_t>{0, 3}));
  EXPECT_FALSE(first_match(pattern, U"B"));
  EXPECT_TRUE(first_match(pattern, U"STRASSE"));
  EXPECT_TRUE(first_match(pattern, U"1+1=2?"));
  EXPECT_FALSE(first_match(pattern, U"11=2"));
}

TEST(WordsRegex, BlankPhrasesGiveTheEmptyPattern) {
  EXPECT_EQ(words_regex({}), U"");
  // An empty pattern matches at every position, so code that uses the result has to tell this case
  // apart.
  EXPECT_EQ(words_regex({"", "  ", "\t\n", "\u3000"}), U"");
}

// What is built from a template: the name it was built for, and how many
// builds there were of this kind so far.
struct BuiltFor {
  std::string name;
  int build = 0;
};

std::shared_ptr<const BuiltFor> built_for(const Template& tpl, int& builds) {
  // The counter rises inside the builder, so it moves when something is really built; a cached
  // result keeps the build number it was given.
  return per_template<BuiltFor>(tpl, [&](const Template& t) { return BuiltFor{t.name, ++builds}; });
}

Template named(std::string name) {
  Template t;
  t.name = std::move(name);
  return t;
}

TEST(TemplateCache, BuildsOncePerTemplateAndFindsEqualCopies) {
  int builds = 0;
  const Template a = named("cache a");
  const Template a_copy = a;
  const Template b = named("cache b");
  EXPECT_EQ(built_for(a, builds)->build, 1);
  EXPECT_EQ(built_for(a_copy, builds)->build, 1);  // equal content, another object
  EXPECT_EQ(built_for(b, builds)->name, "cache b");
  // Four lines above ask three times, yet there were two builds, one for each distinct content.
  EXPECT_EQ(builds, 2);
}

TEST(TemplateCache, PinnedTemplateIsKeptWhileOthersComeAndGo) {
  int builds = 0;
  const Template pinned = named("cache pinned");
  // The pin holds until the end of the test, through all the lookups below.
  const TemplatePin pin(pinned);
  EXPECT_EQ(built_for(pinned, builds)->build, 1);
  // More templates than the cache keeps: the oldest unpinned ones go, so
  // the first of these is built again, the pinned one is not.
  const Template first = named("cache other 0");
  EXPECT_EQ(built_for(first, builds)->build, 2);
  // These 19 make 20 unpinned templates with the first, enough to push it out.
  for (int i = 1; i < 20; ++i) (void)built_for(named("cache other " + std::to_string(i)), builds);
  EXPECT_EQ(built_for(pinned, builds)->build, 1);
  // The pinned entry is found by equal content too, here through a temporary.
  EXPECT_EQ(built_for(named("cache pinned"), builds)->build, 1);
  // The first one was build 2 and must have been built anew, so its number is higher now.
  EXPECT_GT(built_for(first, builds)->build, 2);
  {
    // An inner pin of another template leaves the outer one found after it.
    const Template inner = named("cache inner");
    // Ends with this block, while the outer pin is still in force for the check after it.
    const TemplatePin inner_pin(inner);
    EXPECT_EQ(built_for(inner, builds)->name, "cache inner");
  }
  EXPECT_EQ(built_for(pinned, builds)->name, "cache pinned");
}

}  // namespace
}  // namespace ryx
