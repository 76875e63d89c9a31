#include "threads/compact.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <ostream>
#include <unordered_set>

namespace ryx {
namespace {

// The process's texts of Atoms. The vocabulary is small and lives as long as
// the program, so nothing is ever removed; the state log's compaction reads
// states on a thread of its own, hence the lock.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Looked up before inserting: emplace would make (and free) a node for every
// text already held, which is nearly every call.
const std::string* intern(std::string_view text) {
  static std::mutex lock;
  static auto* texts = new std::unordered_set<std::string, TextHash, std::equal_to<>>();
  const std::lock_guard hold(lock);
  if (auto it = texts->find(text); it != texts->end()) return &*it;
  return &*texts->emplace(text).first;
}

std::uint32_t read_u32(const char* at) {
  std::uint32_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void write_u32(char* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); }

constexpr std::size_t HEAD = 8;

// Reads `digits` into `out` when they are a whole number as to_chars writes
// one that fits in 64 bits: an optional minus sign, then "0" alone or
// digits without a leading zero ("-0" is not). One pass, as keys are read
// on every message that acts on a thread.
bool read_integer(std::string_view digits, std::int64_t& out) {
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  // 19 digits hold every 64-bit value and fit an unsigned 64-bit sum.
  if (digits.empty() || digits.size() > 19 || (digits.front() == '0' && (digits.size() != 1 || negative))) {
    return false;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr auto HIGHEST = static_cast<std::uint64_t>(INT64_MAX);
  if (value > (negative ? HIGHEST + 1 : HIGHEST)) return false;
  out = static_cast<std::int64_t>(negative ? 0 - value : value);
  return true;
}

}  // namespace

std::string_view key_text(KeyBuffer& buf, std::int64_t ch, std::int64_t mid) {
  char* const end_of_buf = buf.data + sizeof buf.data;
  // The channel id is written short of the buffer's end, so that the colon
  // has its place whatever to_chars reports.
  char* end = std::to_chars(buf.data, end_of_buf - 1, ch).ptr;
  *end++ = ':';
  end = std::to_chars(end, end_of_buf, mid).ptr;
  return {buf.data, static_cast<std::size_t>(end - buf.data)};
}

// ---- Atom ----

Atom::Atom() {
  static const std::string* const EMPTY = intern("");
  text_ = EMPTY;
}

Atom::Atom(std::string_view text) : text_(intern(text)) {}

std::ostream& operator<<(std::ostream& out, const Atom& a) { return out << *a.text_; }

// ---- ThreadKey ----

ThreadKey::ThreadKey(std::string_view text) {
  // Only the exact form thread_key() writes is held as numbers, so that the
  // text reads back unchanged: no plus sign, no leading zeros, no "-0".
  const auto colon = text.find(':');
  std::int64_t ch = 0, mid = 0;
  if (colon != std::string_view::npos && read_integer(text.substr(0, colon), ch) &&
      read_integer(text.substr(colon + 1), mid) && ch != TEXT) {
    ch_ = ch;
    mid_ = mid;
    return;
  }
  if (!text.empty()) mid_ = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(new std::string(text)));
}

ThreadKey::ThreadKey(std::int64_t ch, std::int64_t mid) : ch_(ch), mid_(mid) {
  if (ch == TEXT) {
    mid_ = 0;
    *this = ThreadKey(std::to_string(ch) + ":" + std::to_string(mid));
  }
}

ThreadKey::ThreadKey(const ThreadKey& other) : ch_(other.ch_), mid_(other.mid_) {
  if (ch_ == TEXT && mid_ != 0) mid_ = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(new std::string(*other._text())));
}

ThreadKey::ThreadKey(ThreadKey&& other) noexcept : ch_(other.ch_), mid_(other.mid_) {
  if (ch_ == TEXT) other.mid_ = 0;
}

ThreadKey& ThreadKey::operator=(ThreadKey other) noexcept {
  std::swap(ch_, other.ch_);
  std::swap(mid_, other.mid_);
  return *this;
}

ThreadKey::~ThreadKey() {
  if (ch_ == TEXT) delete _text();
}

std::string ThreadKey::str() const {
  KeyBuffer buf;
  return std::string(text(buf));
}

std::string_view ThreadKey::text(KeyBuffer& buf) const {
  if (ch_ == TEXT) return mid_ != 0 ? std::string_view(*_text()) : std::string_view();
  return key_text(buf, ch_, mid_);
}

std::size_t ThreadKey::_text_hash() const noexcept {
  return mid_ != 0 ? std::hash<std::string_view>()(*_text()) : 0;
}

bool operator==(const ThreadKey& a, const ThreadKey& b) {
  if (a.ch_ != b.ch_) return false;
  if (a.ch_ != ThreadKey::TEXT) return a.mid_ == b.mid_;
  if (a.mid_ == 0 || b.mid_ == 0) return a.mid_ == b.mid_;
  return *a._text() == *b._text();
}

