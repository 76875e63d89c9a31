/*
 * Supplies the default settings folder and the inputs of the Common folder search on Windows.
 */
#include "storage/common_dir.h"
#include "storage/store.h"
#include "util/env.h"

namespace ryx {

fs::path platform_config_dir() {
  if (auto appdata = env_var("APPDATA")) return fs::path(*appdata) / "RYXReader";
  // Where APPDATA normally points, for when it is not set.
  return fs::path(home_dir()) / "AppData" / "Roaming" / "RYXReader";
}

CommonSearch CommonSearch::from_environment() {
  CommonSearch where;
  where.windows = true;
  where.home = env_var("USERPROFILE").value_or(home_dir());
  where.appdata = env_var("APPDATA");
  where.wineprefix = env_var("WINEPREFIX");
  return where;
}

}  // namespace ryx
