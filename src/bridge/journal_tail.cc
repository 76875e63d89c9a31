/*
 * Reads the journal lines above a given number by scanning a file backwards from its end, so the
 * work depends on how far back the number lies and not on the file's size. journal_lines_after
 * takes the current journal first, turns to the previous one only when the current may not hold
 * the whole range, and puts the older lines in front. line_is_event then lets a caller match such
 * a line with an event in memory.
 */
#include "bridge/journal_tail.h"

#include "threads/event.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace ryx {
namespace {

// Gives 0 for a missing key and for text that does not begin with a number, as from_chars then
// leaves v alone. encode omits ets and idx when they are 0, so their absence still compares equal
// in line_is_event.
std::int64_t number(const Fields& line, std::string_view key) {
  auto it = line.find(key);
  if (it == line.end()) return 0;
  std::int64_t v = 0;
  std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  return v;
}

std::string text(const Fields& line, std::string_view key) {
  auto it = line.find(key);
  return it == line.end() ? std::string() : it->second;
}

// Lines of one file after `seq`, oldest first; `reached` tells whether a line
// at or before `seq` (or the file's start) was seen.
std::vector<Fields> tail_after(const std::filesystem::path& path, std::int64_t seq, bool& reached) {
  std::vector<Fields> out;
  reached = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  in.seekg(0, std::ios::end);
  const std::int64_t size = in.tellg();
  std::string buffer;
  std::int64_t start = size;
  constexpr std::int64_t CHUNK = 65536;
  // Reads backwards in growing pieces until a line at or before seq shows.
  for (;;) {
    // A file of 100000 bytes is read from 34464 in the first round and from 0 in the second; the
    // whole buffer is parsed anew each round.
    const std::int64_t from = std::max<std::int64_t>(0, start - CHUNK);
    std::string piece(static_cast<std::size_t>(start - from), '\0');
    in.seekg(from);
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    buffer.insert(0, piece);
    start = from;
    std::size_t first = 0;
    if (start > 0) {
      const auto nl = buffer.find('\n');
      if (nl == std::string::npos) continue;
      first = nl + 1;  // the piece before it may be a part of a line
    }
    std::vector<Fields> lines;
    bool before = start == 0;
    for (std::size_t at = first; at < buffer.size();) {
      const auto end = buffer.find('\n', at);
      if (end == std::string::npos) break;
      Fields fields = decode(std::string_view(buffer).substr(at, end - at));
      at = end + 1;
      // A line without a number would otherwise read as 0 and clear the lines gathered so far.
      if (!fields.contains("seq")) continue;
      if (number(fields, "seq") <= seq) {
        before = true;
        lines.clear();
        continue;
      }
      lines.push_back(std::move(fields));
    }
    if (before) {
      reached = true;
      return lines;
    }
    if (start == 0) return lines;
  }
}

}  // namespace

std::vector<Fields> journal_lines_after(const std::filesystem::path& journal, const std::filesystem::path& previous,
                                        std::int64_t seq) {
  bool reached = false;
  std::vector<Fields> lines = tail_after(journal, seq, reached);
  bool prev_reached = false;
  // For lines after 100, a journal that starts at 101 is enough; one that starts at 105 may leave
  // 101 to 104 in the previous file.
  if (!reached || lines.empty() || number(lines.front(), "seq") > seq + 1) {
    std::vector<Fields> older = tail_after(previous, seq, prev_reached);
    if (!older.empty()) lines.insert(lines.begin(), older.begin(), older.end());
  }
  return lines;
}

bool line_is_event(const Fields& line, const Event& e) {
  return text(line, "kind") == e.kind && number(line, "ch") == e.ch && number(line, "mid") == e.mid &&
         text(line, "sig") == e.sig && number(line, "idx") == e.index && number(line, "ets") == e.ets;
}

}  // namespace ryx
