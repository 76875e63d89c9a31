#pragma once
// The reader service as the web server sees it: the access token, the page's
// folder and the JSON endpoints, each a thin call of the service's face.
//
// Endpoints that change the reader's state (the logins, logout, channels,
// settings, the test message, storing a template and starting an export) act
// only on POST, which always carries the token in its header; the others also
// answer GET. The endpoints that wait on Telegram (logins, logout, dialogs, a
// history fetch) wait as tasks on the event loop, so other requests and live
// messages are served meanwhile; an export runs as a job of its own and its
// endpoint answers at once. Only login_qr, login_phone (with the user's text
// for a refused key, a wrong number or a request to wait) and dialogs (when
// not logged in) report failures themselves, with status 400; every other
// failure is answered 500 by the server.

#include <cstdint>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "web/server.h"

namespace ryx {

class ReaderApp;

// The demo feed's channel, used by a demo-mode test message that names a channel.
inline constexpr std::int64_t DEMO_CH = -1001000000001;
// How far back a history fetch reaches: 14 days.
inline constexpr std::int64_t HISTORY_FETCH_SECONDS = 1'209'600;

class ReaderWeb final : public WebBackend {
 public:
  ReaderWeb(ReaderApp& app, std::filesystem::path static_dir);

  [[nodiscard]] std::string token() const override;
  [[nodiscard]] std::filesystem::path static_dir() const override { return static_dir_; }
  [[nodiscard]] std::string version() const override { return RYX_VERSION; }
  [[nodiscard]] const Endpoints& endpoints() const override { return endpoints_; }

  asio::awaitable<Response> api_login_qr(const Request& request);
  asio::awaitable<Response> api_login_phone(const Request& request);
  asio::awaitable<Response> api_login_code(const Request& request);
  asio::awaitable<Response> api_login_password(const Request& request);
  asio::awaitable<Response> api_logout(const Request& request);
  asio::awaitable<Response> api_dialogs(const Request& request);
  asio::awaitable<Response> api_channels(const Request& request);
  asio::awaitable<Response> api_feed(const Request& request);
  asio::awaitable<Response> api_parse(const Request& request);
  asio::awaitable<Response> api_template(const Request& request);
  asio::awaitable<Response> api_history(const Request& request);
  asio::awaitable<Response> api_test_signal(const Request& request);
  asio::awaitable<Response> api_results(const Request& request);
  asio::awaitable<Response> api_settings(const Request& request);
  // The template wizard: readings of example posts and proposed template
  // changes, with an accepted change merged first. Stores nothing.
  asio::awaitable<Response> api_wizard(const Request& request);
  // The setup checks, and the support bundle as a ZIP download named after the time.
  asio::awaitable<Response> api_doctor(const Request& request);
  asio::awaitable<Response> api_bundle(const Request& request);
  // Defined with the export jobs they serve, in export_api.cc.
  asio::awaitable<Response> api_export(const Request& request);
  asio::awaitable<Response> api_jobs(const Request& request);

 private:
  ReaderApp& app_;
  std::filesystem::path static_dir_;
  Endpoints endpoints_;
};

}  // namespace ryx
