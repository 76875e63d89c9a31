#pragma once
// The C functions a web view module exports (web_window_gtk.cc), which
// web_window_module.cc loads from beside the program. A window is an opaque
// pointer from ryx_window_open, which writes the reason into `error` and
// returns null when no window can be shown.

#include <cstddef>

#define RYX_WINDOW_EXPORT __attribute__((visibility("default")))

extern "C" {
using ryx_window_open_fn = void* (*)(const char* title, char* error, std::size_t error_size);
using ryx_window_free_fn = void (*)(void* window);
using ryx_window_show_fn = void (*)(void* window, const char* url, const char* token);
using ryx_window_close_fn = void (*)(void* window);
using ryx_window_tell_fn = void (*)(void* window, const char* text);
}
