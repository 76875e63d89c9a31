#include "bridge/protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// False when none of the eight bytes of `word` is a backslash, TAB, LF or
// CR. Any byte below 14 or equal to 0x5C makes it true; the exact test of
// each byte follows.
bool may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const std::uint64_t backslash = word ^ (ONES * 0x5C);
  return (((word - ONES * 14) & ~word) | ((backslash - ONES) & ~backslash)) & HIGH;
}

bool needs_escape(char c) { return c == '\\' || c == '\t' || c == '\r' || c == '\n'; }

// Writes the escaped value at `out`, which has room for twice its length;
// returns the end of what was written.
char* write_escaped(char* out, std::string_view value) {
  // Most values hold nothing to escape: they are copied eight bytes at a
  // time as they are checked, the last word overlapping the one before it,
  // and a short value in two overlapping pieces, with no call to copy them.
  // Only a value that may need escaping is written again below.
  const char* const in = value.data();
  const std::size_t n = value.size();
  if (n >= 8) {
    bool plain = true;
    std::size_t i = 0;
    for (; i + 8 <= n && plain; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      plain = !may_need_escape(word);
      std::memcpy(out + i, &word, 8);
    }
    if (plain && i < n) {
      std::uint64_t word;
      std::memcpy(&word, in + n - 8, 8);
      plain = !may_need_escape(word);
      std::memcpy(out + n - 8, &word, 8);
    }
    if (plain) return out + n;
  } else if (n > 0) {
    // Fewer than eight bytes: copied as two pieces of a fixed size that
    // overlap (or one byte), into a word padded with spaces as well.
    std::uint64_t word = 0x2020202020202020ULL;
    char* const w = reinterpret_cast<char*>(&word);
    auto pieces = [n](char* to, const char* from) {
      if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
      } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
      } else {
        *to = *from;
      }
    };
    pieces(w, in);
    if (!may_need_escape(word)) {
      pieces(out, in);
      return out + n;
    }
  } else {
    return out;
  }
  std::size_t plain = 0;  // start of the run of plain characters not yet copied
  std::size_t i = 0;
  while (i < n) {
    // Values rarely hold a character to escape: skip eight plain bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      if (!may_need_escape(word)) {
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(i + 8, n);
    for (; i < stop; ++i) {
      const char c = in[i];
      if (!needs_escape(c)) continue;
      std::memcpy(out, in + plain, i - plain);
      out += i - plain;
      *out++ = '\\';
      *out++ = c == '\t' ? 't' : c == '\r' ? 'r' : c == '\n' ? 'n' : '\\';
      plain = i + 1;
    }
  }
  std::memcpy(out, in + plain, n - plain);
  return out + (n - plain);
}

}  // namespace

