#include "e2e/reader_harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/temp_dir.h"

namespace ryx::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RunningReader::RunningReader(ReaderSetup setup) : setup_(std::move(setup)), port_(setup_.port) {
  fs::create_directories(common());
  if (!setup_.scenario.is_null()) write_text(dir_ / "scenario.json", setup_.scenario.dump());
  for (const auto& [path, bytes] : setup_.files) write_text(home() / path, bytes);
  start();
}

RunningReader::~RunningReader() {
  if (process_) stop();
}

void RunningReader::start() {
  std::map<std::string, std::optional<std::string>> env = {
      {"RYX_TDJSON", FAKE_TDJSON},
      {"RYX_FAKE_TDJSON_SCENARIO", setup_.scenario.is_null() ? std::nullopt
                                                               : std::optional<std::string>((dir_ / "scenario.json").string())},
      {"RYX_FAKE_TDJSON_RECORD", setup_.record_requests ? std::optional<std::string>(requests_path().string())
                                                        : std::nullopt},
      {"RYX_FAKE_TDJSON_CONTROL", (dir_ / "telegram_control").string()},
      {"RYX_API_ID", setup_.api_key ? std::optional<std::string>("12345") : std::nullopt},
      {"RYX_API_HASH", setup_.api_key ? std::optional<std::string>("0123456789abcdef0123456789abcdef") : std::nullopt},
      {"RYX_BRIDGE", std::nullopt},
      {"RYX_NO_KEYRING", "1"},
      {"RYX_DEMO_UI", setup_.demo_ui ? std::optional<std::string>("1") : std::nullopt},
  };
  const auto start_on = [&](int port) {
    return std::make_unique<Process>(RYX_READER_BIN,
                                     std::vector<std::string>{"--home", home().string(), "--common", common().string(),
                                                              "--port", std::to_string(port), "--no-browser", "run"},
                                     env);
  };
  port_ = start_serving(process_, start_on, "(press Ctrl+C to stop)\n\n", 10s, port_);
  if (port_ == 0) {
    ADD_FAILURE() << "the reader did not start: " << process_->out() << process_->err();
    return;
  }
  std::smatch m;
  const std::string out = process_->out();
  if (std::regex_search(out, m, std::regex("/\\?t=([A-Za-z0-9_-]+)"))) token_ = m[1];
}

bool RunningReader::stop() {
  process_->signal(SIGINT);
  const auto status = process_->wait(10s);
  process_.reset();
  return status == std::optional<int>(0);
}

ApiAnswer RunningReader::call(const std::string& method, const std::string& target, const std::optional<json>& body,
                              std::chrono::milliseconds timeout) const {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nx-ryx-token: " + token_ + "\r\n";
  if (body) {
    const std::string text = body->dump();
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  } else {
    request += "\r\n";
  }
  const std::string answer = http_request(port_, request, timeout);
  ApiAnswer a;
  const auto end = answer.find("\r\n\r\n");
  if (answer.size() < 12 || end == std::string::npos) return a;
  a.status = std::atoi(answer.substr(9, 3).c_str());
  a.head = answer.substr(0, end);
  a.bytes = answer.substr(end + 4);
  a.body = json::parse(a.bytes, nullptr, false);
  return a;
}

json RunningReader::state() const {
  json body = get("/api/state").body;
  return body.is_object() ? body : json::object();
}

bool RunningReader::telegram(const json& command) const {
  const fs::path file = dir_ / "telegram_control";
  write_text(dir_ / "telegram_control.tmp", command.dump() + "\n");
  fs::rename(dir_ / "telegram_control.tmp", file);
  return wait_for([&] { return !fs::exists(file); }, 5s);
}

std::string RunningReader::telegram_requests() const {
  return fs::exists(requests_path()) ? read_text(requests_path()) : std::string();
}

bool RunningReader::wait_for_status(const std::string& status, std::chrono::milliseconds timeout) const {
  return wait_for([&] { return state().value("status", "") == status; }, timeout);
}

}  // namespace ryx::test
