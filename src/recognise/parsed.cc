/*
 * Turns a parsed message into a one-line summary and a JSON record, and puts its spans in order.
 * The append helpers write onto the end of the caller's string, so the summary grows in one
 * buffer, and the functions that return text wrap the same helpers. The message's kind picks the
 * layout of the summary, and a zero number or an empty list means that the value was not given.
 * Spans are written to JSON in the order they stand, so _finish has to run first where sorted
 * spans are wanted.
 */
#include "recognise/parsed.h"

#include "util/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>
#include <utility>

namespace ryx {

using namespace std::literals;

namespace {

// _fmt's text appended to `out`.
void append_fmt(std::string& out, double value) { append_fixed(out, value, 6); }

// Any other unit, the empty one included, adds nothing, so the number before it stands bare.
void append_unit(std::string& out, std::string_view unit) {
  if (unit == "pips"sv) {
    out += " pips";
  } else if (unit == "points"sv) {
    out += " pts";
  }
}

void append_joined(std::string& out, const std::vector<double>& values, char sep) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    append_fmt(out, values[i]);
  }
}

// "TP 30/60/open pips": 0 stands for an open target, one unit suffix at the end.
void append_tp_list(std::string& out, const Parsed& p) {
  out += "TP ";
  for (std::size_t i = 0; i < p.tps.size(); ++i) {
    if (i) out += '/';
    if (p.tps[i] == 0.0) {
      out += "open";
    } else {
      append_fmt(out, p.tps[i]);
    }
  }
  append_unit(out, p.tp_unit);
}

// The space between two parts of a summary line; the part is appended after it.
void next_part(std::string& line) {
  if (!line.empty()) line += ' ';
}

}  // namespace

// Each kind reads only the fields it needs: value for a price or a percentage, index for the
// number of a target. A "partial" with value 50 gives "close 50%".
void append_action_text(std::string& out, const Action& a) {
  auto index = [&] {
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a.index);
    out.append(buf, end);
  };
  if (a.kind == "be"sv) {
    out += "SL to break-even";
  } else if (a.kind == "close"sv) {
    out += "close all";
  } else if (a.kind == "partial"sv) {
    out += "close ";
    append_fmt(out, a.value);
    out += '%';
  } else if (a.kind == "close_leg"sv) {
    out += "close TP";
    index();
    out += " part";
  } else if (a.kind == "cancel"sv) {
    out += "cancel pending";
  } else if (a.kind == "tphit"sv) {
    // Index 0 is a hit with no target number and 99 stands for all targets; any other index is
    // printed, so 2 gives "TP2 hit".
    if (a.index == 0) {
      out += "TP hit";
    } else if (a.index == 99) {
      out += "all TPs hit";
    } else {
      out += "TP";
      index();
      out += " hit";
    }
  } else if (a.kind == "slhit"sv) {
    out += "SL hit";
  } else if (a.kind == "slmove"sv) {
    out += "SL to ";
    append_fmt(out, a.value);
  } else if (a.kind == "sl_tp"sv) {
    out += "SL to TP";
    index();
  } else if (a.kind == "tpmove"sv) {
    out += "TP";
    // Without a target number the text is just "TP to" and the price.
    if (a.index != 0) index();
    out += " to ";
    append_fmt(out, a.value);
  } else {
    // An unknown kind is shown under its own name rather than dropped.
    out += a.kind;
  }
}

namespace {

json spans_json(const std::vector<Span>& spans) {
  // Starting from an explicit array makes an empty span list come out as [].
  json out = json::array();
  for (const Span& s : spans) out.push_back(json::array({s.start, s.end, s.role}));
  return out;
}

}  // namespace

std::string _fmt(double value) {
  std::string text;
  append_fmt(text, value);
  return text;
}

std::string _unit(std::string_view unit) {
  std::string text;
  append_unit(text, unit);
  return text;
}

std::string action_text(const Action& a) {
  std::string text;
  append_action_text(text, a);
  return text;
}

