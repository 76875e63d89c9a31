#pragma once
// What a user (and a window manager) does to a top-level window, for tests
// under a private X server: find it by its title, take its picture, close it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace ryx::test {

class X11Display {
 public:
  // Connects to the display named (":5"); throws when it cannot.
  explicit X11Display(const std::string& name);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // The first mapped top-level window with this title, once there is one.
  [[nodiscard]] std::optional<unsigned long> wait_for_window(const std::string& title,
                                                             std::chrono::milliseconds timeout);
  // Writes the window's contents as an RGB PNG; returns false on failure.
  bool screenshot(unsigned long window, const std::filesystem::path& png);
  // How many different colours the window shows: 1 for a blank window, many
  // for text.
  [[nodiscard]] std::size_t colours(unsigned long window);
  // Asks the window to close, as a window manager does when the user clicks
  // its close button: a WM_DELETE_WINDOW client message.
  void close(unsigned long window);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace ryx::test
