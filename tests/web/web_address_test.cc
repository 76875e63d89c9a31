/*
 * Checks which URL web_address offers for a bind host and which notes go with it. A table pairs
 * each host and remote setting with the expected result, always with port 8765, token T and
 * machine name desk. A final check covers a machine without a name.
 */
#include "web/web_address.h"

#include <gtest/gtest.h>

namespace ryx {
namespace {

TEST(WebAddress, NamesAReachableHostAndWarnsWhatTheHostCheckRefuses) {
  const std::string refused_remote = "Visitors from other machines will be refused until --allow-remote is given.";
  // Used for a specific address: the URL shown contains that same host, so it is refused too. With
  // a wildcard the URL shown is a loopback one, hence the shorter text above.
  const std::string refused_named =
      "Visitors from other machines, and this address itself, will be refused until --allow-remote is given.";
  struct Case {
    std::string host;
    bool allow_remote;
    std::string url;
    // Rows that leave out notes expect none at all, not just any list.
    std::vector<std::string> notes = {};
  };
  const Case cases[] = {
      {.host = "127.0.0.1", .allow_remote = false, .url = "http://127.0.0.1:8765/?t=T"},
      {.host = "", .allow_remote = false, .url = "http://127.0.0.1:8765/?t=T"},
      {.host = "localhost", .allow_remote = false, .url = "http://localhost:8765/?t=T"},
      {.host = "::1", .allow_remote = false, .url = "http://[::1]:8765/?t=T"},
      {.host = "0.0.0.0", .allow_remote = false, .url = "http://127.0.0.1:8765/?t=T", .notes = {refused_remote}},
      {.host = "::", .allow_remote = false, .url = "http://[::1]:8765/?t=T", .notes = {refused_remote}},
      {.host = "0.0.0.0", .allow_remote = true, .url = "http://127.0.0.1:8765/?t=T",
       .notes = {"From other machines: http://desk:8765/?t=T"}},
      {.host = "::", .allow_remote = true, .url = "http://[::1]:8765/?t=T",
       .notes = {"From other machines: http://desk:8765/?t=T"}},
      {.host = "192.168.1.5", .allow_remote = false, .url = "http://192.168.1.5:8765/?t=T", .notes = {refused_named}},
      {.host = "192.168.1.5", .allow_remote = true, .url = "http://192.168.1.5:8765/?t=T"},
      {.host = "fd00::5", .allow_remote = false, .url = "http://[fd00::5]:8765/?t=T", .notes = {refused_named}},
      {.host = "reader.lan", .allow_remote = true, .url = "http://reader.lan:8765/?t=T"},
      {.host = "127.0.0.2", .allow_remote = false, .url = "http://127.0.0.2:8765/?t=T", .notes = {refused_named}},
  };
  for (const auto& c : cases) {
    const auto address = web_address(c.host, 8765, "T", c.allow_remote, "desk");
    EXPECT_EQ(address.url, c.url) << c.host << " " << c.allow_remote;
    EXPECT_EQ(address.notes, c.notes) << c.host << " " << c.allow_remote;
  }
  // Without a host name of its own the machine gets no line for other machines.
  EXPECT_TRUE(web_address("0.0.0.0", 8765, "T", true, "").notes.empty());
}

}  // namespace
}  // namespace ryx
