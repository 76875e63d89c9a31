/*
 * Works out what one engine call did to a channel and replays it on a saved state. A ChangeWatch
 * remembers the lowest message id and both ends of the thread order; finish compares them with the
 * state after the call and, guided by the returned events, builds a StateChange. change_to_json
 * and change_from_json carry it through JSON, and apply_change repeats it. Changes must be applied
 * in the order they were made, since pushes and cuts build on the order the previous one left.
 */
#include "threads/state_change.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>

namespace ryx {
namespace {

// Uses find so that looking up an unknown channel does not create it; the pointer refers into the
// caller's map.
const ChannelState* channel_of(const ChannelStates& channels, std::int64_t ch) {
  auto it = channels.find(ch);
  return it == channels.end() ? nullptr : &it->second;
}

json thread_json(const Thread& t) {
  json j = {{"key", t.key.str()}, {"mid", t.mid},         {"ts", t.ts},         {"sym", t.sym.str()},
            {"side", t.side.str()},     {"order", t.order.str()},     {"entry", t.entry.values()}, {"sl", t.sl},
            {"sl_unit", t.sl_unit.str()}, {"tps", t.tps.values()}, {"tp_unit", t.tp_unit.str()}, {"lot", t.lot},
            {"risk", t.risk},     {"status", t.status.str()},   {"last_ts", t.last_ts}, {"hits", t.hits.values()},
            {"hash", t.hash.str()}};
  // A zero fingerprint is left out, and signal_read_of reads an absent field back as zero, so the
  // round trip keeps it.
  for (std::size_t g = 0; g < t.signal_read.size(); ++g) {
    if (t.signal_read[g] != 0) j[std::string(SIGNAL_READ_FIELDS[g])] = fingerprint_text(t.signal_read[g]);
  }
  return j;
}

// An absent field stays 0, but one that is present must be a string that parses, otherwise the
// whole change is refused.
std::array<std::uint64_t, 3> signal_read_of(const json& j) {
  std::array<std::uint64_t, 3> read{};
  for (std::size_t g = 0; g < read.size(); ++g) {
    const auto it = j.find(std::string(SIGNAL_READ_FIELDS[g]));
    if (it == j.end()) continue;
    const auto value = it->is_string() ? fingerprint_value(it->get_ref<const std::string&>()) : std::nullopt;
    if (!value) throw std::runtime_error("malformed state change: a level fingerprint is not 16 hex digits");
    read[g] = *value;
  }
  return read;
}

// Whole numbers as the log writes them; anything else makes the change malformed.
std::int64_t whole(const json& j, const char* key) {
  const auto value = whole_value(j.at(key));
  if (!value) throw std::runtime_error(std::string("malformed state change: ") + key + " is not a whole number");
  return *value;
}

Hits hits_of(const json& j) {
  Hits hits;
  for (const json& hit : j.at("hits")) {
    const auto value = whole_value(hit);
    // The range is checked before the cast to int, which would otherwise alter a number that does
    // not fit.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
      throw std::runtime_error("malformed state change: a hit is not a target number");
    hits.push_back(static_cast<int>(*value));
  }
  return hits;
}

// at() and get() throw json::exception on a missing or mistyped key; change_from_json turns that
// into its own error.
Thread thread_of(const json& j) {
  return Thread{.key = j.at("key").get<std::string>(),
                .mid = whole(j, "mid"),
                .ts = whole(j, "ts"),
                .sym = j.at("sym").get<std::string>(),
                .side = j.at("side").get<std::string>(),
                .order = j.at("order").get<std::string>(),
                .entry = j.at("entry").get<std::vector<double>>(),
                .sl = j.at("sl").get<double>(),
                .sl_unit = j.at("sl_unit").get<std::string>(),
                .tps = j.at("tps").get<std::vector<double>>(),
                .tp_unit = j.at("tp_unit").get<std::string>(),
                .lot = j.at("lot").get<double>(),
                .risk = j.at("risk").get<double>(),
                .status = j.at("status").get<std::string>(),
                .last_ts = whole(j, "last_ts"),
                .hits = hits_of(j),
                .hash = j.at("hash").get<std::string>(),
                .signal_read = signal_read_of(j)};
}

json msg_json(std::int64_t id, const MsgInfo& m) {
  return {{"id", id},           {"kind", m.kind.str()},          {"thread", m.thread.str()},
          {"targets", m.targets.texts()}, {"acts", m.acts.texts()}, {"ts", m.ts}};
}

std::pair<std::int64_t, MsgInfo> msg_of(const json& j) {
  return {whole(j, "id"),
          MsgInfo{.kind = j.at("kind").get<std::string>(),
                  .thread = j.at("thread").get<std::string>(),
                  .targets = j.at("targets").get<std::vector<std::string>>(),
                  .acts = j.at("acts").get<std::vector<std::string>>(),
                  .ts = whole(j, "ts")}};
}

// Keeps the order of first appearance and skips empty keys, so events without a thread add
// nothing.
void add_once(std::vector<std::string>& keys, const std::string& key) {
  if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

}  // namespace

// Copies the values instead of pointing at them, because the engine call changes the state in
// between. For an unknown channel the size stays 0, so whatever the order holds later must be
// explained by pushes.
ChangeWatch::ChangeWatch(const ChannelStates& channels, std::int64_t ch) : ch_(ch) {
  const ChannelState* st = channel_of(channels, ch);
  if (!st) return;
  if (!st->msgs.empty()) lowest_msg_ = st->msgs.begin()->first;
  order_size_ = st->order.size();
  order_front_.assign(st->order.begin(), st->order.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(order_size_, FRONT_KEPT)));
  if (!st->order.empty()) order_back_ = st->order.back();
}

StateChange ChangeWatch::finish(const ChannelStates& channels, std::int64_t mid,
                                const std::vector<Event>& events) const {
  StateChange change;
  change.ch = ch_;
  const ChannelState* st = channel_of(channels, ch_);
  // Without state for the channel the change carries nothing but the channel id.
  if (!st) return change;

  if (mid != 0) {
    if (auto m = st->msgs.find(mid); m != st->msgs.end()) change.msgs.emplace_back(mid, m->second);
  }
  // If the lowest id was 100 before the call and is 140 after it, msgs_from becomes 140 and the
  // ids below it are dropped on replay.
  if (lowest_msg_ && !st->msgs.empty() && st->msgs.begin()->first > *lowest_msg_)
    change.msgs_from = st->msgs.begin()->first;

  // The engine changes only the message's own thread and the threads its
  // events name or its record points to.
  std::vector<std::string> keys;
  if (mid != 0) add_once(keys, thread_key(ch_, mid));
  for (const Event& e : events) add_once(keys, e.sig);
  if (mid != 0) {
    if (auto m = st->msgs.find(mid); m != st->msgs.end()) {
      add_once(keys, m->second.thread.str());
      for (const auto& k : m->second.targets) add_once(keys, k);
    }
  }
  for (const auto& k : keys)
    if (auto t = st->threads.find(k); t != st->threads.end()) change.threads.push_back(t->second);

  // New threads are appended (one "OPEN" each) and pruning cuts the oldest
  // keys; anything else is written out whole.
  std::vector<std::string> pushed;
  // The sig of an "OPEN" is taken as the new thread's key and must match the tail of the order
  // below.
  for (const Event& e : events)
    if (e.kind == EV_OPEN) pushed.push_back(e.sig);
  const std::size_t now = st->order.size();
  // With 200 keys before, one push and 200 keys now, grown is 201, so one key was cut from the
  // front and 199 old keys remain.
  const std::size_t grown = order_size_ + pushed.size();
  bool told = now <= grown && now >= pushed.size();
  const std::size_t cut = told ? grown - now : 0;
  // A cut can be told only as far as the front keys were remembered. The check on now comes first
  // in the chain and keeps the iterator within the order.
  told = told && cut <= order_front_.size() &&
         std::equal(pushed.begin(), pushed.end(), st->order.end() - static_cast<std::ptrdiff_t>(pushed.size()));
  // This wraps around when fewer keys exist than were pushed, but told is already false then and
  // kept is not read.
  const std::size_t kept = now - pushed.size();  // old keys still in the order
  // The last old key must sit just before the pushed ones, and the first remaining key must be the
  // one that followed the cut. While old keys remain, a cut of 8 leaves no remembered key to
  // compare, so it is written out whole; 7 is the longest cut told.
  if (told && kept > 0) {
    told = st->order[kept - 1] == order_back_ &&
           (cut >= order_front_.size() ? cut == order_size_ : st->order.front() == order_front_[cut]);
  }
  if (told) {
    change.order_push = std::move(pushed);
    if (cut > 0) {
      change.order_len = now;
      // A key cut from the order is reported as gone only if its thread has left the map as well.
      for (std::size_t i = 0; i < cut; ++i)
        if (const std::string key = order_front_[i].str(); !st->threads.contains(key))
          add_once(change.threads_gone, key);
    }
  } else {
    change.order.emplace(st->order.begin(), st->order.end());
    std::vector<std::string> all;
    all.reserve(st->threads.size());
    for (const auto& [key, t] : st->threads) all.push_back(key);
    // Sorted because apply_change looks keys up with a binary search.
    std::sort(all.begin(), all.end());
    change.thread_keys = std::move(all);
  }
  return change;
}

// Creates the channel when it is absent. Records are written first and removals follow, so the
// result does not depend on what was stored under the same keys.
void apply_change(ChannelStates& channels, const StateChange& change) {
  ChannelState& st = channels[change.ch];
  for (const auto& [id, m] : change.msgs) st.msgs[id] = m;
  // The record with the id msgs_from itself stays, as lower_bound stops at it.
  if (change.msgs_from) st.msgs.erase(st.msgs.begin(), st.msgs.lower_bound(*change.msgs_from));
  for (const auto& t : change.threads) st.threads.insert_or_assign(t.key, t);
  for (const auto& k : change.threads_gone) st.threads.erase(k);
  if (change.order) {
    st.order.assign(change.order->begin(), change.order->end());
  } else {
    // Pushes come before the cut because order_len counts the pushed keys: 200 keys plus one push
    // with order_len 200 drops the oldest one.
    st.order.insert(st.order.end(), change.order_push.begin(), change.order_push.end());
    if (change.order_len && *change.order_len < st.order.size())
      st.order.erase(st.order.begin(), st.order.end() - static_cast<std::ptrdiff_t>(*change.order_len));
  }
  if (change.thread_keys) {
    std::erase_if(st.threads, [&](const auto& entry) {
      KeyBuffer key;
      return !std::binary_search(change.thread_keys->begin(), change.thread_keys->end(), entry.first.text(key));
    });
  }
}

// Empty parts are left out to keep the line short. The optional parts are tested for presence, not
// for content, so an empty order is still written and clears the order on replay.
json change_to_json(const StateChange& c) {
  json out = {{"ch", c.ch}};
  if (!c.msgs.empty()) {
    json msgs = json::array();
    for (const auto& [id, m] : c.msgs) msgs.push_back(msg_json(id, m));
    out["msgs"] = std::move(msgs);
  }
  if (c.msgs_from) out["msgs_from"] = *c.msgs_from;
  if (!c.threads.empty()) {
    json threads = json::array();
    for (const auto& t : c.threads) threads.push_back(thread_json(t));
    out["threads"] = std::move(threads);
  }
  if (!c.threads_gone.empty()) out["threads_gone"] = c.threads_gone;
  if (!c.order_push.empty()) out["order_push"] = c.order_push;
  if (c.order_len) out["order_len"] = *c.order_len;
  if (c.order) out["order"] = *c.order;
  if (c.thread_keys) out["thread_keys"] = *c.thread_keys;
  return out;
}

// Library errors are rethrown as std::runtime_error; those thrown by the helpers already have that
// type and pass through the catch.
StateChange change_from_json(const json& j) {
  try {
    StateChange c;
    c.ch = whole(j, "ch");
    // Each optional key is tested with contains first, since operator[] on a const object requires
    // the key to exist.
    if (j.contains("msgs"))
      for (const auto& m : j["msgs"]) c.msgs.push_back(msg_of(m));
    if (j.contains("msgs_from")) c.msgs_from = whole(j, "msgs_from");
    if (j.contains("threads"))
      for (const auto& t : j["threads"]) c.threads.push_back(thread_of(t));
    if (j.contains("threads_gone")) c.threads_gone = j["threads_gone"].get<std::vector<std::string>>();
    if (j.contains("order_push")) c.order_push = j["order_push"].get<std::vector<std::string>>();
    if (j.contains("order_len")) {
      const std::int64_t len = whole(j, "order_len");
      // Refused before the cast, where -1 would turn into a huge length and apply_change would cut
      // nothing.
      if (len < 0) throw std::runtime_error("malformed state change: order_len is negative");
      c.order_len = static_cast<std::size_t>(len);
    }
    if (j.contains("order")) c.order = j["order"].get<std::vector<std::string>>();
    if (j.contains("thread_keys")) c.thread_keys = j["thread_keys"].get<std::vector<std::string>>();
    return c;
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("malformed state change: ") + e.what());
  }
}

}  // namespace ryx
