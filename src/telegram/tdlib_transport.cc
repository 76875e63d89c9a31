/*
 * Carries requests to the library and matches its answers to the coroutines waiting for them.
 * request() has send_screened check and send the query, then sleeps on a timer in a Pending record
 * until on_object stores the answer and cancels that timer; take_answer turns the result into a
 * return value or an exception. Objects that answer no request go to on_update, and those it
 * enqueues are handed out by a single consume coroutine. The maps, queue and flags have no lock,
 * so everything but the library's callback has to run on the executor, one handler at a time.
 */
#include "telegram/tdlib_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "telegram/guard.h"
#include "telegram/tdjson_library.h"
#include "telegram/tdlib_client.h"
#include "telegram/tdlib_objects.h"
#include "util/log.h"

namespace ryx {
namespace {

using tdlib::type_of;

// The views point at string literals, so the table can hand them out for the whole run.
struct TdlibFunction {
  std::string_view function;
  // MTProto methods, "outer>inner" for wrapped ones; empty: answered locally
  std::vector<std::string_view> methods;
};

// What each TDLib function sends to Telegram (TDLib 1.8.67). The guard judges
// a function by these requests; a function not listed here is never sent.
const std::vector<TdlibFunction>& function_table() {
  // When TDLib may use one of several methods, all are listed, since the guard has to judge each
  // one. An empty list still counts as known, unlike a missing entry.
  static const std::vector<TdlibFunction> table = {
      // local: answered by the library from memory and its database
      {"getOption", {}},
      {"getAuthorizationState", {}},
      {"close", {}},
      {"destroy", {}},
      {"closeChat", {}},
      {"getProxies", {}},
      {"addProxy", {}},
      {"removeProxy", {}},
      {"enableProxy", {}},
      {"disableProxy", {}},
      // opens the database, then the library connects: its first request is
      // help.getConfig inside the connection's initialisation wrappers
      {"setTdlibParameters", {"invokeWithLayer>initConnection>help.getConfig"}},
      // login
      {"setAuthenticationPhoneNumber", {"auth.sendCode"}},
      {"checkAuthenticationCode", {"auth.signIn", "account.getPassword"}},
      {"checkAuthenticationPassword", {"account.getPassword", "auth.checkPassword"}},
      {"requestQrCodeAuthentication", {"auth.exportLoginToken", "auth.importLoginToken"}},
      {"logOut", {"auth.logOut"}},
      // reading
      {"getMe", {"users.getUsers"}},
      {"getUser", {"users.getUsers"}},
      {"getChats", {"messages.getPinnedDialogs", "messages.getDialogs"}},
      {"getChat", {"messages.getPeerDialogs"}},
      {"getSupergroup", {"channels.getChannels"}},
      {"getBasicGroup", {"messages.getChats"}},
      {"getChatHistory", {"messages.getHistory"}},
      {"getChatMessageByDate", {"messages.getHistory"}},
      {"getMessage", {"channels.getMessages", "messages.getMessages"}},
      {"openChat",
       {"updates.getChannelDifference", "messages.getPeerSettings", "channels.getParticipants",
        "channels.getFullChannel"}},
      // writes, listed so that a refusal names the request Telegram would have received
      {"sendMessage", {"messages.sendMessage"}},
      {"sendMessageAlbum", {"messages.sendMultiMedia"}},
      {"forwardMessages", {"messages.forwardMessages"}},
      {"viewMessages", {"messages.readHistory", "messages.getMessagesViews"}},
      {"openMessageContent", {"messages.readMessageContents"}},
      {"readAllChatMentions", {"messages.readMentions"}},
      {"readAllChatReactions", {"messages.readReactions"}},
      {"toggleChatIsMarkedAsUnread", {"messages.markDialogUnread"}},
      {"sendChatAction", {"messages.setTyping"}},
      {"joinChat", {"channels.joinChannel"}},
      {"joinChatByInviteLink", {"messages.importChatInvite"}},
      {"leaveChat", {"channels.leaveChannel"}},
      {"setOption", {"account.updateStatus"}},
      {"terminateAllOtherSessions", {"auth.resetAuthorizations"}},
      {"terminateSession", {"account.resetAuthorization"}},
      {"confirmQrCodeAuthentication", {"auth.acceptLoginToken"}},
  };
  return table;
}

}  // namespace

std::optional<std::vector<TelegramRequest>> tdlib_requests(std::string_view function) {
  for (const TdlibFunction& entry : function_table()) {
    if (entry.function != function) continue;
    std::vector<TelegramRequest> out;
    for (std::string_view chain : entry.methods) {
      // "outer>inner>...": wrappers around the method that is executed.
      std::vector<std::string_view> parts;
      // Splits at each '>': "invokeWithLayer>initConnection>help.getConfig" gives three parts, and
      // a name without '>' gives one.
      for (std::size_t at = 0;;) {
        const auto next = chain.find('>', at);
        parts.push_back(chain.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
      }
      TelegramRequest request = method_request(parts.back());
      // Wraps from the inside out: help.getConfig goes into initConnection, and the result into
      // invokeWithLayer. With a single part the loop does not run.
      for (auto it = parts.rbegin() + 1; it != parts.rend(); ++it) request = wrapper_request(*it, std::move(request));
      out.push_back(std::move(request));
    }
    return out;
  }
  return std::nullopt;
}

// One waiting request. The timer serves as both time limit and wake-up signal; whether answer is
// set tells the two apart.
struct TdlibTransport::Pending {
  explicit Pending(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::optional<json> answer;
};

TdlibTransport::TdlibTransport(asio::any_io_executor executor, std::shared_ptr<TdjsonLibrary> library)
    : executor_(std::move(executor)), library_(std::move(library)) {}

TdlibTransport::~TdlibTransport() = default;

void TdlibTransport::start() {
  if (started_) return;
  started_ = true;
  // The library keeps the callback, so a strong pointer there would keep the transport alive.
  // shared_from_this also means the object must already be owned by a shared_ptr.
  std::weak_ptr<TdlibTransport> weak = shared_from_this();
  auto ex = executor_;
  id_ = library_->create_client([weak, ex](std::string text) {
    // This runs on the library's receive thread, so only the text is passed over. The pointer is
    // locked on the loop, and an object for a transport that has gone is dropped.
    asio::post(ex, [weak, text = std::move(text)] {
      if (auto self = weak.lock()) self->on_object(text);
    });
  });
}

void TdlibTransport::release() {
  if (!started_) return;
  // Sent straight to the library without the guard; the table lists close as answered locally.
  if (!closed_) library_->send(id_, R"({"@type":"close"})");
  library_->release_client(id_, closed_);
  // Set before the waiters are woken, so that take_answer reports an aborted request and not a
  // missing answer.
  released_ = true;
  end_pending();
}

void TdlibTransport::end_pending() {
  // cancel() only schedules the waiting coroutines and does not run them here, so the map does not
  // change during the loop. Each coroutine removes its own entry in take_answer.
  for (auto& [_, p] : pending_) p->timer.cancel();
}

void TdlibTransport::on_object(const std::string& text) {
  if (released_) return;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return;
  json& object = *parsed;
  if (auto extra = object.find("@extra"); extra != object.end() && extra->is_number_integer()) {
    auto it = pending_.find(extra->get<std::int64_t>());
    // An answer that comes after its request timed out finds no entry and is dropped; it is not
    // passed on as an update.
    if (it != pending_.end()) {
      // The answer is stored before the timer is cancelled, because the woken coroutine looks only
      // at the answer. Erasing the entry is harmless: the coroutine holds its own pointer to the
      // record.
      it->second->answer = std::move(object);
      it->second->timer.cancel();
      pending_.erase(it);
    }
    return;
  }
  if (type_of(object) == "updateAuthorizationState" &&
      type_of(object["authorization_state"]) == "authorizationStateClosed") {
    // Set first, so that requests woken by end_pending end as aborted and a later release() sends
    // no second close. The update itself still goes on to on_update below.
    closed_ = true;
    library_->release_client(id_, true);
    end_pending();
  }
  on_update(object);
}

void TdlibTransport::enqueue(json update) {
  updates_.push_back(std::move(update));
  if (!consuming_) {
    // Set before the coroutine starts, so that further updates join the queue instead of starting
    // a second consumer, which would break the order of delivery.
    consuming_ = true;
    asio::co_spawn(executor_, consume(shared_from_this()), asio::detached);
  }
}

asio::awaitable<void> TdlibTransport::consume(std::shared_ptr<TdlibTransport> self) {
  // Checked again after each delivery, as release() may be called while deliver() is suspended;
  // what is still queued then stays undelivered. The self argument keeps the transport alive
  // meanwhile.
  while (!self->released_ && !self->updates_.empty()) {
    json update = std::move(self->updates_.front());
    // The update leaves the queue before the wait, so one whose delivery throws is logged and not
    // tried again.
    self->updates_.pop_front();
    try {
      co_await self->deliver(update);
    } catch (const std::exception& e) {
      log::telegram().error("update handler failed: {}", e.what());
    }
  }
  // Nothing suspends between the last empty check and this line, so no update can slip in and be
  // left without a consumer.
  self->consuming_ = false;
}

std::int64_t TdlibTransport::send_screened(json& query) {
  const std::string function = type_of(query);
  auto requests = tdlib_requests(function);
  if (!requests) {
    // Not in the table: refused under the function's own name.
    TelegramRequest unknown;
    unknown.name = function;
    requests = std::vector<TelegramRequest>{unknown};
  }
  // Comes before start(), so a transport that is closed or released takes no new requests.
  if (closed_ || released_) throw TelegramError(500, "Request aborted");
  // Has to come before the send, which needs the id_ that start() sets.
  start();
  const std::int64_t extra = ++next_extra_;
  // Ids count up from 1 and are not reused, so a late answer cannot be taken for that of a newer
  // request. The id is added before the query is turned into text.
  query["@extra"] = extra;
  const std::string text = query.dump();
  // The guard gets the actual send as a callback. It returns an empty value because the real
  // answer arrives later through on_object.
  ReadOnlyClient guard([&](const std::vector<TelegramRequest>&, bool, int) {
    library_->send(id_, text);
    return json();
  });
  // A refusal throws from here, before request() has made a Pending record, so there is nothing to
  // undo.
  guard._call(*requests);
  return extra;
}

json TdlibTransport::take_answer(Pending& p, std::int64_t extra, const std::string& function) {
  if (!p.answer) {
    // Without an answer the entry is still in the map, after a timeout as well as after a close,
    // and has to be removed here.
    pending_.erase(extra);
    if (closed_ || released_) throw TelegramError(500, "Request aborted");
    throw TelegramError(-1, "no answer from the Telegram client library to " + function);
  }
  json answer = std::move(*p.answer);
  if (type_of(answer) == "error") tdlib::throw_error(answer);
  return answer;
}

asio::awaitable<json> TdlibTransport::request(json query, double timeout_seconds) {
  // Keeps the transport alive while the coroutine is suspended, even if its owner lets go of it.
  auto self = shared_from_this();
  const std::string function = type_of(query);
  const std::int64_t extra = send_screened(query);
  auto p = std::make_shared<Pending>(executor_);
  // A limit of 2.5 becomes 2.5 seconds on the steady clock; zero or less sets the latest possible
  // time, so only an answer or a close ends the wait.
  if (timeout_seconds > 0)
    p->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(timeout_seconds)));
  else
    p->timer.expires_at(std::chrono::steady_clock::time_point::max());
  // Registering after the send loses no answer: on_object is posted to the loop and cannot run
  // before this coroutine suspends below.
  pending_[extra] = p;
  // as_tuple delivers a cancelled timer as an error code instead of an exception. That code is
  // ignored: expiry, answer and close all continue here, and an answer that arrived just as the
  // time ran out still counts.
  co_await p->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return take_answer(*p, extra, function);
}

}  // namespace ryx