std::ostream& operator<<(std::ostream& out, const ThreadKey& k) { return out << k.str(); }

// ---- HashText ----

HashText::HashText(std::string_view text) {
  if (text.size() <= LOCAL) {
    if (!text.empty()) std::memcpy(local_, text.data(), text.size());
    size_ = static_cast<std::uint8_t>(text.size());
  } else {
    long_ = new std::string(text);
    size_ = LONG;
  }
}

HashText::HashText(HashText&& other) noexcept : size_(other.size_) {
  std::memcpy(local_, other.local_, LOCAL);  // the digits, or the pointer to the text
  other.size_ = 0;
}

HashText& HashText::operator=(HashText other) noexcept {
  std::swap(local_, other.local_);
  std::swap(size_, other.size_);
  return *this;
}

HashText::~HashText() {
  if (size_ == LONG) delete long_;
}

std::ostream& operator<<(std::ostream& out, const HashText& h) { return out << h.view(); }

// ---- TextList ----

std::string TextList::iterator::operator*() const { return std::string(view()); }

std::string_view TextList::iterator::view() const { return {at_ + 4, read_u32(at_)}; }

TextList::iterator& TextList::iterator::operator++() {
  at_ += 4 + read_u32(at_);
  return *this;
}

TextList::TextList(std::initializer_list<std::string> texts) {
  for (const auto& t : texts) push_back(t);
}

TextList::TextList(const std::vector<std::string>& texts) {
  for (const auto& t : texts) push_back(t);
}

TextList::TextList(const TextList& other) { *this = other; }

TextList& TextList::operator=(const TextList& other) {
  if (this == &other) return *this;
  if (!other.data_) {
    data_.reset();
    return *this;
  }
  const std::uint32_t used = read_u32(other.data_.get());
  auto copy = std::make_unique_for_overwrite<char[]>(used);
  std::memcpy(copy.get(), other.data_.get(), used);
  data_ = std::move(copy);
  return *this;
}

std::size_t TextList::size() const { return data_ ? read_u32(data_.get() + 4) : 0; }

bool TextList::contains(std::string_view text) const {
  for (auto it = begin(); it != end(); ++it) {
    const char* at = it.at_;
    if (std::string_view(at + 4, read_u32(at)) == text) return true;
  }
  return false;
}

void TextList::push_back(std::string_view text) {
  const std::uint32_t used = data_ ? read_u32(data_.get()) : HEAD;
  const std::uint32_t count = data_ ? read_u32(data_.get() + 4) : 0;
  const auto grown = static_cast<std::uint32_t>(used + 4 + text.size());
  auto next = std::make_unique_for_overwrite<char[]>(grown);
  if (data_) std::memcpy(next.get(), data_.get(), used);
  write_u32(next.get(), grown);
  write_u32(next.get() + 4, count + 1);
  write_u32(next.get() + used, static_cast<std::uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(next.get() + used + 4, text.data(), text.size());
  data_ = std::move(next);
}

void TextList::append(std::span<const std::string> texts) {
  if (texts.empty()) return;
  const std::uint32_t used = data_ ? read_u32(data_.get()) : HEAD;
  const std::uint32_t count = data_ ? read_u32(data_.get() + 4) : 0;
  std::size_t grown = used;
  for (const std::string& t : texts) grown += 4 + t.size();
  auto next = std::make_unique_for_overwrite<char[]>(grown);
  if (data_) std::memcpy(next.get(), data_.get(), used);
  write_u32(next.get(), static_cast<std::uint32_t>(grown));
  write_u32(next.get() + 4, count + static_cast<std::uint32_t>(texts.size()));
  char* at = next.get() + used;
  for (const std::string& t : texts) {
    write_u32(at, static_cast<std::uint32_t>(t.size()));
    if (!t.empty()) std::memcpy(at + 4, t.data(), t.size());
    at += 4 + t.size();
  }
  data_ = std::move(next);
}

TextList::iterator TextList::begin() const { return iterator(data_ ? data_.get() + HEAD : nullptr); }

TextList::iterator TextList::end() const { return iterator(data_ ? data_.get() + read_u32(data_.get()) : nullptr); }

std::vector<std::string> TextList::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (auto it = begin(); it != end(); ++it) out.push_back(*it);
  return out;
}

bool operator==(const TextList& a, const TextList& b) {
  if (!a.data_ || !b.data_) return !a.data_ && !b.data_;
  const std::uint32_t used = read_u32(a.data_.get());
  return used == read_u32(b.data_.get()) && std::memcmp(a.data_.get(), b.data_.get(), used) == 0;
}

std::ostream& operator<<(std::ostream& out, const TextList& list) {
  out << '[';
  bool first = true;
  for (const auto& t : list) {
    out << (first ? "" : ", ") << '"' << t << '"';
    first = false;
  }
  return out << ']';
}

}  // namespace ryx
