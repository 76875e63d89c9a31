/*
 * Finds a top-level X window by title, reads its pixels off the screen and asks it to close.
 * wait_for_window yields the window id that screenshot, colours and close take. Both picture
 * methods go through grab and differ only in what they do with its pixels. All calls share the one
 * connection opened by the constructor, which also installs the error handler they rely on when a
 * window vanishes.
 */
#include "gui/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ryx::test {
namespace {

// A window without this property, or with it in another type, gives an empty title. The length
// 1024 counts 32-bit units, so at most 4096 bytes are read.
std::string title_of(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// IsViewable also requires every ancestor to be mapped. A window that is already gone counts as
// not mapped.
bool mapped(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Ignores the errors of a window that goes while we look at it.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned> rgb;  // 0xRRGGBB per pixel, row by row
};

// Read from the root window: what the screen shows there, the web view's own
// drawing included (it does not reach the window's own contents).
std::optional<Image> grab(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  const Window root = DefaultRootWindow(display);
  // The image is read from the root, so the window's top left corner must be in root coordinates;
  // attributes.x and y are relative to the parent, which may be a window manager's frame.
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  XImage* image = XGetImage(display, root, x, y, attributes.width, attributes.height, AllPlanes, ZPixmap);
  // XGetImage fails when the rectangle reaches beyond the screen, so a window partly off it gives
  // no image.
  if (!image) return std::nullopt;
  Image out{attributes.width, attributes.height, {}};
  out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (int row = 0; row < out.height; ++row)
    for (int column = 0; column < out.width; ++column) {
      // Bits outside the three masks are dropped, so padding cannot make equal colours differ:
      // 0xAAFF8040 is stored as 0xFF8040.
      const unsigned long p = XGetPixel(image, column, row);
      out.rgb.push_back(((p & image->red_mask) >> 16 & 0xff) << 16 | ((p & image->green_mask) >> 8 & 0xff) << 8 |
                        (p & image->blue_mask & 0xff));
    }
  XDestroyImage(image);
  return out;
}

}  // namespace

X11Display::X11Display(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
  if (!display_) throw std::runtime_error("cannot open the X display " + name);
  // The handler holds for the whole process. Xlib's default one would end the program on the first
  // error, such as a window closing between XQueryTree and the title lookup.
  XSetErrorHandler(ignore_errors);
}

X11Display::~X11Display() { XCloseDisplay(display_); }

std::optional<unsigned long> X11Display::wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The tree is scanned at least once, even with a zero timeout. With 250 ms, scans start at about
  // 0, 100 and 200 ms, and the wait ends near 300.
  do {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<unsigned long> found;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      // XQueryTree lists children from bottom to top, so of several windows with the same title
      // the lowest in the stack is taken.
      for (unsigned i = 0; i < count && !found; ++i)
        if (mapped(display_, children[i]) && title_of(display_, children[i]) == title) found = children[i];
      if (children) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool X11Display::screenshot(unsigned long window, const std::filesystem::path& png) {
  const auto image = grab(display_, window);
  if (!image) return false;
  std::FILE* file = std::fopen(png.c_str(), "wb");
  if (!file) return false;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  // A libpng error in the writing below jumps back here, and a partly written file stays on disk.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(writer, file);
  png_set_IHDR(writer, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  std::vector<unsigned char> row(static_cast<std::size_t>(image->width) * 3);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned p = image->rgb[static_cast<std::size_t>(y) * image->width + x];
      row[x * 3] = p >> 16 & 0xff;
      row[x * 3 + 1] = p >> 8 & 0xff;
      row[x * 3 + 2] = p & 0xff;
    }
    png_write_row(writer, row.data());
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  // Buffered bytes may reach the disk only now, so a failed fclose means a failed screenshot.
  return std::fclose(file) == 0;
}

// A result of 0 means that no image could be read, which differs from the 1 of a blank window.
std::size_t X11Display::colours(unsigned long window) {
  const auto image = grab(display_, window);
  if (!image) return 0;
  return std::set<unsigned>(image->rgb.begin(), image->rgb.end()).size();
}

void X11Display::close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  // XSendEvent only queues the request; without the flush it could sit in Xlib's buffer. Nothing
  // here waits for the window to go.
  XFlush(display_);
}

}  // namespace ryx::test
