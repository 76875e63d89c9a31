/*
 * Wraps std::getenv in optionals that own a copy of the text, so later changes to the environment
 * cannot alter a returned value.
 */
#include "util/env.h"

#include <cstdlib>

namespace ryx {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_var_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace ryx
