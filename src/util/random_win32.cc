/*
 * Fills a string with random bytes from the Windows system generator, piece by piece.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>

#include <system_error>

#include "util/random.h"

namespace ryx {

std::string secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // The call takes a 32-bit length, so larger requests are split.
    const ULONG chunk = count - done > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<ULONG>(count - done);
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are errors; no partly filled string is returned.
    if (status < 0) throw std::system_error(static_cast<int>(status), std::system_category(), "no secure random source");
    done += chunk;
  }
  return out;
}

}  // namespace ryx
