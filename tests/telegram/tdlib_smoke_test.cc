// The real libtdjson from npm, without network: connect ends "offline" with
// "cannot reach Telegram: " within the bounded wait, and the process exits
// cleanly. The program runs in a network namespace of its own, so nothing
// can leave the machine.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace ryx::test {
namespace {

const std::filesystem::path LIBRARY =
    std::filesystem::path(RYX_SOURCE_DIR) / "node_modules/@prebuilt-tdlib/linux-x64-glibc/libtdjson.so";

TEST(TdlibSmoke, OfflineWithoutNetworkAndCleanExit) {
  if (!std::filesystem::exists(LIBRARY)) GTEST_SKIP() << "libtdjson is not installed (scripts/setup.sh)";
  // Without a private network namespace the test could reach Telegram: then it does not run.
  ProgramResult probe = run_program("/usr/bin/unshare", {"-rn", "true"});
  if (probe.status != 0) GTEST_SKIP() << "no network namespace available: " << probe.err;

  TempDir dir;
  ProgramOptions options;
  options.timeout_seconds = 60;
  ProgramResult r =
      run_program("/usr/bin/unshare", {"-rn", TDLIB_SMOKE, (dir / "home").string(), LIBRARY.string(), "3"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("connected=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status=offline\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error=cannot reach Telegram: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("vault broken"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed\n"), std::string::npos) << r.out;
  // TDLib's own log goes to our log, not to standard error.
  EXPECT_EQ(r.err.find("[ 3]"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ryx::test
