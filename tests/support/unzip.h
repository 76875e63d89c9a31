#pragma once
// ZIP archives as standard tools see them: unzip -t checks every entry, and
// Python's zipfile lists and unpacks them.

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ryx::test {

struct Unpacked {
  std::vector<std::string> names;            // in archive order
  std::vector<int> methods;                  // each entry's compression method (8: deflate)
  std::map<std::string, std::string> files;  // name -> bytes
};

// Unpacks the archive below dir. A test failure when a tool is missing or
// refuses the archive.
[[nodiscard]] Unpacked unpack_zip(const std::string& zip, const TempDir& dir);

}  // namespace ryx::test
