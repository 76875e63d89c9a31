#include "web/server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <list>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "util/files.h"
#include "util/log.h"
#include "util/utf.h"
#include "web/access.h"
#include "web/mime.h"

namespace ryx {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

constexpr std::string_view HTML = "text/html; charset=utf-8";

// A hand-written token may hold any printable character.
std::string html_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Response not_found() { return text_response(404, "text/plain", "not found"); }

// The completion of every task the server spawns: whatever escapes a task is
// logged, and the server goes on.
auto report_escaped(const char* task) {
  return [task](std::exception_ptr escaped) {
    if (!escaped) return;
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
      log::web().error("{} failed: {}", task, error.what());
    } catch (...) {
      log::web().error("{} failed", task);
    }
  };
}

}  // namespace

// One accepted connection. The session coroutine owns it; the server's lists
// only point at it while it is alive.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

  tcp::socket socket;
  asio::steady_timer timer;  // the current deadline; closes the socket when it passes
  std::list<Connection*>* queue = nullptr;
  std::list<Connection*>::iterator queued_at;
  bool counted = true;
};

struct WebServer::State : std::enable_shared_from_this<WebServer::State> {
  State(asio::io_context& io_, WebBackend& app_, std::string host_, int port_, bool allow_remote_,
        ServerLimits limits_)
      : io(io_), app(app_), host(std::move(host_)), port(port_), allow_remote(allow_remote_), limits(limits_),
        mime(MimeTypes::load()), acceptor(io_), retry_timer(io_) {}

  asio::io_context& io;
  WebBackend& app;
  std::string host;
  int port;
  bool allow_remote;
  ServerLimits limits;
  MimeTypes mime;
  mutable std::optional<ConfinedFolder> assets;  // the static folder
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  bool stopped = false;

  std::unordered_set<Connection*> all;
  // Connections that wait for their head, oldest first, and those that only
  // linger after their answer: the ones a new connection may push out.
  std::list<Connection*> waiting_head;
  std::list<Connection*> lingering;
  std::atomic<std::size_t> held{0};

  // ---- routing ----

  // The answer when the head alone decides it, else the endpoint that answers.
  struct Route {
    Response answer;
    const Endpoint* endpoint = nullptr;
  };

  Route route(const Request& request) const {
    if (!host_allowed(request, allow_remote)) return {text_response(403, "text/plain", "forbidden host")};
    if (request.path.starts_with("/static/")) return {static_file(request.path.substr(8))};
    const std::string token = app.token();
    if (request.path == "/") return {token_authorized(request, token) ? page(token) : locked_page()};
    if (!request.path.starts_with("/api/")) return {not_found()};
    if (!token_authorized(request, token)) return {jresp({{"error", "missing or wrong access token"}}, 403)};
    if (request.method == "POST" && !same_token(request.header("x-ryx-token"), token)) {
      return {jresp({{"error", "token header required"}}, 403)};
    }
    std::string name = request.path.substr(5);
    for (char& c : name) {
      if (c == '/' || c == '-') c = '_';
    }
    const Endpoints& endpoints = app.endpoints();
    const auto it = endpoints.find(name);
    if (it == endpoints.end()) return {jresp({{"error", "unknown api"}}, 404)};
    return {{}, &it->second};
  }

  // Opened at the start, or at the first request that finds it once it exists.
  const ConfinedFolder* static_folder() const {
    if (!assets) assets = ConfinedFolder::open(app.static_dir());
    return assets ? &*assets : nullptr;
  }

  Response static_file(std::string_view rest) const {
    const ConfinedFolder* folder = static_folder();
    if (!folder) return not_found();
    auto found = folder->read(rest);
    if (!found) return not_found();
    return text_response(200, mime.type_for(found->name), std::move(found->content));
  }

  Response page(std::string_view token) const {
    const auto path = app.static_dir() / "index.html";
    auto text = read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    if (!valid_utf8(*text)) throw std::runtime_error(path.string() + " is not UTF-8 text");
    replace_all(*text, "{{TOKEN}}", html_attribute(token));
    replace_all(*text, "{{VERSION}}", app.version());
    Response response = text_response(200, HTML, std::move(*text));
    response.headers.emplace_back("Set-Cookie", "ryx_t=" + percent_escape(token) + "; HttpOnly; SameSite=Strict; Path=/");
    return response;
  }

