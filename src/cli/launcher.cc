#include "cli/launcher.h"

#include <cstdio>

namespace ryx {

int launch(int, char**) {
  std::puts(RYX_VERSION);
  return 0;
}

}  // namespace ryx
