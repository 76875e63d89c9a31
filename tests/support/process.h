#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ryx::test {

// How a Process's standard streams are connected. `pipes`: no input, output
// and error captured through pipes. `terminal`: input and output are one
// pseudo-terminal, as in a terminal window (its line discipline applies:
// typed text is echoed, Ctrl+D ends input, output lines end in "\r\n");
// error stays a pipe so that the two outputs can be told apart.
enum class Streams { pipes, terminal };

// A program running in the background with its output captured, for tests
// that talk to it while it runs. Killed (SIGKILL) when the object goes.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env = {}, Streams streams = Streams::pipes);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads what the program has written so far (does not block).
  const std::string& out();
  const std::string& err();
  // Waits until standard output holds text, or the timeout passes.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int sig);
  // Types keys on the terminal (Streams::terminal only).
  void type(const std::string& keys);
  // The exit status (128 + signal when killed), or nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  void drain();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago. Another program may
// bind it before the one it is meant for: start servers with start_serving.
int free_port();

// Whether the program has ended because its port was taken
// ("... Address already in use").
bool ended_with_port_in_use(Process& process);

// Starts a server with start(port) and waits until it prints `ready`: on
// `preferred` when that is not 0, else on a free port. A port that another
// program took before the server bound it ends that start with the address in
// use; then the server starts again on another free port. Returns the port
// the server got ready on, or 0 when it ended for another reason or printed
// nothing in time; the last process started stays in `process` either way,
// for the failure message.
int start_serving(std::unique_ptr<Process>& process, const std::function<std::unique_ptr<Process>(int port)>& start,
                  const std::string& ready, std::chrono::milliseconds timeout, int preferred = 0);

// One HTTP/1.1 request over a fresh connection; returns the whole answer
// (head and body), or "" when the connection fails.
std::string http_request(int port, const std::string& request, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace ryx::test
