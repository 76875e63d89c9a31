#include "telegram/tdjson_library.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>

#include "util/env.h"
#include "util/log.h"
#include "util/program_dir.h"

namespace ryx {
namespace {

// The sanitizer runtime refuses deep binding; sanitizer builds run only the
// test double, which carries no OpenSSL of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr int DEEP_BIND = 0;
#else
constexpr int DEEP_BIND = RTLD_DEEPBIND;
#endif

constexpr const char* LIBRARY_NAME = "libtdjson.so";
constexpr const char* NPM_PATH = "node_modules/@prebuilt-tdlib/linux-x64-glibc/libtdjson.so";

// TDLib's own messages: 0 fatal, 1 error, 2 warning. Called on TDLib's
// threads; spdlog's loggers are thread-safe.
void on_library_message(int verbosity, const char* message) {
  std::string_view text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (verbosity <= 0)
    log::library().critical("{}", text);
  else if (verbosity == 1)
    log::library().error("{}", text);
  else
    log::library().warn("{}", text);
}

// The client id an object belongs to: TDLib appends "@client_id" to every object.
int client_id_of(std::string_view text) {
  constexpr std::string_view key = "\"@client_id\":";
  const auto at = text.rfind(key);
  if (at == std::string_view::npos) return 0;
  return std::atoi(std::string(text.substr(at + key.size(), 12)).c_str());
}

bool reports_closed(std::string_view text) {
  return text.find("\"updateAuthorizationState\"") != std::string_view::npos &&
         text.find("\"authorizationStateClosed\"") != std::string_view::npos;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Loaded libraries are never unloaded: TDLib keeps threads of its own.
std::map<fs::path, std::shared_ptr<TdjsonLibrary>>& registry() {
  static std::map<fs::path, std::shared_ptr<TdjsonLibrary>> libraries;
  return libraries;
}

}  // namespace

std::vector<fs::path> tdjson_candidates(const fs::path& explicit_path) {
  std::vector<fs::path> out;
  // A library named by the caller or the user is the only candidate: another
  // copy found instead would hide the mistake.
  if (!explicit_path.empty()) return {explicit_path};
  if (auto named = env_var("RYX_TDJSON")) return {fs::path(*named)};
  const fs::path dir = program_dir();
  if (!dir.empty()) {
    out.push_back(dir / LIBRARY_NAME);
    for (fs::path up = dir;; up = up.parent_path()) {
      out.push_back(up / NPM_PATH);
      if (up == up.parent_path()) break;
    }
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) out.push_back(cwd / NPM_PATH);
  return out;
}

namespace {

#if defined(RYX_PACKAGED)
// The package puts the library beside the program.
constexpr const char* NOT_INSTALLED =
    "The Telegram client library (libtdjson) is not installed: reinstall the ryx-reader package, "
    "or name the file in RYX_TDJSON.";
#else
constexpr const char* NOT_INSTALLED =
    "The Telegram client library (libtdjson) is not installed: run scripts/setup.sh, "
    "or name the file in RYX_TDJSON.";
#endif

// The complaint about a RYX_TDJSON that names no file, or "".
std::string named_file_problem(const fs::path& explicit_path) {
  const auto named = env_var("RYX_TDJSON");
  if (!named || !explicit_path.empty()) return "";
  std::error_code ec;
  const char* problem = !fs::exists(*named, ec)           ? "does not exist"
                        : !fs::is_regular_file(*named, ec) ? "is not a file"
                                                           : nullptr;
  if (problem == nullptr) return "";
  return "RYX_TDJSON names " + *named + ", which " + problem +
         ": name the Telegram client library (libtdjson.so) there, or unset RYX_TDJSON.";
}

}  // namespace

bool TdjsonLibrary::exists(const fs::path& explicit_path, std::string& error) {
  error = named_file_problem(explicit_path);
  if (!error.empty()) return false;
  for (const fs::path& candidate : tdjson_candidates(explicit_path)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return true;
  }
  error = NOT_INSTALLED;
  return false;
}

std::shared_ptr<TdjsonLibrary> TdjsonLibrary::load(const fs::path& explicit_path, std::string& error) {
  std::lock_guard lock(registry_mutex());
  error = named_file_problem(explicit_path);
  if (!error.empty()) return nullptr;
  for (const fs::path& candidate : tdjson_candidates(explicit_path)) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    const fs::path path = fs::weakly_canonical(candidate, ec);
    if (auto it = registry().find(path); it != registry().end()) return it->second;

    // Deep binding: the library carries and exports its own OpenSSL, and this
    // process links the system's OpenSSL; without it the library's calls could
    // bind to ours.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | DEEP_BIND);
    if (!handle) {
      const char* why = dlerror();
      error = "cannot load " + path.string() + ": " + (why ? why : "unknown error");
      continue;
    }
    std::shared_ptr<TdjsonLibrary> lib(new TdjsonLibrary());
    lib->path_ = path;
    lib->handle_ = handle;
    lib->create_client_id_ = reinterpret_cast<int (*)()>(dlsym(handle, "td_create_client_id"));
    lib->send_ = reinterpret_cast<void (*)(int, const char*)>(dlsym(handle, "td_send"));
    lib->receive_ = reinterpret_cast<const char* (*)(double)>(dlsym(handle, "td_receive"));
    lib->execute_ = reinterpret_cast<const char* (*)(const char*)>(dlsym(handle, "td_execute"));
    if (!lib->create_client_id_ || !lib->send_ || !lib->receive_ || !lib->execute_) {
      error = path.string() + " is not the Telegram client library (td_* functions missing)";
      continue;  // left loaded: unloading a half-initialised library is not worth the risk
    }
    // Before any client exists: TDLib's default writes verbose logs to
    // standard error. Its warnings and errors go to our log instead.
    (void)lib->execute(R"({"@type":"setLogStream","log_stream":{"@type":"logStreamEmpty"}})");
    (void)lib->execute(R"({"@type":"setLogVerbosityLevel","new_verbosity_level":2})");
    using LogCallback = void (*)(int, const char*);
    if (auto set_callback =
            reinterpret_cast<void (*)(int, LogCallback)>(dlsym(handle, "td_set_log_message_callback")))
      set_callback(2, &on_library_message);
    registry().emplace(path, lib);
    return lib;
  }
  if (error.empty()) error = NOT_INSTALLED;
  return nullptr;
}

TdjsonLibrary::~TdjsonLibrary() { stop(0); }

int TdjsonLibrary::create_client(Sink sink) {
  std::lock_guard lock(mutex_);
  const int id = create_client_id_();
  sinks_[id] = std::move(sink);
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] { _receive_loop(); });
  }
  return id;
}

