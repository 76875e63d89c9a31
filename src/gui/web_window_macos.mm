#include "gui/web_window.h"

// macOS: an NSWindow hosting a WKWebView, with its own non-persistent data store.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

@interface RyxWindowDelegate : NSObject <NSWindowDelegate, WKNavigationDelegate, WKUIDelegate>
@property(copy) NSString* origin;
@end

@implementation RyxWindowDelegate
- (void)windowWillClose:(NSNotification*)notification {
  [NSApp stop:nil];
  // stop: takes effect after the next event; post one so run returns now.
  [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined location:NSZeroPoint modifierFlags:0
                                     timestamp:0 windowNumber:0 context:nil subtype:0 data1:0 data2:0]
           atStart:YES];
}
// Pages of other sites open in the default browser.
- (void)webView:(WKWebView*)view
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decide {
  NSURL* url = action.request.URL;
  if ([url.absoluteString hasPrefix:self.origin] || ![@[ @"http", @"https", @"mailto" ] containsObject:url.scheme]) {
    decide(WKNavigationActionPolicyAllow);
    return;
  }
  [[NSWorkspace sharedWorkspace] openURL:url];
  decide(WKNavigationActionPolicyCancel);
}
@end

namespace ryx::gui {

bool have_web_window() { return true; }

struct WebWindow::Impl {
  NSWindow* window = nil;
  RyxWindowDelegate* delegate = nil;
};

WebWindow::WebWindow(const std::string& title) : impl_(std::make_unique<Impl>()) {
  [NSApplication sharedApplication];
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  impl_->window = [[NSWindow alloc]
      initWithContentRect:NSMakeRect(0, 0, 1180, 820)
                styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskResizable |
                          NSWindowStyleMaskMiniaturizable
                  backing:NSBackingStoreBuffered
                    defer:NO];
  impl_->window.title = [NSString stringWithUTF8String:title.c_str()];
  impl_->window.releasedWhenClosed = NO;
  impl_->delegate = [RyxWindowDelegate new];
  impl_->window.delegate = impl_->delegate;
}

WebWindow::~WebWindow() = default;

void WebWindow::show(const std::string& url, const std::string& token) {
  impl_->delegate.origin = [NSString stringWithUTF8String:url.c_str()];
  WKWebViewConfiguration* config = [WKWebViewConfiguration new];
  config.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
  WKWebView* view = [[WKWebView alloc] initWithFrame:impl_->window.contentView.bounds configuration:config];
  view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  view.navigationDelegate = impl_->delegate;
  [impl_->window.contentView addSubview:view];
  NSMutableURLRequest* request = [NSMutableURLRequest requestWithURL:[NSURL URLWithString:impl_->delegate.origin]];
  [request setValue:[NSString stringWithUTF8String:token.c_str()] forHTTPHeaderField:@"x-ryx-token"];
  [view loadRequest:request];
  [impl_->window center];
  [impl_->window makeKeyAndOrderFront:nil];
  [NSApp activateIgnoringOtherApps:YES];
  [NSApp run];
}

void WebWindow::close() {
  NSWindow* window = impl_->window;
  dispatch_async(dispatch_get_main_queue(), ^{
    [window close];
  });
}

void WebWindow::tell(const std::string& text) {
  NSAlert* alert = [NSAlert new];
  alert.alertStyle = NSAlertStyleCritical;
  alert.messageText = impl_->window.title;
  alert.informativeText = [NSString stringWithUTF8String:text.c_str()];
  [alert runModal];
}

}  // namespace ryx::gui
