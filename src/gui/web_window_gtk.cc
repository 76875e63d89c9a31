// The GTK web view, built as a module of its own that the program loads only
// for its desktop window (web_window_module.cc): linked into the program, the
// toolkit's libraries would be loaded, relocated and resident in every
// command, `run` on a server included. Only the C functions of
// web_window_module.h are exported.

#include "gui/web_window_module.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

struct Window {
  GtkWidget* window = nullptr;
  std::string origin;  // the page's own address: what stays in the window
  bool load_failed = false;  // the load under way has failed
};

bool starts_with(const char* text, const std::string& prefix) { return text && std::string_view(text).starts_with(prefix); }

// Keeps the window on the reader's page: pages of other sites (help links,
// Telegram's own pages) open in the default browser instead.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* impl = static_cast<Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (starts_with(uri, impl->origin)) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_web_view_load_request(view, request);  // no second window: the page opens here
  } else if (starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:")) {
    gtk_show_uri_on_window(GTK_WINDOW(impl->window), uri, GDK_CURRENT_TIME, nullptr);
  } else {
    return FALSE;  // about:, data: and blob: stay with the page
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Says on standard output when the page has loaded, and on standard error
// why not: from a terminal, the only sign of whether the window reached the
// reader. A load that fails ends with WEBKIT_LOAD_FINISHED as well.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) impl->load_failed = false;
  if (event != WEBKIT_LOAD_FINISHED || impl->load_failed) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::printf("The page has loaded: %s\n", uri ? uri : "");
  std::fflush(stdout);
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  static_cast<Window*>(data)->load_failed = true;
  std::fprintf(stderr, "ryx-reader: the page %s did not load: %s\n", uri ? uri : "", error ? error->message : "");
  return FALSE;  // the web view shows its own error page
}

}  // namespace

extern "C" {

RYX_WINDOW_EXPORT void* ryx_window_open(const char* title, char* error, std::size_t error_size) {
  // The web view's GPU buffer path paints nothing on displays that cannot
  // share such buffers (virtual machines, remote and virtual X servers, some
  // drivers); the page needs no GPU, so the path that works everywhere is
  // taken unless the user chose otherwise. Set before the web view starts its
  // own processes, which inherit it.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The name desktops match the window to the desktop entry (ryx-reader.desktop) by.
  g_set_prgname("ryx-reader");
  gdk_set_program_class("ryx-reader");
  g_set_application_name(title);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::snprintf(error, error_size, "%s", "cannot open a window: no display to show it on");
    return nullptr;
  }
  auto* w = new Window;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), title);
  gtk_window_set_default_size(GTK_WINDOW(w->window), 1180, 820);
  gtk_window_set_icon_name(GTK_WINDOW(w->window), "ryx-reader");
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return w;
}

RYX_WINDOW_EXPORT void ryx_window_free(void* window) { delete static_cast<Window*>(window); }

RYX_WINDOW_EXPORT void ryx_window_show(void* window, const char* url, const char* token) {
  auto* w = static_cast<Window*>(window);
  w->origin = url;
  // Nothing of the page (its cookie with the token, its storage) is kept on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), w);
  gtk_container_add(GTK_CONTAINER(w->window), view);

  WebKitURIRequest* request = webkit_uri_request_new(url);
  soup_message_headers_append(webkit_uri_request_get_http_headers(request), "x-ryx-token", token);
  webkit_web_view_load_request(WEBKIT_WEB_VIEW(view), request);
  g_object_unref(request);

  gtk_widget_show_all(w->window);
  gtk_main();
}

RYX_WINDOW_EXPORT void ryx_window_close(void* window) {
  g_idle_add(
      [](gpointer gtk_window) -> gboolean {
        gtk_window_close(GTK_WINDOW(gtk_window));
        return G_SOURCE_REMOVE;
      },
      static_cast<Window*>(window)->window);
}

RYX_WINDOW_EXPORT void ryx_window_tell(void* window, const char* text) {
  auto* w = static_cast<Window*>(window);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(w->window)));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // extern "C"
