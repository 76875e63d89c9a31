/*
 * Both functions prepare what a host needs before it builds a ReaderApp: one takes the bridge
 * folder's lock, the other moves that lock into the service's options and picks the Telegram
 * client factory.
 */
#include "cli/reader_setup.h"

#include <exception>

#include "bridge/journal.h"
#include "cli/demo_client.h"
#include "storage/store.h"
#include "telegram/reader.h"
#include "telegram/tdlib_client.h"
#include "util/env.h"
#include "util/files.h"

namespace ryx {

std::shared_ptr<FolderLock> lock_bridge_folder(const Store& store) {
  try {
    if (const auto bridge = store.bridge_dir()) return std::make_shared<FolderLock>(*bridge, JOURNAL_LOCK);
  } catch (const FolderBusy&) {
    // A busy folder must reach the caller: a null result would let the start go on without the
    // lock.
    throw;
  } catch (const std::exception&) {
    // The service tries again and reports the folder it cannot use.
  }
  return nullptr;
}

ReaderAppOptions reader_app_options(bool publishes, std::shared_ptr<FolderLock> bridge_lock) {
  ReaderAppOptions options;
  options.lock_bridge = publishes;
  options.bridge_lock = std::move(bridge_lock);
  options.telegram = std::make_shared<ReaderOptions>();
  if (env_var("RYX_DEMO_UI")) {
    options.demo = true;
    options.telegram->clients = std::make_shared<DemoClientFactory>();
  } else {
    options.telegram->clients = std::make_shared<TdlibClientFactory>();
  }
  return options;
}

}  // namespace ryx
