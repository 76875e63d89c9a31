#include "bridge/protocol.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#include "threads/event.h"
#include "util/decimal.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/utf.h"

namespace ryx {
namespace {

// Unicode White_Space, which includes the no-break spaces.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view text) {
  const std::u32string cps = utf8_to_u32(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_space(cps[begin])) ++begin;
  while (end > begin && is_space(cps[end - 1])) --end;
  return u32_to_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

// Strict UTF-16: an odd length or an unpaired surrogate fails.
std::optional<std::string> decode_utf16(std::string_view bytes) {
  bool little = true;
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) {
      bytes.remove_prefix(2);
    } else if (b0 == 0xFE && b1 == 0xFF) {
      little = false;
      bytes.remove_prefix(2);
    }
  }
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::u32string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return u32_to_utf8(out);
}

// Status files come from the expert as UTF-8 or UTF-16. UTF-16 of plain ASCII
// without a byte-order mark is valid UTF-8 too, with a NUL after every
// letter; no UTF-8 status text holds a NUL, so one sends the bytes on to the
// UTF-16 attempt.
std::string decode_kv_bytes(std::string_view bytes) {
  std::string_view utf8 = bytes;
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  if (valid_utf8(utf8) && utf8.find('\0') == std::string_view::npos) return std::string(utf8);
  if (auto text = decode_utf16(bytes)) return *text;
  return sanitize_utf8(utf8);
}

// True when one of the eight bytes of `word` is a backslash, TAB, LF or CR:
// any byte below 14 or equal to 0x5C flags it, the exact test follows.
bool may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const std::uint64_t backslash = word ^ (ONES * 0x5C);
  return (((word - ONES * 14) & ~word) | ((backslash - ONES) & ~backslash)) & HIGH;
}

bool needs_escape(char c) { return c == '\\' || c == '\t' || c == '\r' || c == '\n'; }

void append_escaped(std::string& out, std::string_view value) {
  std::size_t plain = 0;  // start of the run of plain characters not yet copied
  std::size_t i = 0;
  while (i < value.size()) {
    // Values rarely hold a character to escape: skip eight plain bytes at a time.
    if (i + 8 <= value.size()) {
      std::uint64_t word;
      std::memcpy(&word, value.data() + i, 8);
      if (!may_need_escape(word)) {
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(i + 8, value.size());
    for (; i < stop; ++i) {
      const char c = value[i];
      if (!needs_escape(c)) continue;
      out.append(value.data() + plain, i - plain);
      out += '\\';
      out += c == '\t' ? 't' : c == '\r' ? 'r' : c == '\n' ? 'n' : '\\';
      plain = i + 1;
    }
  }
  out.append(value.data() + plain, value.size() - plain);
}

// `field` is the TAB, the key and "=" in front of the value.
void add_field(std::string& line, std::string_view field, std::string_view value) {
  line += field;
  append_escaped(line, value);
}

// Digits and a sign never need escaping.
void add_field(std::string& line, std::string_view field, std::int64_t value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  line += field;
  line.append(buf, end);
}

}  // namespace

std::string esc(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_escaped(out, value);
  return out;
}

std::string esc(std::int64_t value) { return std::to_string(value); }

std::string unesc(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: out += next;  // also the backslash itself
    }
  }
  return out;
}

namespace {

// _num's text appended to `out`.
void append_num(std::string& out, double value) { append_fixed(out, value, 8); }

void add_num(std::string& line, std::string_view field, double value) {
  line += field;
  append_num(line, value);  // never holds a character that needs escaping
}

// The field of at most `limit` code points of `text`, as first_code_points
// cuts it. A valid text no longer in bytes than the limit is kept whole, so
// it is escaped straight from the event without a copy.
void add_text(std::string& line, std::string_view field, std::string_view text, std::size_t limit) {
  if (text.size() <= limit && valid_utf8(text)) {
    add_field(line, field, text);
  } else {
    add_field(line, field, first_code_points(text, limit));
  }
}

}  // namespace

std::string _num(double value) {
  std::string text;
  append_num(text, value);
  return text;
}

