#pragma once
// A private folder for targets that read files: made once per process under
// TMPDIR (tmpfs at /dev/shm when there is one, so that the fsyncs of the code
// under test cost little) and removed when the process ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline const std::filesystem::path& scratch_dir() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      const char* env = std::getenv("TMPDIR");
      std::string base = env && *env ? env : (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
      std::string pattern = base + "/ryx-fuzz-XXXXXX";
      if (!mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz
