// The engine state is one JSON object:
//
//   { "<channel id>": { "threads": { "<key>": {17 Thread fields, and the
//                                   signal_read ones that are set}, ... },
//                       "order":   [ "<key>", ... ],
//                       "msgs":    { "<message id>": {5 MsgInfo fields}, ... } },
//     ... }
//
// Channel ids and message ids are decimal integers written as member names;
// the record fields are written by name in declaration order. Only this
// program reads the file, so it is written on one line without blanks.
//
// The state is saved after every published batch and can hold some 200,000
// message records, so it is written by hand instead of through a JSON tree.
// Loading is strict: an unknown field, a missing required field or a value of
// the wrong type rejects the whole text.

#include "threads/engine_state.h"

#include <nlohmann/json.hpp>
#include "util/text.h"
#include "util/utf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>

namespace ryx {
namespace {

// ---- writing ----

void put_string(std::string& out, std::string_view s) {
  // Keys, kinds and signatures are plain ASCII with nothing to escape.
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c != '"' && c != '\\'; })) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  std::string clean;
  if (!valid_utf8(s)) {
    clean = sanitize_utf8(s);
    s = clean;
  }
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[u >> 4];
      out += HEX[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void put_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as the same double. JSON has no infinities or
// NaN; an overflowing number in a message would otherwise make the whole file
// unreadable, so those are written as the largest finite value (or 0). A
// negative zero is written as 0: "-0" reads back as the integer 0, so the
// file written from a loaded state would differ from the one it came from.
void put_double(std::string& out, double v) {
  if (std::isnan(v) || v == 0.0) v = 0.0;
  if (std::isinf(v)) v = v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <class List, class Put>
void put_list(std::string& out, const List& list, Put put) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    put(out, list[i]);
  }
  out += ']';
}

void put_doubles(std::string& out, const Levels& list) {
  put_list(out, list, put_double);
}
void put_strings(std::string& out, const std::deque<ThreadKey>& list) {
  put_list(out, list, [](std::string& o, const ThreadKey& k) {
    KeyBuffer buf;
    put_string(o, k.text(buf));
  });
}
void put_strings(std::string& out, const TextList& list) {
  out += '[';
  bool first = true;
  for (const std::string& s : list) {
    if (!first) out += ',';
    first = false;
    put_string(out, s);
  }
  out += ']';
}
void put_ints(std::string& out, const Hits& list) {
  put_list(out, list, [](std::string& o, int v) { put_int(o, v); });
}

void put_thread(std::string& out, const Thread& t) {
  KeyBuffer key;
  out += "{\"key\":";
  put_string(out, t.key.text(key));
  out += ",\"mid\":";
  put_int(out, t.mid);
  out += ",\"ts\":";
  put_int(out, t.ts);
  out += ",\"sym\":";
  put_string(out, t.sym.str());
  out += ",\"side\":";
  put_string(out, t.side.str());
  out += ",\"order\":";
  put_string(out, t.order.str());
  out += ",\"entry\":";
  put_doubles(out, t.entry);
  out += ",\"sl\":";
  put_double(out, t.sl);
  out += ",\"sl_unit\":";
  put_string(out, t.sl_unit.str());
  out += ",\"tps\":";
  put_doubles(out, t.tps);
  out += ",\"tp_unit\":";
  put_string(out, t.tp_unit.str());
  out += ",\"lot\":";
  put_double(out, t.lot);
  out += ",\"risk\":";
  put_double(out, t.risk);
  out += ",\"status\":";
  put_string(out, t.status.str());
  out += ",\"last_ts\":";
  put_int(out, t.last_ts);
  out += ",\"hits\":";
  put_ints(out, t.hits);
  out += ",\"hash\":";
  put_string(out, t.hash);
  for (std::size_t g = 0; g < t.signal_read.size(); ++g) {
    if (t.signal_read[g] == 0) continue;
    out += ",\"";
    out += SIGNAL_READ_FIELDS[g];
    out += "\":";
    put_string(out, fingerprint_text(t.signal_read[g]));
  }
  out += '}';
}

void put_msg(std::string& out, const MsgInfo& m) {
  out += "{\"kind\":";
  put_string(out, m.kind.str());
  out += ",\"thread\":";
  put_string(out, m.thread.str());
  out += ",\"targets\":";
  put_strings(out, m.targets);
  out += ",\"acts\":";
  put_strings(out, m.acts);
  out += ",\"ts\":";
  put_int(out, m.ts);
  out += '}';
}

// ---- reading ----

