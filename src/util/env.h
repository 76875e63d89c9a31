#pragma once

#include <optional>
#include <string>

namespace ryx {

// An environment variable counts as set only when it is not empty.
[[nodiscard]] std::optional<std::string> env_var(const char* name);
// The raw value, also when empty; nothing only when the variable is unset.
[[nodiscard]] std::optional<std::string> env_var_raw(const char* name);
// The user's home folder: HOME, else what the system keeps for the
// account (the password database; the profile folder on Windows).
[[nodiscard]] std::string home_dir();

}  // namespace ryx
