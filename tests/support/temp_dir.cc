/*
 * Gives tests a folder of their own that goes with the TempDir object, and small helpers to wait
 * for a condition and to write, read and inspect files.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace ryx::test {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so afterwards pattern holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "ryx-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec because a destructor must not throw; a folder that cannot be removed is left
  // behind.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    // One last look, so a condition that came true during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the check below.
  out.close();
  // A fixture cut short (a full disk) would otherwise fail the test far from here.
  if (!out) throw std::runtime_error("cannot write the test file " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the permission bits only, without the file type; 0 also stands for a failed stat.
  return st.st_mode & 0777;
}

}  // namespace ryx::test
