/*
 * Runs the reader's window on Windows, with its page in a WebView2 control. The constructor sets
 * up COM and creates the window; show() starts the control, which is created asynchronously, and
 * then runs the message loop that delivers its handlers, so it returns only once the loop ends.
 * close() posts a message that destroys the window, and the destruction posts the quit message
 * that ends the loop. The handlers and the window procedure share the Impl, which must stay in
 * place while the loop runs.
 */
#include "gui/web_window.h"

// Windows: a plain Win32 window hosting the Edge WebView2 control.
#include <windows.h>
#include <shellapi.h>
#include <wrl.h>

#include <WebView2.h>

#include <stdexcept>

namespace ryx::gui {

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;

bool have_web_window() { return true; }

namespace {

// Messages from WM_APP up are left to applications, so this one cannot collide with a system
// message.
constexpr UINT CLOSE_REQUEST = WM_APP + 1;

// Converts in two passes: the first call only measures, the second fills the string. The length is
// passed explicitly, so no terminator is counted: the two UTF-8 bytes of é give n = 1, the four of
// an emoji n = 2, and empty text gives an empty string.
std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

struct WebWindow::Impl {
  HWND window = nullptr;
  std::wstring title;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for the messages that arrive while CreateWindowExW is still running, since the
    // constructor stores the pointer only afterwards.
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_SIZE:
        // The controller arrives some time after the window is shown; a resize before that is
        // covered by the bounds set when it does.
        if (self && self->controller) {
          RECT bounds;
          GetClientRect(hwnd, &bounds);
          self->controller->put_Bounds(bounds);
        }
        return 0;
      case CLOSE_REQUEST:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
};

WebWindow::WebWindow(const std::string& title) : impl_(std::make_unique<Impl>()) {
  // WebView2 needs a single-threaded apartment whose thread pumps messages, so show() belongs on
  // the thread that constructed the window.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  impl_->title = wide(title);
  WNDCLASSW kind{};
  kind.lpfnWndProc = Impl::procedure;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.hIcon = LoadIconW(kind.hInstance, L"RYX_ICON");
  kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  kind.lpszClassName = L"RyxReaderWindow";
  RegisterClassW(&kind);
  impl_->window = CreateWindowExW(0, kind.lpszClassName, impl_->title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 1180, 820, nullptr, nullptr, kind.hInstance, nullptr);
  if (!impl_->window) throw std::runtime_error("cannot open a window");
  SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

WebWindow::~WebWindow() { CoUninitialize(); }

void WebWindow::show(const std::string& url, const std::string& token) {
  Impl* impl = impl_.get();
  const std::wstring origin = wide(url);
  const std::wstring header = L"x-ryx-token: " + wide(token);
  ShowWindow(impl->window, SW_SHOWDEFAULT);
  // The user data folder is WebView2's own, beside the user's other local data.
  CreateCoreWebView2EnvironmentWithOptions(
      nullptr, nullptr, nullptr,
      Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [impl, origin, header](HRESULT, ICoreWebView2Environment* environment) -> HRESULT {
            // The handlers are called with a null object when creation failed.
            if (!environment) return E_FAIL;
            // Holds a reference for the inner handler, which runs after this one has returned and
            // needs the environment to build the request.
            ComPtr<ICoreWebView2Environment> env(environment);
            return environment->CreateCoreWebView2Controller(
                impl->window,
                Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [impl, env, origin, header](HRESULT, ICoreWebView2Controller* controller) -> HRESULT {
                      if (!controller) return E_FAIL;
                      // Storing the pointer adds a reference; without it the control would go away
                      // after this handler.
                      impl->controller = controller;
                      controller->get_CoreWebView2(&impl->view);
                      RECT bounds;
                      GetClientRect(impl->window, &bounds);
                      controller->put_Bounds(bounds);
                      // Pages of other sites open in the default browser.
                      impl->view->add_NavigationStarting(
                          Callback<ICoreWebView2NavigationStartingEventHandler>(
                              [origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                LPWSTR uri = nullptr;
                                args->get_Uri(&uri);
                                // rfind with position 0 tests only for a prefix: an address that
                                // begins with origin gives 0 and loads here, any other is
                                // cancelled and handed to the shell.
                                if (uri && std::wstring_view(uri).rfind(origin, 0) != 0) {
                                  args->put_Cancel(TRUE);
                                  ShellExecuteW(nullptr, L"open", uri, nullptr, nullptr, SW_SHOWNORMAL);
                                }
                                // get_Uri allocates the string and leaves it to the caller to
                                // free.
                                CoTaskMemFree(uri);
                                return S_OK;
                              })
                              .Get(),
                          nullptr);
                      ComPtr<ICoreWebView2Environment2> env2;
                      ComPtr<ICoreWebView2_2> view2;
                      ComPtr<ICoreWebView2WebResourceRequest> request;
                      // A plain Navigate cannot carry a header, so the first page is asked for
                      // with a request object that holds the token. Both calls belong to later
                      // interfaces, which have to be queried for.
                      if (SUCCEEDED(env.As(&env2)) && SUCCEEDED(impl->view.As(&view2)) &&
                          SUCCEEDED(env2->CreateWebResourceRequest(origin.c_str(), L"GET", nullptr, header.c_str(),
                                                                   &request))) {
                        view2->NavigateWithWebResourceRequest(request.Get());
                      }
                      return S_OK;
                    })
                    .Get());
          })
          .Get());
  MSG message;
  // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Released here, while COM is still initialised; the destructor ends it.
  impl->view.Reset();
  impl->controller.Reset();
}

// Posted, not called directly, because only the thread that created a window can destroy it. The
// call returns before the window is gone.
void WebWindow::close() { PostMessageW(impl_->window, CLOSE_REQUEST, 0, 0); }

// The box has no owner window, so it can also appear after the window was destroyed; it blocks
// until it is dismissed.
void WebWindow::tell(const std::string& text) {
  MessageBoxW(nullptr, wide(text).c_str(), impl_->title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace ryx::gui
