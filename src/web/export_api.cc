#include "web/export_api.h"

#include <charconv>
#include <stdexcept>

#include "service/export_jobs.h"

namespace ryx {
namespace {

// A channel id as a whole number or a text of one; anything else fails.
std::int64_t channel_id(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec == std::errc() && !text.empty() && end == text.data() + text.size()) return id;
  }
  throw std::invalid_argument("ch must be a channel id");
}

std::string date_text(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a date text");
  return it->get<std::string>();
}

}  // namespace

void add_export_endpoints(Endpoints& endpoints, ExportJobs& exports) {
  endpoints["export"] = [&exports](const Request& request) -> asio::awaitable<Response> {
    const json body = request.json_body();
    if (!body.is_object() || !body.contains("ch")) throw std::invalid_argument("ch is required");
    const std::int64_t ch = channel_id(body["ch"]);
    const std::string id = co_await exports.start_export(ch, date_text(body, "from"), date_text(body, "to"));
    co_return jresp({{"job", id}});
  };
  endpoints["jobs"] = [&exports](const Request&) -> asio::awaitable<Response> {
    co_return jresp({{"jobs", exports.jobs()}});
  };
}

}  // namespace ryx
