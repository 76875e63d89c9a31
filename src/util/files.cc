#include "util/files.h"

#include "util/log.h"

namespace ryx {

fs::path tmp_replacing_extension(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension(".tmp");
  return tmp;
}

fs::path tmp_appending(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

void append_file(const fs::path& path, std::string_view data) {
  File file = File::open_append(path);
  file.write(data);
  file.close();
}

FolderLock::FolderLock(const fs::path& folder, std::string_view name)
    : folder_(folder), file_(File::open_append(folder / name)) {
  std::error_code why;
  switch (file_.try_lock(why)) {
    case File::Lock::held: held_ = true; return;
    case File::Lock::busy:
      throw FolderBusy("another RYX Reader process is already using the folder " + folder.string());
    case File::Lock::unsupported:
      // Some network and foreign file systems have no locks; refusing to
      // start there would stop the reader for good.
      log::ryx().warn("cannot lock {}: {}; going on without the lock", file_.path().string(), why.message());
      return;
  }
}

}  // namespace ryx
