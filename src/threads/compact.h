#pragma once
// Field types that keep the engine's records small: the state holds some
// 200,000 message records and 25,000 threads at its retention limits.
//
// Atom: a text from a small vocabulary (kinds, symbols, sides, order types,
// units, statuses), stored once per process and shared by every record.
// ThreadKey: a thread key "<channel id>:<message id>" held as its two numbers.
// HashText: a content hash's 16 hex digits, held in the record itself.
// TextList: a short list of texts (thread keys, action signatures) in one
// allocation, none when empty.
//
// All four read and compare like the texts they stand for.
//
// Levels: a thread's or an event's price levels (entry prices or targets),
// held inline, so that copying a thread's levels into an event needs no heap
// memory.

#include "util/inline_list.h"

#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ryx {

class Atom {
 public:
  Atom();
  Atom(std::string_view text);  // NOLINT: implicit, as the text it stands for
  Atom(const char* text) : Atom(std::string_view(text)) {}
  Atom(const std::string& text) : Atom(std::string_view(text)) {}

  operator const std::string&() const { return *text_; }  // NOLINT
  [[nodiscard]] const std::string& str() const { return *text_; }
  [[nodiscard]] bool empty() const { return text_->empty(); }

  friend bool operator==(const Atom& a, const Atom& b) { return a.text_ == b.text_; }
  template <class T>
    requires(!std::same_as<T, Atom> && std::convertible_to<const T&, std::string_view>)
  friend bool operator==(const Atom& a, const T& b) {
    return std::string_view(*a.text_) == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const Atom& a);

 private:
  const std::string* text_;  // interned, never freed
};

// Room for a thread key's text: two 20-character numbers and the colon.
struct KeyBuffer {
  char data[48];
};

// "<ch>:<mid>" written into `buf`: a key's text without a string of its own.
[[nodiscard]] std::string_view key_text(KeyBuffer& buf, std::int64_t ch, std::int64_t mid);

class ThreadKey {
 public:
  ThreadKey() = default;
  ThreadKey(std::int64_t ch, std::int64_t mid);
  ThreadKey(std::string_view text);  // NOLINT: implicit, as the text it stands for
  ThreadKey(const char* text) : ThreadKey(std::string_view(text)) {}
  ThreadKey(const std::string& text) : ThreadKey(std::string_view(text)) {}
  ThreadKey(const ThreadKey& other);
  ThreadKey(ThreadKey&& other) noexcept;
  ThreadKey& operator=(ThreadKey other) noexcept;
  ~ThreadKey();

  [[nodiscard]] std::string str() const;
  // The text of str(), written into `buf` or held by the key.
  [[nodiscard]] std::string_view text(KeyBuffer& buf) const;
  operator std::string() const { return str(); }  // NOLINT
  [[nodiscard]] bool empty() const { return ch_ == TEXT && mid_ == 0; }

  friend bool operator==(const ThreadKey& a, const ThreadKey& b);
  [[nodiscard]] std::int64_t ch() const { return ch_; }
  // The message id of a key of the usual form; 0 for any other key.
  [[nodiscard]] std::int64_t mid() const { return ch_ == TEXT ? 0 : mid_; }
  // For hash maps: the two numbers mixed, which keeps the keys of a
  // channel's consecutive messages in distinct buckets; a key held as text
  // hashes its text.
  [[nodiscard]] std::size_t hash() const noexcept {
    if (ch_ == TEXT) return _text_hash();
    return static_cast<std::size_t>(mid_) ^ (static_cast<std::size_t>(ch_) * 0x9e3779b97f4a7c15u);
  }
  template <class T>
    requires(!std::same_as<T, ThreadKey> && std::convertible_to<const T&, std::string_view>)
  friend bool operator==(const ThreadKey& a, const T& b) {
    return a == ThreadKey(std::string_view(b));
  }
  friend std::ostream& operator<<(std::ostream& out, const ThreadKey& k);

 private:
  // A channel id no channel has: the key is not of the form above (only a
  // state written by hand holds one) and text_ holds it, or nothing when
  // the key is empty.
  static constexpr std::int64_t TEXT = INT64_MIN;
  [[nodiscard]] std::string* _text() const {
    return reinterpret_cast<std::string*>(static_cast<std::intptr_t>(mid_));
  }
  [[nodiscard]] std::size_t _text_hash() const noexcept;
  std::int64_t ch_ = TEXT;
  std::int64_t mid_ = 0;  // with ch_ == TEXT: the address of the text, 0 for none
};

// Texts of up to 16 bytes (a content hash's digits, or none) lie in the
// object; a longer one, which only a state written by hand holds, on the heap.
class HashText {
 public:
  HashText() = default;
  HashText(std::string_view text);  // NOLINT: implicit, as the text it stands for
  HashText(const char* text) : HashText(std::string_view(text)) {}
  HashText(const std::string& text) : HashText(std::string_view(text)) {}
  HashText(const HashText& other) : HashText(other.view()) {}
  HashText(HashText&& other) noexcept;
  HashText& operator=(HashText other) noexcept;
  ~HashText();

  [[nodiscard]] std::string_view view() const {
    return size_ == LONG ? std::string_view(*long_) : std::string_view(local_, size_);
  }
  operator std::string_view() const { return view(); }  // NOLINT
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  friend bool operator==(const HashText& a, const HashText& b) { return a.view() == b.view(); }
  template <class T>
    requires(!std::same_as<T, HashText> && std::convertible_to<const T&, std::string_view>)
  friend bool operator==(const HashText& a, const T& b) {
    return a.view() == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const HashText& h);

 private:
  static constexpr std::size_t LOCAL = 16;
  static constexpr std::uint8_t LONG = 0xff;  // size_ of a text held in long_
  union {
    char local_[LOCAL] = {};
    std::string* long_;
  };
  std::uint8_t size_ = 0;
};

class TextList {
 public:
  class iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    std::string operator*() const;
    // The text in place, valid while the list is unchanged.
    [[nodiscard]] std::string_view view() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    friend class TextList;
    explicit iterator(const char* at) : at_(at) {}
    const char* at_ = nullptr;
  };

  TextList() = default;
  TextList(std::initializer_list<std::string> texts);
  TextList(const std::vector<std::string>& texts);  // NOLINT: implicit, as the list it stands for
  TextList(const TextList& other);
  TextList(TextList&&) noexcept = default;
  TextList& operator=(const TextList& other);
  TextList& operator=(TextList&&) noexcept = default;
  ~TextList() = default;

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return !data_; }
  [[nodiscard]] bool contains(std::string_view text) const;
  void push_back(std::string_view text);
  // Appends all of `texts` with one allocation.
  void append(std::span<const std::string> texts);
  void clear() { data_.reset(); }
  [[nodiscard]] iterator begin() const;
  [[nodiscard]] iterator end() const;
  [[nodiscard]] std::vector<std::string> texts() const;

  friend bool operator==(const TextList& a, const TextList& b);
  friend bool operator==(const TextList& a, const std::vector<std::string>& b) { return a.texts() == b; }
  friend std::ostream& operator<<(std::ostream& out, const TextList& list);

 private:
  // [bytes used: 4][count: 4] then per text [length: 4][bytes].
  std::unique_ptr<char[]> data_;
};

using Levels = InlineList<double, 6>;

}  // namespace ryx
