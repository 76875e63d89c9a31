/*
 * Takes a non-blocking exclusive flock on a file in the folder and holds it through the open
 * descriptor until the object is destroyed.
 */
#include "bridge/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/log.h"

namespace ryx {

FolderLock::FolderLock(const std::filesystem::path& folder, std::string_view name) : folder_(folder) {
  const std::filesystem::path file = folder / name;
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the lock file " + file.string());
  }
  int rc = 0;
  // A signal can interrupt the call without deciding anything, so it is repeated.
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    held_ = true;
    return;
  }
  // Saved at once, since later calls may overwrite errno.
  const int err = errno;
  // The destructor does not run when a constructor throws, so the descriptor is closed here.
  if (err == EWOULDBLOCK) {
    ::close(fd_);
    fd_ = -1;
    throw FolderBusy("another RYX Reader process is already using the folder " + folder.string());
  }
  // Some network and foreign file systems have no locks; refusing to start
  // there would stop the reader for good.
  log::ryx().warn("cannot lock {}: {}; going on without the lock", file.string(),
                  std::generic_category().message(err));
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ryx
