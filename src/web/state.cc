/*
 * Answers the page's status poll. Each request calls gather for fresh values, state_object turns
 * them into JSON with the proxy's credentials masked, and ready wraps the finished response in a
 * task.
 */
#include "web/state.h"

namespace ryx {
namespace {

// Masks in a copy, so the caller's values stay intact. An unset password or secret is left as it
// is, which lets the page tell it from a set one.
json shown_proxy(const json& proxy) {
  if (!proxy.is_object()) return json::object();
  json shown = proxy;
  for (const char* key : {"password", "secret"}) {
    auto it = shown.find(key);
    if (it != shown.end() && truthy(*it)) *it = "***";
  }
  return shown;
}

asio::awaitable<Response> ready(Response response) { co_return response; }

}  // namespace

// Demo mode replaces the Common folder and blanks the bridge error, but settings.common_dir is
// passed on unchanged.
json state_object(const ReaderStatus& v, std::string_view version) {
  return json{
      {"version", version},
      {"status", v.status},
      {"me", v.me},
      {"tg_error", v.tg_error},
      {"tg_available", v.tg_available},
      {"seq", v.seq},
      {"common", v.demo ? std::string(DEMO_COMMON) : v.common},
      {"channels", v.channels},
      {"eas", v.eas},
      {"proxy", shown_proxy(v.proxy)},
      {"settings",
       {{"common_dir", v.common_dir},
        {"web_port", v.web_port},
        {"open_hours", v.open_hours},
        {"dup_window", v.dup_window},
        {"own_api", v.own_api}}},
      {"uptime", v.uptime},
      {"feed_n", v.feed_n},
      {"bridge_error", v.demo ? std::string() : v.bridge_error},
  };
}

Endpoint state_endpoint(std::function<ReaderStatus()> gather, std::string version) {
  // Gathered when called, and the answer owned by the returned task, so the
  // task never refers back to this function object.
  return [gather = std::move(gather), version = std::move(version)](const Request&) {
    return ready(jresp(state_object(gather(), version)));
  };
}

}  // namespace ryx
