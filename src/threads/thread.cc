#include "threads/thread.h"

namespace ryx {

std::string thread_key(std::int64_t ch, std::int64_t mid) {
  KeyBuffer buf;
  return std::string(key_text(buf, ch, mid));
}

}  // namespace ryx
