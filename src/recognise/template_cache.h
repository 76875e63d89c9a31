#pragma once
// Patterns built from a template cost far more than reading one message with
// them, and a channel sends many messages with the same template. So what is
// built from a template is kept per thread for the last few templates seen,
// found again by comparing the template itself.

#include "recognise/template.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ryx {

template <class T, class Build>
[[nodiscard]] std::shared_ptr<const T> per_template(const Template& tpl, Build build) {
  constexpr std::size_t KEPT = 16;
  thread_local std::vector<std::pair<Template, std::shared_ptr<const T>>> cache;
  for (const auto& [seen, built] : cache) {
    if (seen == tpl) return built;
  }
  if (cache.size() >= KEPT) cache.erase(cache.begin());
  auto built = std::make_shared<const T>(build(tpl));
  cache.emplace_back(tpl, built);
  return built;
}

}  // namespace ryx
