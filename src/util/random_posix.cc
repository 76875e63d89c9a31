/*
 * Fills a string with random bytes from getrandom, looping until the full count is there.
 */
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "util/random.h"

namespace ryx {

std::string secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // May deliver fewer bytes than asked, so each round continues after those already written.
    const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no secure random source");
    }
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace ryx
