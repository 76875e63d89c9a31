/*
 * Fixes the shared Base64 encoder to its URL alphabet without padding.
 */
#include "util/random.h"

#include "util/base64.h"

namespace ryx {

std::string base64url_unpadded(std::string_view bytes) { return base64_encode(bytes, Base64::url, false); }

}  // namespace ryx
