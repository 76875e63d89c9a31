#include "gui/web_window.h"

#include <stdexcept>

namespace ryx::gui {

// Built without a desktop toolkit: the front end says so before it opens anything.
bool have_web_window() { return false; }

struct WebWindow::Impl {};

WebWindow::WebWindow(const std::string&) { throw std::runtime_error("this build has no desktop front end"); }
WebWindow::~WebWindow() = default;
void WebWindow::show(const std::string&, const std::string&) {}
void WebWindow::close() {}
void WebWindow::tell(const std::string&) {}

}  // namespace ryx::gui
