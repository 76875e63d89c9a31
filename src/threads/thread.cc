#include "threads/thread.h"

namespace ryx {

std::string thread_key(std::int64_t ch, std::int64_t mid) {
  return std::to_string(ch) + ":" + std::to_string(mid);
}

}  // namespace ryx
