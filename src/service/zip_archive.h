#pragma once
// A ZIP archive built in memory, every entry compressed with deflate.

#include <memory>
#include <string>
#include <string_view>

namespace ryx {

class ZipArchive {
 public:
  // Throws std::runtime_error when the archive cannot be started.
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Adds an entry with these bytes, after the ones added before. Names are
  // UTF-8 paths with "/" between folders. Throws std::runtime_error.
  void add(const std::string& name, std::string bytes);
  // The archive's bytes; nothing can be added afterwards. Throws std::runtime_error.
  [[nodiscard]] std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ryx
