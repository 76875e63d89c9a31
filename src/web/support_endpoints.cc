#include "web/support_endpoints.h"

#include "service/doctor.h"
#include "service/reader_app.h"

namespace ryx {
namespace {

asio::awaitable<Response> ready(Response response) { co_return response; }

}  // namespace

// The answers are made before the task starts, so a task never refers back
// to the function object that made it.
Endpoint doctor_endpoint(ReaderApp& app) {
  return [&app](const Request&) { return ready(jresp(json{{"checks", check_rows_json(doctor(app))}})); };
}

Endpoint bundle_endpoint(ReaderApp& app) {
  return [&app](const Request&) {
    return ready(bundle_response(app.support_bundle(), static_cast<std::int64_t>(app.now())));
  };
}

Response bundle_response(std::string zip, std::int64_t now) {
  Response response;
  response.ctype = "application/zip";
  response.body = std::move(zip);
  response.headers.emplace_back("Content-Disposition",
                                "attachment; filename=\"ryx-support-" + std::to_string(now) + ".zip\"");
  return response;
}

}  // namespace ryx
