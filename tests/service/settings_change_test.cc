/*
 * Checks how a JSON object of requested changes is applied to stored settings. Each test passes
 * the settings from stored() and a request to settings_change, then compares the resulting
 * settings and, in some tests, the restart flag. A request that cannot be applied is expected to
 * throw std::invalid_argument, so no half-changed settings come back.
 */
#include "service/settings_change.h"

#include <gtest/gtest.h>

namespace ryx {
namespace {

// Built anew on each call, so no case sees another's changes. The proxy has a password but no
// secret, which the masked proxy case relies on, and the API values are set so that kept and
// cleared can be told apart.
Settings stored() {
  Settings s;
  s.common_dir = "/old";
  s.proxy = {{"type", "socks5"}, {"host", "p.example"}, {"port", 1080}, {"user", "u"}, {"password", "pw"}};
  s.api_id = 12345;
  s.api_hash = "0123456789abcdef";
  return s;
}

TEST(ChangeSettings, OnlyTheGivenKeysChange) {
  // Blanks and tabs go at both ends, while the space inside "Common Files" stays.
  const SettingsChange change = settings_change(stored(), json{{"common_dir", "  /mnt/c/Common Files \t"}});
  EXPECT_EQ(change.settings.common_dir, "/mnt/c/Common Files");
  Settings expected = stored();
  expected.common_dir = "/mnt/c/Common Files";
  // Comparing the whole JSON form also catches a change to a key that the request did not name.
  EXPECT_EQ(change.settings.to_json(), expected.to_json());
  EXPECT_FALSE(change.restart);
}

TEST(ChangeSettings, Proxy) {
  struct Case {
    json proxy;
    json stored_as;
    bool restart;
  };
  // A given proxy replaces the stored one as a whole: port 1080 and user "u" are gone in the
  // second case, as the request leaves them out. Only the "***" mask reaches back to a stored
  // value.
  const Case cases[] = {
      // The state object's "***" sent back keeps the stored secret; an unset one stays empty.
      {.proxy = {{"type", "socks5"}, {"host", "q.example"}, {"port", 9050}, {"password", "***"}, {"secret", "***"}},
       .stored_as = {{"type", "socks5"}, {"host", "q.example"}, {"port", 9050}, {"password", "pw"}, {"secret", ""}},
       .restart = true},
      {.proxy = {{"host", "q.example"}, {"password", "new"}},
       .stored_as = {{"host", "q.example"}, {"password", "new"}},
       .restart = true},
      // Without a host there is no proxy, but the object asked for a change.
      {.proxy = {{"type", "socks5"}, {"host", ""}}, .stored_as = json::object(), .restart = true},
      {.proxy = json::object(), .stored_as = json::object(), .restart = false},
      {.proxy = nullptr, .stored_as = json::object(), .restart = false},
  };
  for (const auto& c : cases) {
    const SettingsChange change = settings_change(stored(), json{{"proxy", c.proxy}});
    EXPECT_EQ(change.settings.proxy, c.stored_as) << c.proxy.dump();
    EXPECT_EQ(change.restart, c.restart) << c.proxy.dump();
  }
  // A proxy written as a URL text is refused, not parsed.
  EXPECT_THROW((void)settings_change(stored(), json{{"proxy", "socks5://h"}}), std::invalid_argument);
}

TEST(ChangeSettings, NumbersFromNumbersAndTexts) {
  const SettingsChange change =
      settings_change(stored(), json{{"open_hours", "48"}, {"dup_window", 600.9}, {"web_port", " 9000 "}});
  EXPECT_EQ(change.settings.open_hours, json(48.0));
  // JSON numbers compare equal across integer and float, so 48 would pass the line above; the type
  // needs its own check.
  EXPECT_TRUE(change.settings.open_hours.is_number_float());
  EXPECT_EQ(change.settings.dup_window, json(600));
  EXPECT_TRUE(change.settings.dup_window.is_number_integer());
  EXPECT_EQ(change.settings.web_port, json(9000));
  // The fraction is cut toward zero: -3.7 gives -3, where rounding down would give -4.
  EXPECT_EQ(settings_change(stored(), json{{"dup_window", "-3.7"}}).settings.dup_window, json(-3));
}

TEST(ChangeSettings, AValueThatDoesNotConvertFailsNamingTheKey) {
  struct Case {
    json body;
    std::string error;
  };
  // The number errors quote the refused value as JSON, so a text shows its quotes and null does
  // not. Trailing letters spoil a number ("12ab"), and 1e999 is beyond the range of a double. A
  // valid key beside the bad one does not prevent the error.
  const Case cases[] = {
      {.body = {{"common_dir", "/new"}, {"web_port", "abc"}},
       .error = "the setting web_port must be a whole number, not \"abc\""},
      {.body = {{"open_hours", nullptr}}, .error = "the setting open_hours must be a number, not null"},
      {.body = {{"dup_window", "1e999"}}, .error = "the setting dup_window must be a whole number, not \"1e999\""},
      {.body = {{"api_id", "12ab"}}, .error = "the setting api_id must be a whole number, not \"12ab\""},
      {.body = {{"api_id", 5}, {"api_hash", {{"h", 1}}}}, .error = "the setting api_hash must be a text"},
  };
  for (const auto& c : cases) {
    try {
      (void)settings_change(stored(), c.body);
      // Without this line a call that returns normally would skip the catch block and the case
      // would pass.
      ADD_FAILURE() << "no error for " << c.body.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(ChangeSettings, ApiIdAndHashGoTogether) {
  struct Case {
    json body;
    json id;
    json hash;
  };
  // A new id never keeps the old hash: 777 alone leaves the hash empty instead of
  // "0123456789abcdef". An empty text, 0 or false as the id clears both, even when the request
  // brings a hash.
  const Case cases[] = {
      {.body = {{"api_id", "777"}}, .id = 777, .hash = ""},
      {.body = {{"api_id", 777}, {"api_hash", "  abcdef \n"}}, .id = 777, .hash = "abcdef"},
      {.body = {{"api_id", ""}, {"api_hash", "abcdef"}}, .id = 0, .hash = ""},
      {.body = {{"api_id", 0}, {"api_hash", "abcdef"}}, .id = 0, .hash = ""},
      {.body = {{"api_id", false}}, .id = 0, .hash = ""},
      {.body = {{"api_id", 777}, {"api_hash", nullptr}}, .id = 777, .hash = ""},
      // Absent or null: the key stays as stored, api_hash alone changes nothing.
      {.body = {{"api_id", nullptr}, {"api_hash", "x"}}, .id = 12345, .hash = "0123456789abcdef"},
      {.body = {{"api_hash", "x"}}, .id = 12345, .hash = "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    const Settings s = settings_change(stored(), c.body).settings;
    EXPECT_EQ(s.api_id, c.id) << c.body.dump();
    EXPECT_EQ(s.api_hash, c.hash) << c.body.dump();
  }
}

}  // namespace
}  // namespace ryx