  // Needs no token, so it carries none; the program's own copy stands in when
  // the static folder has no locked page.
  Response locked_page() const {
    auto text = read_file(app.static_dir() / "locked.html");
    return text_response(200, HTML, text ? std::move(*text) : std::string(built_in_locked_page()));
  }

  asio::awaitable<Response> handle(const Request& request) {
    Route r = route(request);
    if (r.endpoint) co_return co_await (*r.endpoint)(request);
    co_return std::move(r.answer);
  }

  // ---- connections ----

  void queue(Connection& c, std::list<Connection*>* list) {
    unqueue(c);
    if (!list) return;
    c.queue = list;
    c.queued_at = list->insert(list->end(), &c);
  }

  void unqueue(Connection& c) {
    if (!c.queue) return;
    c.queue->erase(c.queued_at);
    c.queue = nullptr;
  }

  // Closes the socket at once (its pending operation ends with an error) and
  // stops counting it, so a burst of new connections never pushes out more
  // than it needs.
  void drop(Connection& c) {
    unqueue(c);
    std::error_code ignored;
    c.socket.close(ignored);
    c.timer.cancel();
    if (c.counted) {
      c.counted = false;
      held.fetch_sub(1);
    }
  }

  void arm(const std::shared_ptr<Connection>& c, std::chrono::milliseconds timeout) {
    c->timer.expires_after(timeout);
    c->timer.async_wait([c](std::error_code ec) {
      // A wait that completed just before the deadline was moved must not close.
      if (!ec && c->timer.expiry() <= Clock::now()) {
        std::error_code ignored;
        c->socket.close(ignored);
      }
    });
  }

  void disarm(Connection& c) {
    c.timer.expires_at(Clock::time_point::max());
    c.timer.cancel();
  }

  void admit(tcp::socket socket) {
    if (held.load() >= limits.max_connections) {
      std::list<Connection*>& victims = lingering.empty() ? waiting_head : lingering;
      if (victims.empty()) {
        // Every held connection is being served: the newcomer waits its turn by being refused.
        std::error_code ignored;
        socket.close(ignored);
        return;
      }
      drop(*victims.front());
    }
    auto c = std::make_shared<Connection>(std::move(socket));
    all.insert(c.get());
    held.fetch_add(1);
    queue(*c, &waiting_head);
    asio::co_spawn(io, session(shared_from_this(), c), report_escaped("connection task"));
  }

  static asio::awaitable<void> session(std::shared_ptr<State> self, std::shared_ptr<Connection> c) {
    // Also when serve throws, or the loop is destroyed with the task pending.
    struct Release {
      State& state;
      Connection& connection;
      ~Release() {
        state.drop(connection);
        state.all.erase(&connection);
      }
    } release{*self, *c};
    co_await self->serve(c);
  }

  asio::awaitable<void> serve(std::shared_ptr<Connection> c) {
    arm(c, limits.head_timeout);
    std::string data;
    std::size_t head_end = 0;
    char buffer[8 * 1024];
    for (;;) {
      auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(buffer), use_tuple);
      if (ec) co_return;
      const std::size_t before = data.size();
      data.append(buffer, n);
      if (auto end = find_head_end(data, before)) {
        head_end = *end;
        break;
      }
      if (data.size() >= MAX_HEAD_BYTES) co_return;
    }
    disarm(*c);
    unqueue(*c);
    if (head_end > MAX_HEAD_BYTES) co_return;

    auto head = parse_head(std::string_view(data).substr(0, head_end));
    if (!head) co_return;
    Request& request = head->request;

    Response response;
    if (head->refusal) {
      response = std::move(*head->refusal);
    } else {
      try {
        Route r = route(request);
        if (r.endpoint) {
          if (body_wanted(head->content_length)) {
            const auto length = static_cast<std::size_t>(head->content_length);
            request.body = data.substr(head_end, length);
            if (request.body.size() < length) {
              const std::size_t have = request.body.size();
              request.body.resize(length);
              arm(c, limits.body_timeout);
              auto [ec, n] = co_await asio::async_read(
                  c->socket, asio::buffer(request.body.data() + have, length - have), use_tuple);
              disarm(*c);
              if (ec) co_return;
            }
          }
          response = co_await (*r.endpoint)(request);
        } else {
          response = std::move(r.answer);
        }
      } catch (const std::exception& error) {
        log::web().error("request {} failed: {}", request.path, error.what());
        response = jresp({{"error", error.what()}}, 500);
      } catch (...) {
        log::web().error("request {} failed", request.path);
        response = jresp({{"error", "internal error"}}, 500);
      }
    }
    if (!c->socket.is_open()) co_return;  // the server stopped meanwhile

