#pragma once
// The native window that shows the reader's page (web_window_gtk.cc,
// web_window_win32.cc, web_window_macos.mm; web_window_none.cc in builds
// without a desktop toolkit). The access token travels in the x-ryx-token
// header of the first request, so it never shows in a title or an address;
// the page's answer then carries it on (the page itself and its cookie).

#include <memory>
#include <string>

namespace ryx::gui {

// Whether this build has a web view at all.
[[nodiscard]] bool have_web_window();

class WebWindow {
 public:
  // Opens the toolkit. Throws std::runtime_error with the reason when no
  // window can be shown (no display).
  explicit WebWindow(const std::string& title);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Shows the page at `url` ("http://127.0.0.1:8765/") and returns when the
  // user has closed the window. Links that lead off the page open in the
  // default web browser.
  void show(const std::string& url, const std::string& token);
  // Ends show() as if the user had closed the window. Safe from any thread,
  // also before show() has begun.
  void close();

  // Tells the user in a dialog why the page cannot be shown; returns when
  // the dialog is closed. Instead of show(), on the same object.
  void tell(const std::string& text);

  // The platform's own state (its window and web view).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ryx::gui
