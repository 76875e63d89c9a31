#pragma once
// A raw blocking HTTP client for tests: sends exactly the bytes given and
// reads until the server closes, so malformed requests and unanswered
// connections can be seen as they are.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryx::test {

// One TCP connection to 127.0.0.1.
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&&) = delete;
  Client(const Client&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // Sends everything; false when the server refused more (closed or reset).
  bool send(std::string_view bytes);
  // Everything up to the server's close, or what came within timeout.
  [[nodiscard]] std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the last read_all ended in a reset rather than the server's orderly close.
  [[nodiscard]] bool was_reset() const { return reset_; }
  // Whether the server has closed (or reset) the connection within timeout,
  // without sending anything.
  [[nodiscard]] bool closed_silently(std::chrono::milliseconds timeout);
  // Ends our sending side; the server sees the end of the request stream.
  void shutdown_send();
  void close();

 private:
  int fd_ = -1;
  bool reset_ = false;
};

struct Answer {
  bool answered = false;  // false: closed without any byte
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  [[nodiscard]] std::string header(std::string_view name) const;  // first with that exact name, or ""
};

[[nodiscard]] Answer parse_answer(const std::string& raw);

// Sends the request on a new connection and reads the answer.
[[nodiscard]] Answer exchange(int port, std::string_view request);

// "GET <target> HTTP/1.1" with Host 127.0.0.1 (unless headers name another) and the extra header lines.
[[nodiscard]] std::string request_text(std::string_view method, std::string_view target,
                                       const std::vector<std::string>& header_lines = {}, std::string_view body = {},
                                       bool with_host = true);

}  // namespace ryx::test
