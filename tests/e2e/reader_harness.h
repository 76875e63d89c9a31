#pragma once
// A `run` of the built program for end-to-end tests of its web API: its own
// reader folder and Common folder, the Telegram test double as the client
// library, a free port, and requests over real sockets with the access token.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ryx::test {

// The channels the scenarios post their gold and forex signals in.
inline constexpr std::int64_t GOLD = -1001000000001;
inline constexpr std::int64_t FOREX = -1001000000002;
// The client library's message ids are server ids times this.
inline constexpr std::int64_t MESSAGE_ID_SHIFT = 1 << 20;

// The wall clock in whole seconds, as posts are dated.
inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct ApiAnswer {
  int status = 0;  // 0: no answer
  json body;       // the body read as JSON; discarded when it is not
  std::string bytes;  // the body as received
  std::string head;

  // For the failure messages of the tests.
  [[nodiscard]] std::string text() const { return std::to_string(status) + " " + body.dump(); }
};

struct ReaderSetup {
  // The test double's scenario; null: an empty one (connected, nobody logged in).
  json scenario = nullptr;
  // An API key in the environment, so that the reader connects.
  bool api_key = true;
  bool demo_ui = false;
  // Files written into the reader folder before the first start: relative path -> bytes.
  std::map<std::string, std::string> files = {};
  // The port tried first; 0: a free one.
  int port = 0;
  // The test double appends every request it is sent to a file (telegram_requests()).
  bool record_requests = false;
};

class RunningReader {
 public:
  explicit RunningReader(ReaderSetup setup = {});
  ~RunningReader();
  RunningReader(const RunningReader&) = delete;
  RunningReader& operator=(const RunningReader&) = delete;

  // Stops with Ctrl+C (true when the program ended with status 0) and starts
  // again on the same folders, and on the same port unless another program
  // has taken it meanwhile.
  bool stop();
  void start();

  [[nodiscard]] std::filesystem::path home() const { return dir_ / "home"; }
  [[nodiscard]] std::filesystem::path common() const { return dir_ / "common"; }
  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] Process& process() { return *process_; }

  // A request with the token header; a body is sent as JSON.
  ApiAnswer call(const std::string& method, const std::string& target, const std::optional<json>& body = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  ApiAnswer get(const std::string& target) const { return call("GET", target); }
  ApiAnswer post(const std::string& target, const json& body = json::object()) const {
    return call("POST", target, body);
  }
  // The state object; an empty object when there is no answer.
  [[nodiscard]] json state() const;
  // Hands a command to the Telegram test double (see its README: push an
  // update, confirm a QR login) and waits until the double has taken it.
  bool telegram(const json& command) const;
  // The requests the test double has been sent so far, one JSON line each
  // (with ReaderSetup::record_requests; else empty).
  [[nodiscard]] std::string telegram_requests() const;
  // Polls the state until the Telegram status is this one.
  bool wait_for_status(const std::string& status, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  [[nodiscard]] std::filesystem::path requests_path() const { return dir_ / "telegram_requests.jsonl"; }

  ReaderSetup setup_;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
  std::string token_;
};

}  // namespace ryx::test
