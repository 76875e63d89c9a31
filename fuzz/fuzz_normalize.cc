// Normalisation and symbol search on arbitrary input: the first byte picks
// the number style and how the rest is read (UTF-8, or raw 32-bit code
// units including surrogates and values above U+10FFFF). Besides memory and
// undefined-behaviour errors, the checks below abort on results that break
// what normalize and find_symbol promise.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recognise/normalize.h"
#include "recognise/symbols.h"
#include "recognise/unicode.h"
#include "util/utf.h"

namespace {

// Aborts in every build, where assert would vanish under NDEBUG, so the fuzzer records a broken
// promise as a crash.
void require(bool ok) {
  if (!ok) std::abort();
}

void check_normalized(const std::u32string& n) {
  require(n.empty() || (n.front() != U'\n' && n.back() != U'\n'));
  require(n.find(U"\n\n\n") == std::u32string::npos);
  require(n.find(U"~~") == std::u32string::npos);
  require(n.find(U"  ") == std::u32string::npos);
  size_t line_start = 0;
  // Runs one step past the last character, so that a final line without a newline has its ends
  // checked too.
  for (size_t i = 0; i <= n.size(); ++i) {
    if (i == n.size() || n[i] == U'\n') {
      // An empty line has no first or last character to test; in a line of one character both
      // tests look at the same one.
      if (i > line_start) {
        require(!ryx::uni::is_space(n[line_start]) && !ryx::uni::is_space(n[i - 1]));
      }
      line_start = i + 1;
      continue;
    }
    const char32_t c = n[i];
    require(c != U'\r' && c != U'\t' && c != U'*' && c != U'_' && c != U'`' && c != U'#');
    require(c != 0xA0 && c != 0x202F && c != 0x200D && c != 0xFE0F && c != 0x20E3);
    using ryx::uni::Category;
    const Category k = ryx::uni::category(c);
    require(k != Category::So && k != Category::Sk && k != Category::Cs && k != Category::Co &&
            k != Category::Cn && k != Category::Cf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool decimal_comma = (mode & 1) != 0;
  std::u32string text;
  if ((mode & 2) != 0) {
    // Takes whole groups of four bytes only: a size of 10 gives units at offsets 1 and 5, and byte
    // 9 is dropped.
    for (size_t i = 1; i + 4 <= size; i += 4) {
      uint32_t unit;
      // Copied byte by byte because data + i need not be aligned for a uint32_t.
      std::memcpy(&unit, data + i, 4);
      text += static_cast<char32_t>(unit);
    }
  } else {
    text = ryx::utf8_to_u32(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }

  const std::u32string n = ryx::normalize(text, decimal_comma);
  check_normalized(n);

  const std::string hash = ryx::content_hash(text);
  require(hash.size() == 16 && hash.find_first_not_of("0123456789abcdef") == std::string::npos);

  const ryx::AliasList none;
  const ryx::AliasList extra = {{"gold", "XAUUSD.R"}, {"oil", "USOIL"}};
  const std::u32string& input = text;
  // The raw text is searched as well as the normalised one, so find_symbol also meets characters
  // that check_normalized rules out.
  for (const std::u32string* subject : {&input, &n}) {
    const std::u32string upper = ryx::uni::upper_in_place(*subject);
    // Upper-casing must keep the length, or a position in one text would not fit the other.
    require(upper.size() == subject->size());
    for (const ryx::AliasList* aliases : {&none, &extra}) {
      const auto found = ryx::find_symbol(*subject, *aliases, {"BUY", "SELL"});
      if (found) {
        require(!found->symbol.empty());
        require(found->start < found->end && found->end <= subject->size());
      }
    }
  }
  return 0;
}