    const std::string answer_head = serialize_head(response);
    // HEAD gets the head a GET would get, without its body.
    const std::size_t body_sent = request.method == "HEAD" ? 0 : response.body.size();
    const std::array<asio::const_buffer, 2> answer = {asio::buffer(answer_head),
                                                      asio::buffer(response.body.data(), body_sent)};
    arm(c, limits.write_timeout);
    auto [write_error, written] = co_await asio::async_write(c->socket, answer, use_tuple);
    disarm(*c);
    if (write_error) co_return;

    // Lingering close where the client may still be sending a body we did not
    // read (of a refused head, its length is not to be trusted): tell it we
    // are done, then drop the rest. Otherwise our close is the end.
    const std::size_t after_head = data.size() - head_end;
    const bool body_unread = head->refusal || (head->content_length > 0 && request.body.empty() &&
                                               static_cast<std::uint64_t>(head->content_length) > after_head);
    if (!body_unread) co_return;
    std::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    queue(*c, &lingering);
    arm(c, limits.linger_timeout);
    for (;;) {
      auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(buffer), use_tuple);
      if (ec) break;
    }
  }

  // The listener's task; it holds the state alive while it runs.
  static asio::awaitable<void> listen(std::shared_ptr<State> self) {
    while (!self->stopped) {
      auto [ec, socket] = co_await self->acceptor.async_accept(use_tuple);
      if (self->stopped) break;
      if (ec) {
        // Out of descriptors, or a connection that died in the backlog: try again shortly.
        log::web().debug("accept failed: {}", ec.message());
        self->retry_timer.expires_after(std::chrono::milliseconds(50));
        co_await self->retry_timer.async_wait(use_tuple);
        continue;
      }
      self->admit(std::move(socket));
    }
  }

  void start() {
    if (port < 0 || port > 65535) {
      throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": not a port number");
    }
    tcp::endpoint where;
    try {
      std::error_code bad_address;
      const auto address = asio::ip::make_address(host, bad_address);
      if (bad_address) {
        tcp::resolver resolver(io);
        const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
        if (found.empty()) throw std::runtime_error("no address for " + host);
        where = found.begin()->endpoint();
      } else {
        where = tcp::endpoint(address, static_cast<unsigned short>(port));
      }
      acceptor.open(where.protocol());
      acceptor.set_option(tcp::acceptor::reuse_address(true));
      acceptor.bind(where);
      acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const std::system_error& error) {
      std::error_code ignored;
      acceptor.close(ignored);
      // The code goes with it: a host can tell a port in use from the rest.
      throw std::system_error(error.code(), "cannot listen on " + host + ":" + std::to_string(port));
    }
    port = acceptor.local_endpoint().port();
    (void)static_folder();
    asio::co_spawn(io, listen(shared_from_this()), report_escaped("listener"));
    log::web().info("web UI: http://127.0.0.1:{}/", port);
  }

  void stop() {
    stopped = true;
    std::error_code ignored;
    acceptor.close(ignored);
    retry_timer.cancel();
    for (Connection* c : all) drop(*c);
  }
};

std::filesystem::path find_static_dir(const std::filesystem::path& program_dir) {
  const auto beside = program_dir / "web" / "static";
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside / "index.html", ec)) return beside;
  // A system install: bin/ryx-reader and share/ryx-reader/web/static.
  const auto installed = program_dir.parent_path() / "share" / "ryx-reader" / "web" / "static";
  if (std::filesystem::is_regular_file(installed / "index.html", ec)) return installed;
#ifdef RYX_SOURCE_DIR
  const auto source = std::filesystem::path(RYX_SOURCE_DIR) / "web" / "static";
  if (std::filesystem::is_regular_file(source / "index.html", ec)) return source;
#endif
  return beside;
}

WebServer::WebServer(asio::io_context& io, WebBackend& app, std::string host, int port, bool allow_remote,
                     ServerLimits limits)
    : state_(std::make_shared<State>(io, app, std::move(host), port, allow_remote, limits)) {}

WebServer::~WebServer() { state_->stop(); }

void WebServer::start() { state_->start(); }
void WebServer::stop() { state_->stop(); }
int WebServer::port() const { return state_->port; }
std::size_t WebServer::connections() const { return state_->held.load(); }
asio::awaitable<Response> WebServer::handle(const Request& request) { return state_->handle(request); }

}  // namespace ryx
