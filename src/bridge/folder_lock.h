#pragma once
// An exclusive lock that keeps a second process out of a folder it must not
// share: one journal has one writer, since two writers would each count their
// own sequence numbers. The lock is the operating system's on a small file in
// the folder, so it goes with the process however that ends; the file itself
// stays and is harmless (the expert ignores files it does not know).

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace ryx {

// The lock file beside the journal in the bridge folder.
inline constexpr std::string_view JOURNAL_LOCK = "signals.lock";

// Another process holds the lock; the text names the folder.
class FolderBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FolderLock {
 public:
  // Creates folder/name when missing and locks it without waiting. Throws
  // FolderBusy when another process holds it, std::system_error when the file
  // cannot be created. A file system that has no locks at all gives an
  // unheld lock (held() is false) rather than a refusal.
  FolderLock(const std::filesystem::path& folder, std::string_view name);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  [[nodiscard]] bool held() const { return held_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace ryx
