#pragma once
// Patterns built from a template cost far more than reading one message with
// them, and a channel sends many messages with the same template. So what is
// built from a template is kept per thread for the last few templates seen,
// found again by comparing the template itself.
//
// A reading asks for several things built from its template. A TemplatePin
// held for the reading finds the template's entry once; while it lives, the
// same template object leads straight to that entry, without comparing the
// template again for each thing.

#include "recognise/template.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace ryx {

namespace detail {

struct TemplateEntry {
  Template tpl;
  std::vector<std::shared_ptr<const void>> built;  // by slot_of<T>()
  int pins = 0;                                     // an entry in use is never dropped
};

struct TemplateCache {
  std::vector<std::unique_ptr<TemplateEntry>> entries;  // oldest first
  const Template* pinned = nullptr;                     // the template object of the innermost pin
  TemplateEntry* pinned_entry = nullptr;
};

inline TemplateCache& template_cache() {
  thread_local TemplateCache cache;
  return cache;
}

// Each type built from templates has a slot of its own in every entry.
inline std::size_t next_slot() {
  static std::atomic<std::size_t> next{0};
  return next++;
}
template <class T>
std::size_t slot_of() {
  static const std::size_t slot = next_slot();
  return slot;
}

inline TemplateEntry& entry_for(const Template& tpl) {
  TemplateCache& cache = template_cache();
  if (&tpl == cache.pinned) return *cache.pinned_entry;
  for (const auto& entry : cache.entries) {
    if (entry->tpl == tpl) return *entry;
  }
  constexpr std::size_t KEPT = 16;
  if (cache.entries.size() >= KEPT) {
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if ((*it)->pins == 0) {
        cache.entries.erase(it);
        break;
      }
    }
  }
  cache.entries.push_back(std::make_unique<TemplateEntry>(TemplateEntry{tpl, {}, 0}));
  return *cache.entries.back();
}

// Keeps an entry from being dropped while it is in use.
class EntryUse {
 public:
  explicit EntryUse(TemplateEntry& entry) : entry_(entry) { ++entry_.pins; }
  ~EntryUse() { --entry_.pins; }
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;

 private:
  TemplateEntry& entry_;
};

}  // namespace detail

// For the pin's lifetime `tpl` is found without being compared; it must not
// change meanwhile.
class TemplatePin {
 public:
  explicit TemplatePin(const Template& tpl)
      : cache_(detail::template_cache()),
        outer_(cache_.pinned),
        outer_entry_(cache_.pinned_entry),
        entry_(detail::entry_for(tpl)),
        use_(entry_) {
    cache_.pinned = &tpl;
    cache_.pinned_entry = &entry_;
  }
  ~TemplatePin() {
    cache_.pinned = outer_;
    cache_.pinned_entry = outer_entry_;
  }
  TemplatePin(const TemplatePin&) = delete;
  TemplatePin& operator=(const TemplatePin&) = delete;

 private:
  detail::TemplateCache& cache_;
  const Template* outer_;
  detail::TemplateEntry* outer_entry_;
  detail::TemplateEntry& entry_;
  detail::EntryUse use_;
};

template <class T, class Build>
[[nodiscard]] std::shared_ptr<const T> per_template(const Template& tpl, Build build) {
  detail::TemplateEntry& entry = detail::entry_for(tpl);
  const std::size_t slot = detail::slot_of<T>();
  if (slot < entry.built.size() && entry.built[slot]) return std::static_pointer_cast<const T>(entry.built[slot]);
  const detail::EntryUse use(entry);
  auto built = std::make_shared<const T>(build(tpl));
  if (entry.built.size() <= slot) entry.built.resize(slot + 1);
  entry.built[slot] = built;
  return built;
}

}  // namespace ryx
