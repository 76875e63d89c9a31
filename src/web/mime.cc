/*
 * Builds a map from file extension to content type out of mime.types text and looks file names up
 * in it. The system's table and the built-in one go through the same parser, which lowers
 * extensions just as the lookup does, so the two sides match without regard to case.
 */
#include "web/mime.h"

#include "util/files.h"
#include "util/lines.h"
#include "web/http.h"

namespace ryx {
namespace {

// Enough for the page's own assets on a system without a mime.types file.
constexpr std::string_view BUILT_IN_TYPES = R"(
text/html html htm
text/css css
text/javascript js mjs
application/json json map
text/plain txt
image/svg+xml svg
image/png png
image/jpeg jpg jpeg
image/gif gif
image/webp webp
image/x-icon ico
font/woff woff
font/woff2 woff2
font/ttf ttf
application/wasm wasm
)";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

MimeTypes MimeTypes::load(const std::filesystem::path& table) {
  if (auto text = read_file(table)) {
    MimeTypes types = parse(*text);
    // A file that can be read but yields no extension, for example one with only comments, also
    // falls back to the built-in table.
    if (!types.by_extension_.empty()) return types;
  }
  return built_in();
}

MimeTypes MimeTypes::built_in() { return parse(BUILT_IN_TYPES); }

MimeTypes MimeTypes::parse(std::string_view text) {
  MimeTypes types;
  for (std::string_view line : split_lines(text)) {
    // Without a "#" find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::string type;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      // Only blanks were left on the line.
      if (start == i) break;
      const std::string_view word = line.substr(start, i - start);
      // The first word is the type and each later one an extension, so a type standing alone adds
      // nothing.
      if (type.empty()) {
        type = std::string(word);
      } else {
        // The first line that names an extension wins, as in mime.types readers generally.
        types.by_extension_.emplace(ascii_lower(word), type);
      }
    }
  }
  return types;
}

std::string MimeTypes::type_for(const std::filesystem::path& file) const {
  std::string extension = file.extension().string();
  if (!extension.empty()) {
    // The dot is cut off because the table holds bare extensions: "a.tar.GZ" is looked up as "gz".
    const auto it = by_extension_.find(ascii_lower(std::string_view(extension).substr(1)));
    if (it != by_extension_.end()) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace ryx
