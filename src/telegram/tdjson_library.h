#pragma once
// The Telegram client library's JSON interface (libtdjson), loaded at run
// time. One library per process: TDLib serves every client of the process
// from one receive queue, which exactly one thread may read. That thread
// lives here; it hands each received object to the client it names and
// touches nothing else.

#include <filesystem>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ryx {

namespace fs = std::filesystem;

// Where the library is looked for: only `explicit_path` when it is not empty,
// else only the file the environment variable RYX_TDJSON names when it is set;
// otherwise, in this order, libtdjson.so beside the program, and
// node_modules/@prebuilt-tdlib/linux-x64-glibc/libtdjson.so in the program's
// folder or any folder above it, then in the current folder.
[[nodiscard]] std::vector<fs::path> tdjson_candidates(const fs::path& explicit_path = {});

class TdjsonLibrary {
 public:
  // Receives one JSON object text (on the receive thread).
  using Sink = std::function<void(std::string text)>;

  // Whether a candidate file exists, without loading anything: the library
  // maps tens of megabytes, which a reader without an API key never needs.
  // False (with `error` set) when none exists, or when RYX_TDJSON names
  // something that is not a file.
  [[nodiscard]] static bool exists(const fs::path& explicit_path, std::string& error);

  // The first candidate that loads; nothing (with `error` set) when none does,
  // or when RYX_TDJSON names something that is not a file.
  // A path loaded once is shared by every later caller.
  [[nodiscard]] static std::shared_ptr<TdjsonLibrary> load(const fs::path& explicit_path, std::string& error);

  ~TdjsonLibrary();
  TdjsonLibrary(const TdjsonLibrary&) = delete;
  TdjsonLibrary& operator=(const TdjsonLibrary&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

  // A new client id whose objects go to sink. Starts the receive thread.
  [[nodiscard]] int create_client(Sink sink);
  // No more objects go to the sink once this returns; a client that was not
  // closed yet keeps being drained until TDLib reports it closed.
  void release_client(int client_id, bool closed);
  void send(int client_id, const std::string& request);
  // Synchronous requests (log settings and a few helpers); the answer text.
  [[nodiscard]] std::string execute(const std::string& request);
  // Waits up to `seconds` until every released client has been reported
  // closed, then stops the receive thread.
  void stop(double seconds);

 private:
  TdjsonLibrary() = default;
  void _receive_loop();

  fs::path path_;
  void* handle_ = nullptr;
  int (*create_client_id_)() = nullptr;
  void (*send_)(int, const char*) = nullptr;
  const char* (*receive_)(double) = nullptr;
  const char* (*execute_)(const char*) = nullptr;

  std::mutex mutex_;
  std::unordered_map<int, Sink> sinks_;
  std::set<int> closing_;  // released before TDLib reported them closed
  std::set<int> ended_;    // reported closed by the library
  std::condition_variable closed_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace ryx
