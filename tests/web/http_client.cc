/*
 * Implements the blocking socket client and the text helpers around it. exchange ties them
 * together: it connects, sends the request bytes, reads until the server closes or time runs out,
 * and splits what came into an Answer. A descriptor of -1 stands for no connection, and a failed
 * connect leaves it so; reading then gives an empty string, which parses as unanswered.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ryx::test {

Client::Client(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
}

Client::~Client() { close(); }

// The source gives up its descriptor, or both destructors would close the same number.
Client::Client(Client&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Client::read_all(std::chrono::milliseconds timeout) {
  std::string out;
  reset_ = false;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (fd_ >= 0) {
    // The time left is worked out anew each round, so the timeout bounds the whole read and not
    // each wait for data.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    reset_ = n < 0 && errno == ECONNRESET;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool Client::closed_silently(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  // A readable socket with no byte to give has been closed (0) or reset (-1). If the server did
  // send something, this takes one byte of it off the stream.
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::string Answer::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "";
}

Answer parse_answer(const std::string& raw) {
  Answer answer;
  if (raw.empty()) return answer;
  answer.answered = true;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  answer.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    if (first) {
      answer.status_line = line;
      // The code starts at offset 9, after "HTTP/1.1 ", so a line needs 12 characters to hold
      // three digits; a shorter one leaves status at 0.
      if (line.size() >= 12) answer.status = std::atoi(line.c_str() + 9);
      first = false;
    } else if (const auto colon = line.find(": "); colon != std::string::npos) {
      answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    start = end + 2;
  }
  return answer;
}

Answer exchange(int port, std::string_view request) {
  Client client(port);
  client.send(request);
  return parse_answer(client.read_all());
}

std::string request_text(std::string_view method, std::string_view target, const std::vector<std::string>& header_lines,
                         std::string_view body, bool with_host) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // Without with_host the flag starts out true, so no Host line is added and a request lacking one
  // can be built.
  bool has_host = !with_host;
  for (const auto& line : header_lines) {
    if (line.size() >= 5 && (line.compare(0, 5, "Host:") == 0 || line.compare(0, 5, "host:") == 0)) has_host = true;
  }
  if (!has_host) out += "Host: 127.0.0.1\r\n";
  for (const auto& line : header_lines) out += line + "\r\n";
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace ryx::test
