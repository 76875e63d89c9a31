#pragma once
// A short list with room for N values in the object itself. Lists made for
// every message (the threads it acts on, an event's price levels) and those
// of every stored trade nearly always hold a few values: up to N need no
// heap memory. Past N, all the values move to a vector, so the list always
// reads as one array. Converts to and from a vector and compares with one,
// as the list of its values.

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace ryx {

template <class T, std::size_t N>
class InlineList {
 public:
  using value_type = T;
  using iterator = const T*;
  using const_iterator = const T*;

  InlineList() = default;
  InlineList(std::initializer_list<T> values) { assign(values.begin(), values.size()); }
  InlineList(const std::vector<T>& values) { assign(values.data(), values.size()); }  // NOLINT: as the list
  InlineList& operator=(const std::vector<T>& values) {
    assign(values.data(), values.size());
    return *this;
  }
  InlineList& operator=(std::initializer_list<T> values) {
    assign(values.begin(), values.size());
    return *this;
  }

  void assign(const T* values, std::size_t n) {
    if (n <= N) {
      std::copy(values, values + n, local_.begin());
      more_.clear();
    } else {
      more_.assign(values, values + n);
    }
    size_ = n;
  }

  void push_back(const T& value) {
    if (size_ < N) {
      local_[size_++] = value;
      return;
    }
    if (size_ == N) more_.assign(local_.begin(), local_.end());
    more_.push_back(value);
    ++size_;
  }

  // Drops the values `drop` holds true for, keeping the others in order.
  template <class Pred>
  void erase_if(Pred drop) {
    T* all = size_ > N ? more_.data() : local_.data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!drop(all[i])) all[kept++] = all[i];
    }
    if (size_ > N) {
      more_.resize(kept);
      if (kept <= N) {
        std::copy(more_.begin(), more_.end(), local_.begin());
        more_.clear();
      }
    }
    size_ = kept;
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const T* data() const { return size_ > N ? more_.data() : local_.data(); }
  [[nodiscard]] const T* begin() const { return data(); }
  [[nodiscard]] const T* end() const { return data() + size_; }
  [[nodiscard]] const T& front() const { return *data(); }
  [[nodiscard]] const T& operator[](std::size_t i) const { return data()[i]; }

  [[nodiscard]] std::vector<T> values() const { return {begin(), end()}; }
  operator std::vector<T>() const { return values(); }  // NOLINT: as the list

  friend bool operator==(const InlineList& a, const InlineList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const InlineList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<T, N> local_{};
  std::vector<T> more_;  // all the values once there are more than N
  std::size_t size_ = 0;
};

}  // namespace ryx