std::string esc(std::string_view value) {
  std::string out(2 * value.size(), '\0');
  out.resize(static_cast<std::size_t>(write_escaped(out.data(), value) - out.data()));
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

std::string _num(double value) {
  std::string text;
  append_fixed(text, value, 8);
  return text;
}

namespace {

// The decimal digits of `value` with a "-" when negative, as to_chars writes
// them; at most 20 characters. Two digits a step from the end into a
// buffer of its own, so the length need not be counted first.
char* write_integer(char* out, std::int64_t value) {
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char buf[20];
  char* const end = buf + sizeof buf;
  char* at = end;
  // Negated as unsigned: the lowest value has no positive counterpart.
  std::uint64_t n = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  while (n >= 100) {
    at -= 2;
    std::memcpy(at, PAIRS + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    at -= 2;
    std::memcpy(at, PAIRS + 2 * n, 2);
  } else {
    *--at = static_cast<char>('0' + n);
  }
  if (value < 0) *--at = '-';
  const auto size = static_cast<std::size_t>(end - at);
  std::memcpy(out, at, size);
  return out + size;
}

// One record written into a buffer sized up front for its longest form, so
// no piece checks for room or makes the line grow. Each field is the TAB,
// its key and "=" (`field`), then the value.
class LineWriter {
 public:
  explicit LineWriter(char* room) : at_(room) {}
  void raw(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void field(std::string_view field, std::string_view value) {
    raw(field);
    at_ = write_escaped(at_, value);
  }
  // Digits and a sign never need escaping.
  void field(std::string_view field, std::int64_t value) {
    raw(field);
    at_ = write_integer(at_, value);
  }
  void number(double value) { at_ = write_fixed(at_, value, 8); }
  void field(std::string_view field, double value) {
    raw(field);
    number(value);
  }
  [[nodiscard]] char* end() const { return at_; }

 private:
  char* at_;
};

// Room on the stack for a line of this bound or shorter: nearly every line.
// The line is copied from there into a string of its own length, so the
// room is neither cleared first nor kept in the string.
constexpr std::size_t STACK_LINE = 4096;

// Room for a number's text: prices and amounts are short, only huge values
// and those that are not numbers take more.
std::size_t number_room(double value) { return std::fabs(value) < 1e17 ? 32 : FIXED_MAX; }

// At most `limit` code points of `text`, as first_code_points cuts them. A
// valid text no longer in bytes than the limit is kept whole, so it is
// escaped straight from the event without a copy; otherwise the cut goes to
// `cut`.
std::string_view kept_text(std::string_view text, std::size_t limit, std::string& cut) {
  if (text.size() <= limit && valid_utf8(text)) return text;
  cut = first_code_points(text, limit);
  return cut;
}

}  // namespace

std::string encode(const Event& event, std::int64_t seq, std::optional<std::int64_t> rts) {
  std::string cut_summary, cut_note, cut_text;
  const std::string_view summary = kept_text(event.summary, 240, cut_summary);
  const std::string_view note = kept_text(event.note, 240, cut_note);
  const std::string_view text = kept_text(event.text, 1200, cut_text);
  const std::string_view order = event.order.empty() ? std::string_view("AUTO") : std::string_view(event.order);

  // Keys, TABs and the LF; nine whole numbers; the levels; every text
  // escaped at twice its length.
  std::size_t bound = 160 + 9 * 20 + event.tps.size();
  for (const double v : event.entry) bound += number_room(v);
  for (const double v : event.tps) bound += number_room(v);
  for (const double v : {event.sl, event.lot, event.risk, event.value}) bound += number_room(v);
  for (const std::string_view s : {std::string_view(event.kind), std::string_view(event.chn),
                                   std::string_view(event.sig), std::string_view(event.sym),
                                   std::string_view(event.side), order, std::string_view(event.sl_unit),
                                   std::string_view(event.tp_unit), summary, note, text}) {
    bound += 2 * s.size();
  }

  char local[STACK_LINE];
  std::string room;
  char* const start = bound <= sizeof local ? local : (room.resize(bound), room.data());
  LineWriter out(start);
  out.field("v=", std::int64_t{PROTOCOL});
  out.field("\tseq=", seq);
  out.field("\tkind=", event.kind);
  out.field("\tts=", event.ts);
  out.field("\trts=", rts.value_or(static_cast<std::int64_t>(std::time(nullptr))));
  if (event.ets != 0) out.field("\tets=", event.ets);
  out.field("\tch=", event.ch);
  out.field("\tchn=", event.chn);
  out.field("\tmid=", event.mid);
  if (event.reply != 0) out.field("\trep=", event.reply);
  if (!event.sig.empty()) out.field("\tsig=", event.sig);
  if (!event.sym.empty()) {
    out.field("\tsym=", event.sym);
    out.field("\tside=", event.side);
    out.field("\tord=", order);
    if (!event.entry.empty()) out.field("\te1=", event.entry[0]);
    if (event.entry.size() >= 2) out.field("\te2=", event.entry[1]);
    if (event.sl != 0.0) {
      out.field("\tsl=", event.sl);
      out.field("\tslu=", event.sl_unit);
    }
    if (!event.tps.empty()) {
      out.raw("\ttp=");
      for (std::size_t i = 0; i < event.tps.size(); ++i) {
        if (i != 0) out.raw(",");
        out.number(event.tps[i]);
      }
      out.field("\ttpu=", event.tp_unit);
    }
    if (event.lot != 0.0) out.field("\tlot=", event.lot);
    if (event.risk != 0.0) out.field("\trisk=", event.risk);
  }
  if (event.value != 0.0) out.field("\tval=", event.value);
  if (event.index != 0) out.field("\tidx=", std::int64_t{event.index});
  if (!event.summary.empty()) out.field("\tsum=", summary);
  if (!event.note.empty()) out.field("\tnote=", note);
  if (!event.text.empty()) out.field("\ttxt=", text);
  out.raw("\n");
  const auto size = static_cast<std::size_t>(out.end() - start);
  if (start == local) return std::string(local, size);
  room.resize(size);
  return room;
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
