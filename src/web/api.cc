#include "web/api.h"

#include "service/reader_app.h"
#include "web/state.h"
#include "web/support_endpoints.h"

namespace ryx {

ReaderWeb::ReaderWeb(ReaderApp& app, std::filesystem::path static_dir)
    : app_(app), static_dir_(std::move(static_dir)) {
  endpoints_["state"] = state_endpoint([this] { return app_.status(); }, RYX_VERSION);
  endpoints_["doctor"] = doctor_endpoint(app_);
  endpoints_["bundle"] = bundle_endpoint(app_);
}

std::string ReaderWeb::token() const { return app_.token(); }

}  // namespace ryx