// A signal spells out a missing stop or target as "none", while an update leaves out whatever it
// does not change. Lot and risk appear only when they are not zero.
std::string Parsed::summary() const {
  std::string line;
  line.reserve(64);
  if (kind == "SIGNAL"sv) {
    next_part(line);
    line += side;
    next_part(line);
    line += symbol;
    if (order == "LIMIT"sv || order == "STOP"sv) {
      next_part(line);
      line += order;
    }
    next_part(line);
    // The empty entry list alone decides on "@ market"; the order field is not consulted. Two
    // entries are joined as a range, such as 2340-2345.
    if (entry.empty()) {
      line += "@ market";
    } else {
      line += "@ ";
      append_joined(line, entry, '-');
    }
    next_part(line);
    if (sl == 0.0) {
      line += "SL none";
    } else {
      line += "SL ";
      append_fmt(line, sl);
      append_unit(line, sl_unit);
    }
    next_part(line);
    if (tps.empty()) {
      line += "TP none";
    } else {
      append_tp_list(line, *this);
    }
    if (lot != 0.0) {
      next_part(line);
      line += "lot ";
      append_fmt(line, lot);
    }
    if (risk != 0.0) {
      next_part(line);
      line += "risk ";
      append_fmt(line, risk);
      line += '%';
    }
    return line;
  }
  if (kind == "UPDATE"sv) {
    line += "update";
    if (!symbol.empty()) {
      line += ' ';
      line += symbol;
    }
    if (!entry.empty()) {
      line += " entry ";
      append_joined(line, entry, '-');
    }
    if (sl != 0.0) {
      line += " SL ";
      append_fmt(line, sl);
      append_unit(line, sl_unit);
    }
    if (!tps.empty()) {
      line += ' ';
      append_tp_list(line, *this);
    }
    return line;
  }
  if (kind == "FOLLOW"sv) {
    // The actions of each instrument after its name: XAUUSD: TP2 hit; EURUSD: close all.
    const std::string* named = nullptr;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      // An action without its own symbol falls back to the message's. This is a reference to the
      // stored string, not a copy, so the pointer kept in named stays valid in later rounds.
      const std::string& of = actions[i].symbol.empty() ? symbol : actions[i].symbol;
      // Only neighbouring actions share a name: actions for A, B and A again print A twice.
      if (named && *named == of) {
        line += ", ";
      } else {
        if (i) line += "; ";
        if (!of.empty()) {
          line += of;
          line += ": ";
        }
        named = &of;
      }
      append_action_text(line, actions[i]);
    }
    if (actions.empty() && !symbol.empty()) line += symbol + ": ";
    return line;
  }
  // Every kind not handled above ends here, with a stock reason if none is set.
  line += "ignored: ";
  line += reason.empty() ? std::string_view("not a signal") : std::string_view(reason);
  return line;
}

json Parsed::to_dict() const {
  json actions_json = json::array();
  for (const Action& a : actions) {
    json one{{"kind", a.kind}, {"value", a.value}, {"index", a.index}};
    // The key is present only for an action with its own symbol; the message's symbol is not
    // filled in here.
    if (!a.symbol.empty()) one["symbol"] = a.symbol;
    actions_json.push_back(std::move(one));
  }
  return json{
      {"kind", kind},
      {"symbol", symbol},
      {"side", side},
      {"order", order},
      {"entry", entry},
      {"sl", sl},
      {"sl_unit", sl_unit},
      {"tps", tps},
      {"tp_unit", tp_unit},
      {"lot", lot},
      {"risk", risk},
      {"actions", actions_json},
      {"reason", reason},
      {"spans", spans_json(spans)},
      {"text", text},
  };
}

Parsed& Parsed::_finish() {
  // Orders by start, then end, then role. It is strict, so equal spans count as sorted and keep
  // their order.
  auto before = [](const Span& a, const Span& b) {
    return std::tie(a.start, a.end, a.role) < std::tie(b.start, b.end, b.role);
  };
  if (std::is_sorted(spans.begin(), spans.end(), before)) return *this;
  // A typical message has a dozen spans: sorted by insertion in place,
  // stably, with no buffer to allocate. Long lists take the merge below,
  // where insertion would cost the square of their length.
  if (spans.size() <= 32) {
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (!before(spans[i], spans[i - 1])) continue;
      Span moving = std::move(spans[i]);
      std::size_t j = i;
      // With starts 5, 9, 7 the 7 is lifted out, 9 moves one place right and 7 lands between them.
      // Stopping at an equal span keeps the sort stable.
      for (; j > 0 && before(moving, spans[j - 1]); --j) spans[j] = std::move(spans[j - 1]);
      spans[j] = std::move(moving);
    }
    return *this;
  }
  // Sorting positions and moving each span once costs less than moving
  // the spans themselves around during the sort. Each reading step adds
  // its spans in order, so the list is a few sorted runs: merging them in
  // pairs, stably, gives the order a stable sort gives, in fewer steps.
  std::vector<std::uint32_t> order(spans.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Compares through positions, which works because no span moves until the merging is done.
  auto less = [&](std::uint32_t a, std::uint32_t b) { return before(spans[a], spans[b]); };
  std::vector<std::size_t> runs = {0};
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (before(spans[i], spans[i - 1])) runs.push_back(i);
  }
  // The end of the list closes the last run, so run r covers runs[r] up to runs[r + 1] and two
  // entries mean a single run.
  runs.push_back(spans.size());
  while (runs.size() > 2) {
    std::vector<std::size_t> merged = {0};
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
      // An odd run at the end has no partner and is carried over as it is. Bounds 0, 20, 35, 40
      // become 0, 35, 40 after one pass and 0, 40 after the next.
      if (r + 2 < runs.size()) {
        std::inplace_merge(order.begin() + runs[r], order.begin() + runs[r + 1], order.begin() + runs[r + 2], less);
      }
      merged.push_back(runs[std::min(r + 2, runs.size() - 1)]);
    }
    runs = std::move(merged);
  }
  std::vector<Span> sorted;
  sorted.reserve(spans.size());
  // Each position occurs once in order, so no span is moved from twice.
  for (std::uint32_t i : order) sorted.push_back(std::move(spans[i]));
  spans = std::move(sorted);
  return *this;
}

// Kind, reason, text and spans stand at the top level and again inside "parsed".
json reading_record(const Parsed& p) {
  return json{
      {"kind", p.kind},
      {"summary", p.summary()},
      {"reason", p.reason},
      {"text", p.text},
      {"spans", spans_json(p.spans)},
      {"parsed", p.to_dict()},
  };
}

}  // namespace ryx
