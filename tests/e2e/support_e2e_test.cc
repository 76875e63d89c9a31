// The setup checks and the support bundle through the web API of a running
// reader, after a phone login typed into the page.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/reader_harness.h"
#include "support/unzip.h"

namespace ryx {
namespace {

using test::ApiAnswer;
using test::RunningReader;

TEST(ApiSupport, DoctorAndABundleThatKeepsThePhoneNumberOut) {
  const std::string phone = "+4915112345678";
  RunningReader reader({.scenario = {{"account", {{"phone", phone}, {"code", "12345"}, {"first_name", "Desk"}}}}});
  ASSERT_TRUE(reader.wait_for_status("need_login")) << reader.state().dump();
  // A number other than the scenario's account is refused, and the login still accepts the right
  // one afterwards. Typing it here also gives the bundle a second number to keep out.
  EXPECT_EQ(reader.post("/api/login_phone", {{"phone", "+4915199999999"}}).status, 400);
  EXPECT_EQ(reader.post("/api/login_phone", {{"phone", phone}}).status, 200);
  EXPECT_EQ(reader.post("/api/login_code", {{"code", "12345"}}).body, (json{{"ok", true}, {"status", "online"}}));

  const ApiAnswer doctor = reader.get("/api/doctor");
  ASSERT_EQ(doctor.status, 200) << doctor.text();
  const json& checks = doctor.body["checks"];
  // An assertion rather than an expectation, because the lines below index the second check.
  ASSERT_TRUE(checks.is_array() && checks.size() >= 3) << doctor.text();
  EXPECT_EQ(checks[1]["name"], "Telegram login");
  EXPECT_EQ(checks[1]["status"], "ok");
  // rfind from position 0 can match only at the very start, so 0 means the detail begins with this
  // text; whatever follows it is left open.
  EXPECT_EQ(checks[1]["detail"].get<std::string>().rfind("logged in as Desk - session stored encrypted", 0), 0u);

  const ApiAnswer bundle = reader.get("/api/bundle");
  ASSERT_EQ(bundle.status, 200) << bundle.head;
  EXPECT_NE(bundle.head.find("\r\nContent-Type: application/zip\r\n"), std::string::npos) << bundle.head;
  EXPECT_TRUE(std::regex_search(bundle.head,
                                std::regex("\r\nContent-Disposition: attachment; filename=\"ryx-support-[0-9]{10}\\.zip\"")))
      << bundle.head;
  test::TempDir dir;
  const test::Unpacked files = test::unpack_zip(bundle.bytes, dir);
  // The log must be there before at() reads it, and its presence also means the search below runs
  // over at least one file.
  ASSERT_TRUE(files.files.count("reader.log")) << files.names.size();
  EXPECT_NE(files.files.at("reader.log").find("telegram: online"), std::string::npos);
  // Both the accepted and the refused number are searched without the plus sign, so they are found
  // whether or not a file writes it.
  for (const auto& [name, bytes] : files.files)
    for (const std::string& number : {std::string("4915112345678"), std::string("4915199999999")})
      EXPECT_EQ(bytes.find(number), std::string::npos) << number << " in " << name;
}

}  // namespace
}  // namespace ryx
