#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace ryx::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Polls predicate every 10 ms until it holds or timeout passes.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// Writes a file (creating parent folders) with exactly these bytes.
void write_text(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// The file's permission bits (mode & 0777), 0 when it cannot be looked up.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace ryx::test