std::string encode(const Event& event, std::int64_t seq, std::optional<std::int64_t> rts) {
  std::string line;
  line.reserve(256 + event.summary.size() + event.note.size() + event.text.size());
  add_field(line, "v=", std::int64_t{PROTOCOL});
  add_field(line, "\tseq=", seq);
  add_field(line, "\tkind=", event.kind);
  add_field(line, "\tts=", event.ts);
  add_field(line, "\trts=", rts.value_or(static_cast<std::int64_t>(std::time(nullptr))));
  if (event.ets != 0) add_field(line, "\tets=", event.ets);
  add_field(line, "\tch=", event.ch);
  add_field(line, "\tchn=", event.chn);
  add_field(line, "\tmid=", event.mid);
  if (event.reply != 0) add_field(line, "\trep=", event.reply);
  if (!event.sig.empty()) add_field(line, "\tsig=", event.sig);
  if (!event.sym.empty()) {
    add_field(line, "\tsym=", event.sym);
    add_field(line, "\tside=", event.side);
    add_field(line, "\tord=", event.order.empty() ? std::string_view("AUTO") : std::string_view(event.order));
    if (!event.entry.empty()) add_num(line, "\te1=", event.entry[0]);
    if (event.entry.size() >= 2) add_num(line, "\te2=", event.entry[1]);
    if (event.sl != 0.0) {
      add_num(line, "\tsl=", event.sl);
      add_field(line, "\tslu=", event.sl_unit);
    }
    if (!event.tps.empty()) {
      line += "\ttp=";
      for (std::size_t i = 0; i < event.tps.size(); ++i) {
        if (i != 0) line += ',';
        append_num(line, event.tps[i]);
      }
      add_field(line, "\ttpu=", event.tp_unit);
    }
    if (event.lot != 0.0) add_num(line, "\tlot=", event.lot);
    if (event.risk != 0.0) add_num(line, "\trisk=", event.risk);
  }
  if (event.value != 0.0) add_num(line, "\tval=", event.value);
  if (event.index != 0) add_field(line, "\tidx=", std::int64_t{event.index});
  if (!event.summary.empty()) add_text(line, "\tsum=", event.summary, 240);
  if (!event.note.empty()) add_text(line, "\tnote=", event.note, 240);
  if (!event.text.empty()) add_text(line, "\ttxt=", event.text, 1200);
  line += '\n';
  return line;
}

Fields decode(std::string_view line) {
  while (line.ends_with('\n')) line.remove_suffix(1);
  Fields fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t tab = std::min(line.find('\t', start), line.size());
    const std::string_view part = line.substr(start, tab - start);
    if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
      fields.insert_or_assign(std::string(part.substr(0, eq)), unesc(part.substr(eq + 1)));
    }
    start = tab + 1;
  }
  return fields;
}

void write_kv(const std::filesystem::path& path, const KeyValues& entries) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::string content;
  for (const auto& [key, value] : entries) {
    content += key;
    content += '=';
    content += esc(value);
    content += line_end();
  }
  write_file_atomic(path, content, tmp_appending(path));
}

Fields read_kv(const std::filesystem::path& path) {
  Fields fields;
  const std::optional<std::string> bytes = read_file(path);
  if (!bytes) return fields;
  const std::string text = decode_kv_bytes(*bytes);
  for (const std::string_view line : split_lines(text)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    fields.insert_or_assign(trim(line.substr(0, eq)), unesc(trim(line.substr(eq + 1))));
  }
  return fields;
}

std::vector<Fields> read_lines(const std::filesystem::path& path, std::size_t max_lines) {
  std::vector<Fields> records;
  const std::optional<std::string> bytes = read_tail(path, READ_LINES_BYTES);
  if (!bytes) return records;
  const std::string text = sanitize_utf8(*bytes);
  std::vector<std::string_view> lines;
  for (const std::string_view line : split_lines(text)) {
    if (line.find('=') != std::string_view::npos) lines.push_back(line);
  }
  const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
  records.reserve(lines.size() - first);
  for (std::size_t i = first; i < lines.size(); ++i) records.push_back(decode(lines[i]));
  return records;
}

}  // namespace ryx