// The text is read in one pass of nlohmann's event parser, straight into the
// records: building a JSON tree first costs several times more for a state
// at the retention limits. Any event that does not fit the format stops the
// parse, and the caller gets nothing.

constexpr std::string_view THREAD_FIELDS[] = {"key",  "mid",     "ts",     "sym",     "side",  "order",
                                              "entry", "sl",     "sl_unit", "tps",    "tp_unit", "lot",
                                              "risk", "status", "last_ts", "hits", "hash",
                                              SIGNAL_READ_FIELDS[0], SIGNAL_READ_FIELDS[1], SIGNAL_READ_FIELDS[2]};
constexpr unsigned THREAD_REQUIRED = 0b11111;  // key, mid, ts, sym, side
constexpr std::string_view MSG_FIELDS[] = {"kind", "thread", "targets", "acts", "ts"};
constexpr unsigned MSG_REQUIRED = 0b1;  // kind

template <std::size_t N>
int field_index(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

class StateReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  ChannelStates channels;
  bool finished = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return v <= static_cast<number_unsigned_t>(INT64_MAX) && integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return real(v); }

  bool string(string_t& v) override {
    switch (at_) {
      case At::Order: ch_->order.push_back(std::move(v)); return true;
      case At::Msg:
        if (field_ == 0) msg_.kind = std::move(v);
        else if (field_ == 1) msg_.thread = std::move(v);
        else return false;
        return true;
      case At::MsgList: (field_ == 2 ? msg_.targets : msg_.acts).push_back(v); return true;
      case At::Thread:
        switch (field_) {
          case 0: thread_.key = std::move(v); return true;
          case 3: thread_.sym = v; return true;
          case 4: thread_.side = v; return true;
          case 5: thread_.order = v; return true;
          case 8: thread_.sl_unit = v; return true;
          case 10: thread_.tp_unit = v; return true;
          case 13: thread_.status = v; return true;
          case 16: thread_.hash = std::move(v); return true;
          case 17:
          case 18:
          case 19: {
            const auto value = fingerprint_value(v);
            if (!value) return false;
            thread_.signal_read[static_cast<std::size_t>(field_ - 17)] = *value;
            return true;
          }
          default: return false;
        }
      default: return false;
    }
  }

  bool start_object(std::size_t) override {
    switch (at_) {
      case At::Start: at_ = At::Channels; return true;
      case At::Channel:
        if (member_ == "threads") at_ = At::Threads;
        else if (member_ == "msgs") at_ = At::Msgs;
        else return false;
        return true;
      case At::Threads:
        thread_ = Thread();
        seen_ = 0;
        at_ = At::Thread;
        return true;
      case At::Msgs:
        msg_ = MsgInfo();
        seen_ = 0;
        at_ = At::Msg;
        return true;
      case At::Channels:
        if (!expect_value_) return false;
        expect_value_ = false;
        at_ = At::Channel;
        members_seen_ = 0;
        return true;
      default: return false;
    }
  }

  bool key(string_t& k) override {
    switch (at_) {
      case At::Channels: {
        auto ch = whole_number(k);
        // "-1" and "-01" name the same channel; such a text was not written by us.
        if (!ch || channels.contains(*ch)) return false;
        ch_ = &channels[*ch];
        expect_value_ = true;
        return true;
      }
      case At::Channel: {
        const int bit = k == "threads" ? 1 : k == "order" ? 2 : k == "msgs" ? 4 : 0;
        if (bit == 0 || (members_seen_ & bit)) return false;
        members_seen_ |= bit;
        member_ = std::move(k);
        return true;
      }
      case At::Threads:
        record_key_ = ThreadKey(k);
        return !ch_->threads.contains(record_key_);
      case At::Msgs: {
        auto id = whole_number(k);
        if (!id || ch_->msgs.contains(*id)) return false;
        msg_id_ = *id;
        return true;
      }
      case At::Thread: return take_field(THREAD_FIELDS, k);
      case At::Msg: return take_field(MSG_FIELDS, k);
      default: return false;
    }
  }

  bool end_object() override {
    switch (at_) {
      case At::Thread:
        if ((seen_ & THREAD_REQUIRED) != THREAD_REQUIRED) return false;
        ch_->threads.emplace(std::move(record_key_), std::move(thread_));
        at_ = At::Threads;
        return true;
      case At::Msg:
        if ((seen_ & MSG_REQUIRED) != MSG_REQUIRED) return false;
        ch_->msgs.emplace(msg_id_, std::move(msg_));
        at_ = At::Msgs;
        return true;
      case At::Threads:
      case At::Msgs: at_ = At::Channel; return true;
      case At::Channel: at_ = At::Channels; return true;
      case At::Channels:
        at_ = At::Done;
        finished = true;
        return true;
      default: return false;
    }
  }

  bool start_array(std::size_t) override {
    if (at_ == At::Channel && member_ == "order") {
      at_ = At::Order;
    } else if (at_ == At::Thread && (field_ == 6 || field_ == 9 || field_ == 15)) {
      at_ = At::ThreadList;
    } else if (at_ == At::Msg && (field_ == 2 || field_ == 3)) {
      at_ = At::MsgList;
    } else {
      return false;
    }
    return true;
  }

  bool end_array() override {
    switch (at_) {
      case At::Order: at_ = At::Channel; return true;
      case At::ThreadList: at_ = At::Thread; return true;
      case At::MsgList: at_ = At::Msg; return true;
      default: return false;
    }
  }

 private:
  enum class At { Start, Channels, Channel, Threads, Thread, ThreadList, Order, Msgs, Msg, MsgList, Done };

  template <std::size_t N>
  bool take_field(const std::string_view (&names)[N], std::string_view name) {
    field_ = field_index(names, name);
    if (field_ < 0 || (seen_ & (1u << field_))) return false;
    seen_ |= 1u << field_;
    return true;
  }

  bool integer(std::int64_t v) {
    if (at_ == At::Thread) {
      switch (field_) {
        case 1: thread_.mid = v; return true;
        case 2: thread_.ts = v; return true;
        case 14: thread_.last_ts = v; return true;
        default: return real(static_cast<double>(v));
      }
    }
    if (at_ == At::ThreadList && field_ == 15) {
      if (v < INT32_MIN || v > INT32_MAX) return false;
      thread_.hits.push_back(static_cast<int>(v));
      return true;
    }
    if (at_ == At::Msg && field_ == 4) {
      msg_.ts = v;
      return true;
    }
    return real(static_cast<double>(v));
  }

  bool real(double v) {
    // Too large a number reads as an infinity, which this program never writes.
    if (!std::isfinite(v)) return false;
    if (at_ == At::Thread) {
      switch (field_) {
        case 7: thread_.sl = v; return true;
        case 11: thread_.lot = v; return true;
        case 12: thread_.risk = v; return true;
        default: return false;
      }
    }
    if (at_ == At::ThreadList && (field_ == 6 || field_ == 9)) {
      (field_ == 6 ? thread_.entry : thread_.tps).push_back(v);
      return true;
    }
    return false;
  }

  At at_ = At::Start;
  ChannelState* ch_ = nullptr;
  bool expect_value_ = false;
  unsigned members_seen_ = 0;
  std::string member_;
  ThreadKey record_key_;
  std::int64_t msg_id_ = 0;
  Thread thread_;
  MsgInfo msg_;
  int field_ = -1;
  unsigned seen_ = 0;
};

}  // namespace

