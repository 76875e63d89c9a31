#pragma once
// What every host of the reader service sets up the same way: the lock on
// the bridge folder it publishes into, and the service's options.

#include <memory>

#include "service/reader_app.h"

namespace ryx {

class FolderLock;
class Store;

// The lock on the bridge folder the command will publish into; none while
// there is no usable bridge folder (the reader service tells the user why).
// Throws FolderBusy when another process publishes there.
[[nodiscard]] std::shared_ptr<FolderLock> lock_bridge_folder(const Store& store);

// Telegram through the client library, or the demo account when RYX_DEMO_UI
// is set. `publishes`: the command journals what it reads, under bridge_lock
// when the caller holds it already.
[[nodiscard]] ReaderAppOptions reader_app_options(bool publishes, std::shared_ptr<FolderLock> bridge_lock);

}  // namespace ryx
