/*
 * Parses the environment variable once, on the first call, then counts passes through the matching
 * point, across threads, until the wanted one.
 */
#include "util/failpoint.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "util/platform.h"

namespace ryx {
namespace {

struct Armed {
  std::string name;
  long at = 0;
  std::atomic<long> passes{0};
  Armed() {
    const char* spec = std::getenv("RYX_FAILPOINT");
    if (!spec || !*spec) return;
    const std::string text(spec);
    const auto colon = text.rfind(':');
    name = text.substr(0, colon);
    // No colon gives 1; a count that is no number gives 0, which also fires on the first pass.
    at = colon == std::string::npos ? 1 : std::atol(text.c_str() + colon + 1);
  }
};

Armed& armed() {
  static Armed a;
  return a;
}

}  // namespace

void failpoint(std::string_view name) {
  Armed& a = armed();
  if (a.name.empty() || a.name != name) return;
  if (++a.passes >= a.at) kill_self();
}

}  // namespace ryx