std::string state_to_json(const ChannelStates& channels) {
  std::string out;
  std::size_t records = 0;
  for (const auto& [ch, st] : channels) records += st.msgs.size() + st.threads.size();
  out.reserve(64 + records * 160);
  out += '{';
  bool first_ch = true;
  for (const auto& [ch, st] : channels) {
    if (!first_ch) out += ',';
    first_ch = false;
    out += '"';
    put_int(out, ch);
    out += "\":{\"threads\":{";
    // Threads by the text of their key, so that equal states give equal
    // texts. The texts are written once, side by side, for the sort.
    std::vector<KeyBuffer> texts(st.threads.size());
    std::vector<std::pair<std::string_view, const Thread*>> threads;
    threads.reserve(st.threads.size());
    for (const auto& [key, t] : st.threads) threads.emplace_back(key.text(texts[threads.size()]), &t);
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool first = true;
    for (const auto& [key, t] : threads) {
      if (!first) out += ',';
      first = false;
      put_string(out, key);
      out += ':';
      put_thread(out, *t);
    }
    out += "},\"order\":";
    put_strings(out, st.order);
    out += ",\"msgs\":{";
    first = true;
    for (const auto& [id, m] : st.msgs) {
      if (!first) out += ',';
      first = false;
      out += '"';
      put_int(out, id);
      out += "\":";
      put_msg(out, m);
    }
    out += "}}";
  }
  out += '}';
  return out;
}

std::optional<ChannelStates> state_from_json(std::string_view text) {
  StateReader reader;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok || !reader.finished) return std::nullopt;
  return std::move(reader.channels);
}

}  // namespace ryx
