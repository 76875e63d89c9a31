#pragma once
// Content types of static files by file-name extension.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ryx {

class MimeTypes {
 public:
  // The platform's table in mime.types form ("type ext ext ..." lines, "#"
  // comments); a small built-in table when the file cannot be read.
  [[nodiscard]] static MimeTypes load(const std::filesystem::path& table = "/etc/mime.types");
  [[nodiscard]] static MimeTypes built_in();
  [[nodiscard]] static MimeTypes parse(std::string_view text);

  // By the last extension, compared without case; "application/octet-stream"
  // when the table has no entry.
  [[nodiscard]] std::string type_for(const std::filesystem::path& file) const;

 private:
  std::unordered_map<std::string, std::string> by_extension_;
};

}  // namespace ryx
