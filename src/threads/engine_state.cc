// The engine state is one JSON object:
//
//   { "<channel id>": { "threads": { "<key>": {17 Thread fields}, ... },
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

#include "util/json.h"
#include "util/utf.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ryx {
namespace {

// ---- writing ----

void put_string(std::string& out, std::string_view s) {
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
// unreadable, so those are written as the largest finite value (or 0).
void put_double(std::string& out, double v) {
  if (std::isnan(v)) v = 0.0;
  if (std::isinf(v)) v = v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <class T, class Put>
void put_list(std::string& out, const std::vector<T>& list, Put put) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    put(out, list[i]);
  }
  out += ']';
}

void put_doubles(std::string& out, const std::vector<double>& list) {
  put_list(out, list, put_double);
}
void put_strings(std::string& out, const std::vector<std::string>& list) {
  put_list(out, list, [](std::string& o, const std::string& s) { put_string(o, s); });
}
void put_ints(std::string& out, const std::vector<int>& list) {
  put_list(out, list, [](std::string& o, int v) { put_int(o, v); });
}

void put_thread(std::string& out, const Thread& t) {
  out += "{\"key\":";
  put_string(out, t.key);
  out += ",\"mid\":";
  put_int(out, t.mid);
  out += ",\"ts\":";
  put_int(out, t.ts);
  out += ",\"sym\":";
  put_string(out, t.sym);
  out += ",\"side\":";
  put_string(out, t.side);
  out += ",\"order\":";
  put_string(out, t.order);
  out += ",\"entry\":";
  put_doubles(out, t.entry);
  out += ",\"sl\":";
  put_double(out, t.sl);
  out += ",\"sl_unit\":";
  put_string(out, t.sl_unit);
  out += ",\"tps\":";
  put_doubles(out, t.tps);
  out += ",\"tp_unit\":";
  put_string(out, t.tp_unit);
  out += ",\"lot\":";
  put_double(out, t.lot);
  out += ",\"risk\":";
  put_double(out, t.risk);
  out += ",\"status\":";
  put_string(out, t.status);
  out += ",\"last_ts\":";
  put_int(out, t.last_ts);
  out += ",\"hits\":";
  put_ints(out, t.hits);
  out += ",\"hash\":";
  put_string(out, t.hash);
  out += '}';
}

void put_msg(std::string& out, const MsgInfo& m) {
  out += "{\"kind\":";
  put_string(out, m.kind);
  out += ",\"thread\":";
  put_string(out, m.thread);
  out += ",\"targets\":";
  put_strings(out, m.targets);
  out += ",\"acts\":";
  put_strings(out, m.acts);
  out += ",\"ts\":";
  put_int(out, m.ts);
  out += '}';
}

// ---- reading ----

struct Malformed : std::runtime_error {
  Malformed() : std::runtime_error("malformed engine state") {}
};

void expect(bool ok) {
  if (!ok) throw Malformed();
}

std::int64_t whole_number(std::string_view s) {
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  expect(!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size());
  return v;
}

void read(const json& j, std::string& v) {
  expect(j.is_string());
  v = j.get<std::string>();
}
void read(const json& j, std::int64_t& v) {
  expect(j.is_number_integer());
  if (j.is_number_unsigned()) expect(j.get<std::uint64_t>() <= std::uint64_t(INT64_MAX));
  v = j.get<std::int64_t>();
}
void read(const json& j, int& v) {
  std::int64_t wide = 0;
  read(j, wide);
  expect(wide >= INT32_MIN && wide <= INT32_MAX);
  v = static_cast<int>(wide);
}
void read(const json& j, double& v) {
  expect(j.is_number());
  v = j.get<double>();
}
template <class T>
void read(const json& j, std::vector<T>& v) {
  expect(j.is_array());
  v.clear();
  v.reserve(j.size());
  for (const auto& e : j) read(e, v.emplace_back());
}

// Reads the members of `obj` through `field`, which returns false for a name
// that is not a field of the record; every name in `required` must be there.
template <class Field>
void read_record(const json& obj, std::initializer_list<std::string_view> required, Field field) {
  expect(obj.is_object());
  for (const auto& [name, value] : obj.items()) expect(field(name, value));
  for (auto name : required) expect(obj.contains(name));
}

Thread read_thread(const json& obj) {
  Thread t;
  read_record(obj, {"key", "mid", "ts", "sym", "side"}, [&](const std::string& n, const json& v) {
    if (n == "key") read(v, t.key);
    else if (n == "mid") read(v, t.mid);
    else if (n == "ts") read(v, t.ts);
    else if (n == "sym") read(v, t.sym);
    else if (n == "side") read(v, t.side);
    else if (n == "order") read(v, t.order);
    else if (n == "entry") read(v, t.entry);
    else if (n == "sl") read(v, t.sl);
    else if (n == "sl_unit") read(v, t.sl_unit);
    else if (n == "tps") read(v, t.tps);
    else if (n == "tp_unit") read(v, t.tp_unit);
    else if (n == "lot") read(v, t.lot);
    else if (n == "risk") read(v, t.risk);
    else if (n == "status") read(v, t.status);
    else if (n == "last_ts") read(v, t.last_ts);
    else if (n == "hits") read(v, t.hits);
    else if (n == "hash") read(v, t.hash);
    else return false;
    return true;
  });
  return t;
}

MsgInfo read_msg(const json& obj) {
  MsgInfo m;
  read_record(obj, {"kind"}, [&](const std::string& n, const json& v) {
    if (n == "kind") read(v, m.kind);
    else if (n == "thread") read(v, m.thread);
    else if (n == "targets") read(v, m.targets);
    else if (n == "acts") read(v, m.acts);
    else if (n == "ts") read(v, m.ts);
    else return false;
    return true;
  });
  return m;
}

ChannelState read_channel(const json& obj) {
  ChannelState st;
  read_record(obj, {}, [&](const std::string& n, const json& v) {
    if (n == "threads") {
      expect(v.is_object());
      for (const auto& [key, t] : v.items()) st.threads.emplace(key, read_thread(t));
    } else if (n == "order") {
      read(v, st.order);
    } else if (n == "msgs") {
      expect(v.is_object());
      for (const auto& [id, m] : v.items()) expect(st.msgs.emplace(whole_number(id), read_msg(m)).second);
    } else {
      return false;
    }
    return true;
  });
  return st;
}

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
    bool first = true;
    for (const auto& [key, t] : st.threads) {
      if (!first) out += ',';
      first = false;
      put_string(out, key);
      out += ':';
      put_thread(out, t);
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
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  try {
    ChannelStates channels;
    for (const auto& [ch, obj] : doc->items()) {
      // "-1" and "-01" name the same channel; such a text was not written by us.
      expect(channels.emplace(whole_number(ch), read_channel(obj)).second);
    }
    return channels;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ryx
