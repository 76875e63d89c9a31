// The bridge's two file formats on arbitrary bytes. The first byte picks what
// the rest feeds: a key=value file (read_kv), one record line (decode), or
// the eight bytes of a number for _num. What the readers give is written back
// the way the program writes it and must read back the same; _num must round
// to within half its last decimal.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/protocol.h"
#include "scratch.h"
#include "util/files.h"

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Keys and values that a key=value file carries unchanged: neither white
// space nor a character outside ASCII at either end (read_kv trims, and a
// byte-order mark at the start of the file is dropped).
bool stable(std::string_view text) {
  if (text.empty()) return true;
  auto edge = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
  return edge(static_cast<unsigned char>(text.front())) && edge(static_cast<unsigned char>(text.back()));
}

void check_kv(std::string_view bytes) {
  const auto path = fuzz::scratch_dir() / "status.txt";
  ryx::write_file_atomic(path, bytes);
  const ryx::Fields fields = ryx::read_kv(path);
  ryx::write_kv(path, ryx::KeyValues(fields.begin(), fields.end()));
  const ryx::Fields again = ryx::read_kv(path);
  // A NUL (from UTF-16 text) makes the whole file written back read as UTF-16.
  for (const auto& [key, value] : fields) {
    if (has_nul(key) || has_nul(value)) return;
  }
  for (const auto& [key, value] : fields) {
    if (!stable(key) || !stable(value)) continue;
    const auto it = again.find(key);
    fuzz::require(it != again.end() && it->second == value);
  }
}

void check_line(std::string_view line) {
  const ryx::Fields fields = ryx::decode(line);
  std::string written;
  for (const auto& [key, value] : fields) {
    if (!written.empty()) written += '\t';
    written += key;
    written += '=';
    written += ryx::esc(value);
  }
  written += '\n';
  fuzz::require(ryx::decode(written) == fields);
  for (const auto& [key, value] : fields) fuzz::require(ryx::unesc(ryx::esc(value)) == value);
}

void check_number(std::string_view bytes) {
  double value = 0;
  if (bytes.size() < sizeof value) return;
  __builtin_memcpy(&value, bytes.data(), sizeof value);
  const std::string text = ryx::_num(value);
  if (!std::isfinite(value) || std::fabs(value) > 1e15) return;
  // Eight decimals correctly rounded: within half a unit of the last one.
  fuzz::require(std::fabs(std::strtod(text.c_str(), nullptr) - value) <= 0.5e-8 + std::fabs(value) * 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_kv(rest); break;
    case 1: check_line(rest); break;
    default: check_number(rest); break;
  }
  return 0;
}
