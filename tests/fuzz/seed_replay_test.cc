/*
 * Runs the fuzz targets listed in seed_targets.h over their stored seed files as an ordinary test.
 * The list is included twice with a different RYX_FUZZ_TARGET each time: first to declare the
 * functions, then to fill the table of names and pointers that the test walks.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/files.h"

#define RYX_FUZZ_TARGET(name) extern "C" int ryx_fuzz_##name(const std::uint8_t* data, std::size_t size);
#include "seed_targets.h"
#undef RYX_FUZZ_TARGET

namespace ryx {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

const std::vector<Target>& targets() {
#define RYX_FUZZ_TARGET(name) {#name, &ryx_fuzz_##name},
  static const std::vector<Target> all{
#include "seed_targets.h"
  };
#undef RYX_FUZZ_TARGET
  return all;
}

// A target aborts when its check fails, which ends this test with the seed's
// name in the output above the abort.
TEST(FuzzSeeds, EveryTargetKeepsItsPromisesOnItsSeeds) {
  ASSERT_FALSE(targets().empty());
  for (const Target& target : targets()) {
    // The target's name is also its folder's name, so a newly listed target needs a folder under
    // fuzz/corpus.
    const fs::path corpus = fs::path(RYX_SOURCE_DIR) / "fuzz" / "corpus" / target.name;
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int seeds = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
      const auto bytes = read_file(entry.path());
      ASSERT_TRUE(bytes.has_value()) << entry.path();
      std::fprintf(stderr, "%s\n", entry.path().string().c_str());
      EXPECT_EQ(target.run(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), 0) << entry.path();
      ++seeds;
    }
    // Without this, a target with an empty folder would pass without having run.
    EXPECT_GT(seeds, 0) << target.name << " has no seeds";
  }
}

}  // namespace
}  // namespace ryx
