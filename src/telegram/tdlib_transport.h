#pragma once
// One TDLib client instance on libtdjson. A request goes out only after the
// read-only guard has passed the MTProto requests its function performs
// (tdlib_requests), carrying an id of its own in "@extra"; the answer with
// that id completes the coroutine that sent it. Every other object is an
// update: on_update() sees each one on the event loop as it arrives, and the
// ones it queues are delivered one at a time, in the order received. The
// library's receive thread only posts onto the loop.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "util/json.h"

namespace ryx {

class TdjsonLibrary;

class TdlibTransport : public std::enable_shared_from_this<TdlibTransport> {
 public:
  TdlibTransport(asio::any_io_executor executor, std::shared_ptr<TdjsonLibrary> library);
  virtual ~TdlibTransport();
  TdlibTransport(const TdlibTransport&) = delete;
  TdlibTransport& operator=(const TdlibTransport&) = delete;

  // The answer, or the library's error thrown (FloodWaitError for a flood
  // wait); a request the guard refuses throws before anything is sent.
  // The instance is created with the first request. 0 seconds: no limit.
  asio::awaitable<json> request(json query, double timeout_seconds);

  [[nodiscard]] const asio::any_io_executor& executor() const { return executor_; }
  [[nodiscard]] bool started() const { return started_; }
  // The library reported the instance closed (authorizationStateClosed).
  [[nodiscard]] bool closed() const { return closed_; }
  // release() was called: nothing is received or delivered any more.
  [[nodiscard]] bool released() const { return released_; }

 protected:
  // Closes the instance unless the library has closed it already, lets go of
  // it and ends the requests still waiting. Does nothing before the first
  // request.
  void release();

  // Called on the loop for each object that answers no request.
  virtual void on_update(json& update) = 0;
  // Called for each queued update once the one before it has been
  // delivered; what it throws is logged.
  virtual asio::awaitable<void> deliver(const json& update) = 0;
  void enqueue(json update);

 private:
  struct Pending;

  void start();
  void on_object(const std::string& text);
  void end_pending();
  std::int64_t send_screened(json& query);
  json take_answer(Pending& p, std::int64_t extra, const std::string& function);
  static asio::awaitable<void> consume(std::shared_ptr<TdlibTransport> self);

  asio::any_io_executor executor_;
  std::shared_ptr<TdjsonLibrary> library_;
  int id_ = 0;
  bool started_ = false;
  bool closed_ = false;
  bool released_ = false;
  std::int64_t next_extra_ = 0;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::deque<json> updates_;
  bool consuming_ = false;
};

}  // namespace ryx
