#pragma once

#include <filesystem>

namespace ryx {

// The folder holding the running program's executable; empty when the
// platform cannot tell.
[[nodiscard]] std::filesystem::path program_dir();

}  // namespace ryx
