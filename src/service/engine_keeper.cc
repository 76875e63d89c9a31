#include "service/engine_keeper.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <stdexcept>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/journal.h"
#include "bridge/journal_tail.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "threads/post.h"
#include "threads/state_change.h"
#include "util/failpoint.h"
#include "util/log.h"
#include "util/platform.h"

namespace ryx {
namespace {

constexpr std::size_t KEEP_RECENT = StateLog::KEEP_IDS;

std::string text_hash(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return std::to_string(h);
}

std::string id_of(char kind, std::int64_t ch, std::int64_t mid) {
  return std::string(1, kind) + ":" + std::to_string(ch) + ":" + std::to_string(mid);
}

// One version of a message: its edit time and text.
std::string edit_id_of(std::int64_t ch, const Post& post) {
  return id_of('e', ch, post.mid) + ":" + std::to_string(post.ets) + ":" + text_hash(post.text);
}

std::int64_t size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

std::vector<std::int64_t> mids_of(const json& record) {
  std::vector<std::int64_t> mids;
  if (auto it = record.find("mids"); it != record.end() && it->is_array())
    for (const auto& m : *it)
      if (m.is_number()) mids.push_back(m.get<std::int64_t>());
  return mids;
}

bool nothing_changed(const StateChange& c) {
  return c.msgs.empty() && !c.msgs_from && c.threads.empty() && c.threads_gone.empty() && c.order_push.empty() &&
         !c.order_len && !c.order && !c.thread_keys;
}

// RYX_STATE_COMPACT_BYTES sets another size at which the change log is
// folded into the snapshot (tests make compactions frequent with it).
std::uintmax_t compact_bytes() {
  const char* value = std::getenv("RYX_STATE_COMPACT_BYTES");
  const long long n = value ? std::atoll(value) : 0;
  return n > 0 ? static_cast<std::uintmax_t>(n) : StateLog::COMPACT_BYTES;
}

}  // namespace

EngineKeeper::EngineKeeper(ReaderApp& app) : app_(app), log_(app.store_.engine_path(), compact_bytes()) {}

EngineKeeper::~EngineKeeper() = default;

void EngineKeeper::_remember(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!known_.insert(id).second) continue;
    recent_.push_back(id);
    if (recent_.size() > KEEP_RECENT) {
      known_.erase(recent_.front());
      recent_.pop_front();
    }
  }
}

void EngineKeeper::install(LoadedState loaded) {
  for (const auto& note : loaded.notes) log::ryx().warn("{}", note);
  app_.engine_.replace_state(std::move(loaded.channels));
  _remember(loaded.ids);
  try {
    log_.start(loaded);
  } catch (const std::exception& e) {
    log::ryx().error("cannot keep the engine state: {}", e.what());
  }
  // Reading the state left holes the size of its text behind.
  release_free_memory();
  loaded_ = true;
  if (loaded.pending) {
    log::ryx().info("handling the last message again: the previous run stopped while it was handled");
    _remember(loaded.pending->ids);
    _run(*loaded.pending, true);
  }
}

std::vector<Event> EngineKeeper::handle(const std::string& op, const json& record) {
  if (!loaded_) throw std::runtime_error("the engine state is still being loaded; try again in a moment");
  StateInput input;
  input.op = op;
  input.record = record;
  const std::int64_t ch = int_member(record, "ch");
  if (op == "delete") {
    // Telegram deletes a message once; a notice naming it again is the same
    // notice delivered again.
    json kept = json::array();
    const auto mids = mids_of(record);
    for (const std::int64_t mid : mids) {
      const std::string id = id_of('d', ch, mid);
      if (_known(id)) continue;
      kept.push_back(mid);
      input.ids.push_back(id);
    }
    if (!mids.empty() && kept.empty()) {
      log::ryx().debug("repeated deletion notice in {} ignored", ch);
      return {};
    }
    input.record["mids"] = std::move(kept);
  } else if (op != "manual") {
    const Post post = post_from_record(record);
    // The library replays updates after a reconnection while the catch-up
    // fetches the same messages: reading one again would repeat its actions
    // on a live account. The manual test channel reuses its ids by design.
    std::string id;
    if (op == "new") {
      id = id_of('n', ch, post.mid);
      if (ch != MANUAL_CH && (app_.engine_.has_message(ch, post.mid) || _known(id))) {
        log::ryx().debug("repeated delivery of message {} in {} ignored", post.mid, ch);
        return {};
      }
      // A post caught up in its edited form: the library's later notice of
      // that edit brings the version already read.
      if (ch != MANUAL_CH && post.ets != 0) input.ids.push_back(edit_id_of(ch, post));
    } else {
      id = edit_id_of(ch, post);
      if (ch != MANUAL_CH && _known(id)) {
        log::ryx().debug("repeated delivery of an edit of message {} in {} ignored", post.mid, ch);
        return {};
      }
      input.ets = post.ets != 0 ? post.ets : static_cast<std::int64_t>(app_.now());
    }
    if (ch != MANUAL_CH) input.ids.push_back(id);
    input.hist = size_of(app_.store_.history_path(ch));
  }
  input.seq = app_.journal_ ? app_.journal_->seq() : -1;
  try {
    input.batch = log_.begin(input);
  } catch (const std::exception& e) {
    // The journal is what a trade depends on: the message is handled all the
    // same, only a kill before the next save could not be undone.
    log::ryx().error("cannot write the engine state: {}", e.what());
    input.batch = 0;
  }
  _remember(input.ids);
  failpoint("input");
  return _run(input, false);
}

