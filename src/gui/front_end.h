#pragma once
// The desktop front end: the reader with its page in a native window, for a
// user who wants neither a terminal nor a browser tab.

#include <optional>
#include <string>

namespace ryx {
class Store;
}

namespace ryx::gui {

// Runs the reader on the default reader folder, on a free local port, and
// shows its page until the window is closed; then stops the reader (engine
// saved) and returns 0. When another reader already holds the folder, shows
// that reader's page instead, or says why it cannot. Returns non-zero when
// nothing could be shown.
int main();

struct OtherPage {
  std::string url;    // "http://127.0.0.1:8765/"
  std::string token;  // the folder's access token
};

// The page of the reader that holds this folder: the address it recorded
// (else the one its settings give) with the folder's token. Nothing when
// that page does not answer with the page itself within a few seconds.
[[nodiscard]] std::optional<OtherPage> other_readers_page(const Store& store);

}  // namespace ryx::gui
