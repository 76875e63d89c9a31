/*
 * Runs unzip and python3 over an archive held in memory and hands back what they found. The
 * archive is first written into the caller's TempDir, then tested by unzip, then listed and
 * extracted by the UNPACK script, whose JSON output gives the names and methods while the bytes
 * are read back from disk. Problems become test failures rather than exceptions where a tool is
 * missing or the listing is unusable, and the result then comes back empty.
 */
#include "support/unzip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/run_program.h"

namespace ryx::test {
namespace {

namespace fs = std::filesystem;

// A program found on PATH, as a shell would find it; "" when there is none.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    // The first match in PATH order wins. An empty PATH element gives a bare name, looked up in
    // the current folder.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Checks every entry's CRC, lists the entries with their compression
// methods and unpacks them.
constexpr const char* UNPACK = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, i.compress_type] for i in z.infolist()]))
    z.extractall(sys.argv[2])
)";

}  // namespace

Unpacked unpack_zip(const std::string& zip, const TempDir& dir) {
  const fs::path file = dir / "archive.zip";
  const fs::path out = dir / "unpacked";
  write_text(file, zip);
  Unpacked result;
  const std::string unzip = on_path("unzip");
  const std::string python = on_path("python3");
  if (unzip.empty() || python.empty()) {
    ADD_FAILURE() << "unzip and python3 are needed";
    return result;
  }
  const auto tested = run_program(unzip, {"-t", "-q", file.string()});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  const auto listed = run_program(python, {"-c", UNPACK, file.string(), out.string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  const auto list = nlohmann::json::parse(listed.out, nullptr, false);
  if (!list.is_array()) {
    ADD_FAILURE() << listed.out;
    return result;
  }
  // A repeated name appears twice in names but once in files.
  for (const auto& entry : list) {
    const std::string name = entry[0].get<std::string>();
    result.names.push_back(name);
    result.methods.push_back(entry[1].get<int>());
    result.files[name] = read_text(out / name);
  }
  return result;
}

}  // namespace ryx::test
