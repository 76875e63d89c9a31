/*
 * Runs a program in the background over pipes or a pseudo-terminal and collects its output in
 * memory. The parent's ends are non-blocking, and drain() moves what has arrived into out_ and
 * err_. out(), err() and wait() go through it, so waiting in a loop also keeps the child from
 * stalling on a full pipe. wait() reaps the child and keeps the result in status_, which tells the
 * destructor whether there is still a process to kill. The free functions start servers on
 * loopback ports and send them requests.
 */
#include "support/process.h"

#include "support/run_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace ryx::test {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env, Streams streams) {
  int out_pipe[2] = {-1, -1}, err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the started program; the copies dup2 makes on 0, 1
  // and 2 do not carry the flag and stay open.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (streams == Streams::pipes && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Both arrays are built before the fork, because the child of a threaded process should not
  // allocate memory. env_strings must outlive envp, which points into it.
  std::vector<std::string> env_strings = environment_with(env);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  if (streams == Streams::terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    // forkpty makes the terminal the child's standard input, output and error.
    pid_ = ::forkpty(&out_fd_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
      ::dup2(err_pipe[1], 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::fcntl(out_fd_, F_SETFD, FD_CLOEXEC);
  } else {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    out_fd_ = out_pipe[0];
  }
  ::close(err_pipe[1]);
  err_fd_ = err_pipe[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
  // Without a status the child has not been reaped, so pid_ still belongs to it. The waitpid after
  // the kill leaves no zombie behind.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::drain() {
  char buf[4096];
  for (auto [fd, sink] : {std::pair{out_fd_, &out_}, std::pair{err_fd_, &err_}}) {
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // Covers nothing to read yet, the end of the stream, and the error a terminal gives once its
      // other side is closed.
      if (n <= 0) break;
      sink->append(buf, static_cast<size_t>(n));
    }
  }
}

const std::string& Process::out() {
  drain();
  return out_;
}

const std::string& Process::err() {
  drain();
  return err_;
}

bool Process::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out().find(text) == std::string::npos) {
    // The output is searched before the clock is read, so even a zero timeout gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Process::signal(int sig) { ::kill(pid_, sig); }

void Process::type(const std::string& keys) {
  if (::write(out_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("cannot type on the terminal");
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // The child has ended, so this picks up the last output it wrote before exiting.
      drain();
      // An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool ended_with_port_in_use(Process& process) {
  return process.wait(std::chrono::milliseconds(0)).has_value() &&
         process.err().find("Address already in use") != std::string::npos;
}

int start_serving(std::unique_ptr<Process>& process, const std::function<std::unique_ptr<Process>(int port)>& start,
                  const std::string& ready, std::chrono::milliseconds timeout, int preferred) {
  // Each try lost to another program costs one short start; a handful of
  // losses in a row would mean something other than chance holds the ports.
  constexpr int TRIES = 8;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    const int port = attempt == 0 && preferred != 0 ? preferred : free_port();
    process = start(port);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Asked before the output is searched: a server that printed ready and then ended is still
      // found ready, as wait() has drained its last output.
      const bool ended = process->wait(std::chrono::milliseconds(10)).has_value();
      if (process->out().find(ready) != std::string::npos) return port;
      if (ended) break;
      if (std::chrono::steady_clock::now() > deadline) return 0;
    }
    // Only a taken port is worth another try; after any other ending the caller gets 0 and the
    // ended process to look at.
    if (!ended_with_port_in_use(*process)) return 0;
  }
  return 0;
}

// The answer ends when the server closes the connection or the timeout passes; Content-Length is
// not read. On a connection the server keeps open, the call lasts the whole timeout.
std::string http_request(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed early into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd p{fd, POLLIN, 0};
  while (std::chrono::steady_clock::now() < deadline) {
    // The short poll lets the loop look at the deadline every 50 ms while the server is silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace ryx::test