void TdjsonLibrary::release_client(int client_id, bool closed) {
  std::lock_guard lock(mutex_);
  sinks_.erase(client_id);
  // The receive thread may have seen the end before the client's loop did.
  if (!closed && !ended_.count(client_id)) closing_.insert(client_id);
}

void TdjsonLibrary::send(int client_id, const std::string& request) { send_(client_id, request.c_str()); }

std::string TdjsonLibrary::execute(const std::string& request) {
  const char* answer = execute_(request.c_str());
  return answer ? answer : "";
}

void TdjsonLibrary::stop(double seconds) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return;
  closed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return closing_.empty(); });
  stopping_ = true;
  lock.unlock();
  thread_.join();
}

void TdjsonLibrary::_receive_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // May return nothing before the timeout; the loop, not the timeout, decides when to end.
    const char* received = receive_(0.2);
    if (!received) continue;
    std::string text(received);  // the buffer is reused by the next call
    const int id = client_id_of(text);
    std::lock_guard lock(mutex_);
    const bool ended = reports_closed(text);
    if (ended) ended_.insert(id);
    if (auto it = sinks_.find(id); it != sinks_.end()) {
      it->second(std::move(text));
    } else if (ended && closing_.erase(id)) {
      closed_.notify_all();
    }
  }
}

}  // namespace ryx
