#pragma once
// The local web server: the page, its static assets, a locked page for
// visitors without the access token, and the JSON endpoints under /api/.
// Every request passes the Host check (the page in a browser that points its
// own host name at 127.0.0.1 must not reach us) and everything beyond the
// static assets and the locked page needs the access token.
//
// One request per connection. A head that breaks the HTTP rules is answered
// 400, 405 or 505 and never routed. The guards decide from the head alone: a
// refused request is answered without reading its body, a body is read only
// for an endpoint and must arrive within the body deadline, and at most
// max_connections are held at once (a new connection at the limit closes the
// one that has waited longest for its head).

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "web/http.h"

namespace ryx {

// One endpoint: takes the request, answers (usually jresp). Whatever it
// throws is answered 500 with {"error": the message}.
using Endpoint = std::function<asio::awaitable<Response>(const Request&)>;
// Endpoint names are the path after /api/ with "/" and "-" read as "_".
using Endpoints = std::map<std::string, Endpoint, std::less<>>;

// What the server needs of the reader service. Abstract so tests serve with a double.
class WebBackend {
 public:
  virtual ~WebBackend() = default;
  // The access token; it does not change while the process runs.
  [[nodiscard]] virtual std::string token() const = 0;
  // The folder with index.html and the page's assets.
  [[nodiscard]] virtual std::filesystem::path static_dir() const = 0;
  // Replaces {{VERSION}} in the page.
  [[nodiscard]] virtual std::string version() const = 0;
  [[nodiscard]] virtual const Endpoints& endpoints() const = 0;
};

struct ServerLimits {
  std::chrono::milliseconds head_timeout{15'000};   // from accept to the end of the head
  std::chrono::milliseconds body_timeout{15'000};   // from the end of the head to the end of the body
  std::chrono::milliseconds write_timeout{60'000};  // for handing the whole answer to the connection
  // After the answer our side is shut down and what the client still sends
  // is read and dropped for this long, so that unread request bytes do not
  // turn our close into a reset that could destroy the answer in flight.
  std::chrono::milliseconds linger_timeout{2'000};
  std::size_t max_connections = 256;
};

// The folder of the page: web/static beside the program when it holds
// index.html, else share/ryx-reader/web/static of the install the program
// lies in (its bin/), else the source tree's web/static (development builds), else
// the path beside the program (whose absence then shows in the errors).
[[nodiscard]] std::filesystem::path find_static_dir(const std::filesystem::path& program_dir);

class WebServer {
 public:
  // All work runs on io; every member is called from io's thread (or before it runs).
  WebServer(asio::io_context& io, WebBackend& app, std::string host, int port, bool allow_remote = false,
            ServerLimits limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Opens the listener and starts accepting. Throws std::runtime_error with a
  // text for the user ("cannot listen on 127.0.0.1:8765: Address already in use"),
  // a std::system_error carrying the socket's error code when listening failed.
  void start();
  // Closes the listener and every connection.
  void stop();

  // The bound port once started (the given one, or the system's choice for 0).
  [[nodiscard]] int port() const;
  // Connections held now; safe to read from any thread.
  [[nodiscard]] std::size_t connections() const;

  // The answer to one request; an endpoint's or the page's failure escapes
  // as an exception (the connection handler turns it into 500).
  asio::awaitable<Response> handle(const Request& request);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ryx
