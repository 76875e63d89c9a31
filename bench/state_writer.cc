// Writes engine_state.json at the retention limits into a reader folder, for
// bench/state_memory.sh. Its threads were last active an hour before now.
//
//   state_writer <reader folder>

#include "full_state.h"
#include "threads/engine_state.h"
#include "util/files.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <reader folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path home = argv[1];
  std::filesystem::create_directories(home);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string text = ryx::state_to_json(ryx::bench::full_state(now - 3600));
  ryx::write_file_atomic(home / "engine_state.json", text);
  std::printf("%zu\n", text.size());
  return 0;
}
