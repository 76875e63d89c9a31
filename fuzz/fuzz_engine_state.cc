// Engine state loading on arbitrary text: state_from_json either gives
// nothing or a state whose own text loads back equal and is written again
// byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "threads/engine_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = ryx::state_from_json(text);
  if (!state) return 0;
  const std::string written = ryx::state_to_json(*state);
  auto again = ryx::state_from_json(written);
  if (!again || *again != *state || ryx::state_to_json(*again) != written) std::abort();
  return 0;
}
