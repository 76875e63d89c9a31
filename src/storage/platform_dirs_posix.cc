/*
 * Supplies the default settings folder and the inputs of the Common folder search on systems other
 * than Windows.
 */
#include "storage/common_dir.h"
#include "storage/store.h"
#include "util/env.h"

namespace ryx {

fs::path platform_config_dir() {
#ifdef __APPLE__
  return fs::path(home_dir()) / "Library" / "Application Support" / "RYXReader";
#else
  if (auto xdg = env_var("XDG_CONFIG_HOME")) return fs::path(*xdg) / "ryx-reader";
  return fs::path(home_dir()) / ".config" / "ryx-reader";
#endif
}

CommonSearch CommonSearch::from_environment() {
  // The windows flag keeps its default, false.
  CommonSearch where;
  where.home = home_dir();
  where.appdata = env_var("APPDATA");
  where.wineprefix = env_var("WINEPREFIX");
  return where;
}

}  // namespace ryx
