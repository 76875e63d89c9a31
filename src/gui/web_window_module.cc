/*
 * Shows the reader's desktop window through a shared library that is loaded at run time, so the
 * program itself does not link to the toolkit. The constructor loads the module, looks up its
 * functions and opens the window; the other methods pass that opaque window pointer back through
 * the stored function pointers. A constructed WebWindow therefore has a window and all its
 * functions, since each failure on the way throws.
 */
#include "gui/web_window.h"

#include <dlfcn.h>

#include <stdexcept>

#include "gui/web_window_module.h"
#include "util/program_dir.h"

namespace ryx::gui {

namespace {

constexpr const char* MODULE = "libryx-reader-window.so";

// dlsym's answer as the function type it is.
template <typename F>
F symbol(void* module, const char* name) {
  void* address = dlsym(module, name);
  if (!address) throw std::runtime_error(std::string("the desktop window module lacks ") + name);
  return reinterpret_cast<F>(address);
}

}  // namespace

bool have_web_window() { return true; }

struct WebWindow::Impl {
  void* module = nullptr;  // kept loaded for the life of the process: the toolkit cannot be unloaded
  void* window = nullptr;
  ryx_window_free_fn free = nullptr;
  ryx_window_show_fn show = nullptr;
  ryx_window_close_fn close = nullptr;
  ryx_window_tell_fn tell = nullptr;
};

WebWindow::WebWindow(const std::string& title) : impl_(std::make_unique<Impl>()) {
  const auto path = program_dir() / MODULE;
  // RTLD_NOW resolves the module's undefined functions here, so a missing one fails with a message
  // now and not in the middle of a call.
  impl_->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!impl_->module) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load the desktop window (" + std::string(why ? why : path.string()) +
                             "): reinstall the reader, or start it with: ryx-reader run");
  }
  // All five functions are looked up before the window opens, so a module that lacks one throws
  // while there is no window to free.
  const auto open = symbol<ryx_window_open_fn>(impl_->module, "ryx_window_open");
  impl_->free = symbol<ryx_window_free_fn>(impl_->module, "ryx_window_free");
  impl_->show = symbol<ryx_window_show_fn>(impl_->module, "ryx_window_show");
  impl_->close = symbol<ryx_window_close_fn>(impl_->module, "ryx_window_close");
  impl_->tell = symbol<ryx_window_tell_fn>(impl_->module, "ryx_window_tell");
  char error[512] = "";
  impl_->window = open(title.c_str(), error, sizeof error);
  if (!impl_->window) throw std::runtime_error(error);
}

WebWindow::~WebWindow() {
  if (impl_->window) impl_->free(impl_->window);
}

void WebWindow::show(const std::string& url, const std::string& token) {
  impl_->show(impl_->window, url.c_str(), token.c_str());
}

void WebWindow::close() { impl_->close(impl_->window); }

void WebWindow::tell(const std::string& text) { impl_->tell(impl_->window, text.c_str()); }

}  // namespace ryx::gui
