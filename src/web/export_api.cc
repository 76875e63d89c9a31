// The endpoints of history exports: `export` starts a job and answers its id
// at once, `jobs` lists every job of this run for the page to follow.
#include "service/reader_app.h"
#include "web/api.h"
#include "web/api_args.h"

namespace ryx {

asio::awaitable<Response> ReaderWeb::api_export(const Request& request) {
  const json body = body_object(request);
  const std::int64_t ch = required_channel(body);
  const std::string id = co_await app_.start_export(ch, body_text(body, "from"), body_text(body, "to"));
  co_return jresp({{"job", id}});
}

asio::awaitable<Response> ReaderWeb::api_jobs(const Request&) { co_return jresp({{"jobs", app_.export_jobs()}}); }

}  // namespace ryx
