#include "web/api.h"

#include "bridge/journal.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "telegram/reader.h"
#include "util/env.h"
#include "web/export_api.h"
#include "web/state.h"

namespace ryx {
namespace {

bool own_api(const json& api_id) {
  if (api_id.is_number()) return api_id.get<double>() != 0;
  if (api_id.is_string()) return !api_id.get<std::string>().empty() && api_id.get<std::string>() != "0";
  return false;
}

}  // namespace

ReaderWeb::ReaderWeb(ReaderApp& app, std::filesystem::path static_dir)
    : app_(app), static_dir_(std::move(static_dir)) {
  endpoints_["state"] = state_endpoint([this] { return state_values(); }, RYX_VERSION);
  add_export_endpoints(endpoints_, app_.exports());
}

std::string ReaderWeb::token() const { return app_.token; }

StateValues ReaderWeb::state_values() const {
  const Settings& s = app_.store.settings;
  StateValues v;
  v.status = app_.tg->status();
  v.me = app_.tg->me();
  v.tg_error = app_.tg->last_error();
  v.tg_available = app_.tg->available();
  v.seq = app_.journal ? app_.journal->seq() : 0;
  v.demo = env_var("RYX_DEMO_UI").has_value();
  if (!v.demo) {
    try {
      if (auto common = app_.store.common_dir()) v.common = common->string();
    } catch (const std::exception&) {
      // An unreadable Common folder shows as none.
    }
  }
  v.channels = s.channels;
  v.eas = app_.ea_status();
  v.proxy = s.proxy;
  v.common_dir = s.common_dir;
  v.web_port = s.web_port;
  v.open_hours = s.open_hours;
  v.dup_window = s.dup_window;
  v.own_api = own_api(s.api_id);
  v.uptime = static_cast<std::int64_t>(app_.now() - app_.started);
  v.feed_n = app_.feed_n;
  v.bridge_error = app_.bridge_error();
  return v;
}

}  // namespace ryx