std::vector<Event> EngineKeeper::_run(const StateInput& input, bool again) {
  const json& record = input.record;
  const std::int64_t ch = int_member(record, "ch");
  const bool existed = app_.engine_.channels().contains(ch);
  const ChangeWatch watch(app_.engine_.channels(), ch);
  std::vector<Event> events;
  std::int64_t mid = 0;
  std::string before;
  if (input.op == "delete") {
    events = app_.engine_.on_delete(ch, text_member(record, "chn"), mids_of(record), int_member(record, "ts"));
  } else {
    Post post = post_from_record(record);
    mid = post.mid;
    if (input.op != "manual") {
      if (!again || size_of(app_.store_.history_path(ch)) <= input.hist) {
        try {
          app_.store_.append_history(ch, record);
        } catch (const std::exception& e) {
          // A reader folder that is full or read-only loses the history
          // line, not the message's events.
          log::ryx().error("cannot write the history of channel {}: {}", ch, e.what());
        }
      }
      failpoint("history");
      if (post.text.empty()) {
        if (input.batch != 0) log_.commit(input.batch, nullptr);
        return {};
      }
    }
    if (input.op == "edit") {
      post.ets = input.ets;
      before = app_.engine_.signal_reading(ch, post.mid);
      events = app_.engine_.on_edit(post);
      // The feed shows the old reading only beside a changed one.
      if (before == app_.engine_.signal_reading(ch, post.mid)) before.clear();
    } else {
      events = app_.engine_.on_message(post);
    }
  }

  auto fresh = events.begin();
  if (again && input.seq >= 0 && app_.journal_) {
    // The lines after the journal's number at the input are this input's:
    // one writer, one input at a time, each line written whole.
    const auto lines = journal_lines_after(app_.journal_->path(), app_.journal_->prev_path(), input.seq);
    std::size_t held = 0;
    while (held < lines.size() && held < events.size() && line_is_event(lines[held], events[held])) ++held;
    if (held < lines.size())
      log::ryx().warn("the journal after line {} does not hold what the engine read again; its events are published",
                      input.seq);
    if (held > 0) log::ryx().info("{} of these events were in the journal already", held);
    fresh += static_cast<std::ptrdiff_t>(held);
  }
  app_.publish(std::vector<Event>(fresh, events.end()), before);
  failpoint("journal");

  if (input.batch != 0) {
    const StateChange change = watch.finish(app_.engine_.channels(), mid, events);
    try {
      log_.commit(input.batch, existed && nothing_changed(change) ? nullptr : &change);
    } catch (const std::exception& e) {
      log::ryx().error("cannot write the engine state: {}", e.what());
    }
  }
  failpoint("change");
  return events;
}

void EngineKeeper::save() {
  try {
    // Stopped before the state was read: read it now, so that the snapshot
    // written is the whole state and never an empty engine's.
    if (!loaded_) load();
    log_.save_snapshot(app_.engine_.to_json(), std::vector<std::string>(recent_.begin(), recent_.end()));
  } catch (const std::exception&) {
    // The state in memory is intact and the change log still holds it.
  }
}

}  // namespace ryx

namespace ryx {

asio::awaitable<void> load_engine_state(EngineKeeper& keeper) {
  auto reading = std::async(std::launch::async, [&keeper] { return keeper.read(); });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  keeper.install(reading.get());
}

}  // namespace ryx
