/*
 * Runs the doctor and bundle endpoints of a ReaderWeb built over a real Store and ReaderApp.
 * Environment overrides, a temporary directory and a manual clock keep the result independent of
 * the machine. Requests go straight to the endpoint table, without a listening server.
 */
#include "web/support_endpoints.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "service/reader_app.h"
#include "storage/store.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "web/api.h"

namespace ryx {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Drives one endpoint to completion on its own io_context. An unknown name makes at() throw, and
// an exception inside the coroutine is rethrown by get(), so either one fails the test.
Response call(const Endpoints& endpoints, const std::string& name) {
  asio::io_context io;
  auto answer = asio::co_spawn(io, endpoints.at(name)(Request{}), asio::use_future);
  io.run();
  return answer.get();
}

TEST(SupportEndpoints, DoctorRowsAndBundleDownload) {
  // Declared first so that it is destroyed last, after the store and app that use paths inside it.
  // The overrides likewise come before both are constructed.
  TempDir dir;
  ScopedEnv keyring("RYX_NO_KEYRING", "1");
  ScopedEnv home("HOME", (dir / "user").string());
  ScopedEnv tdjson("RYX_TDJSON", (dir / "no-libtdjson.so").string());
  Store store(dir / "home");
  store.settings.common_dir = (dir / "none").string();
  asio::io_context io;
  ReaderAppOptions options;
  // The fraction .9 shows that the bundle's file name drops part seconds: the name below ends in
  // 1767225600, where rounding would give 1767225601.
  options.clock = std::make_shared<test::ManualClock>(io, 1'767'225'600.9);
  ReaderApp app(store, options);
  const ReaderWeb web(app, dir.path());

  const Response doctor = call(web.endpoints(), "doctor");
  EXPECT_EQ(doctor.status, 200);
  const json checks = json::parse(doctor.body).at("checks");
  // ASSERT ends the test here on a short list, before the indexing below. More than two rows also
  // means that the first, second and last are different rows.
  ASSERT_TRUE(checks.is_array() && checks.size() > 2);
  EXPECT_EQ(checks[0]["name"], "Reader");
  EXPECT_EQ(checks[1]["name"], "Telegram library");
  EXPECT_EQ(checks.back()["name"], "EA connection");

  const Response bundle = call(web.endpoints(), "bundle");
  EXPECT_EQ(bundle.status, 200);
  EXPECT_EQ(bundle.ctype, "application/zip");
  EXPECT_EQ(bundle.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Disposition", "attachment; filename=\"ryx-support-1767225600.zip\""}}));
  // These four bytes are the ZIP local file header signature, which starts an archive holding at
  // least one entry.
  EXPECT_EQ(bundle.body.substr(0, 4), std::string("PK\x03\x04", 4));
}

}  // namespace
}  // namespace ryx
