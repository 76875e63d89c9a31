#include "recognise/parsed.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <utility>

namespace ryx {

namespace {

std::string join_formatted(const std::vector<double>& values, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    out += _fmt(values[i]);
  }
  return out;
}

// "TP 30/60/open pips": 0 stands for an open target, one unit suffix at the end.
std::string tp_list(const Parsed& p) {
  std::string out = "TP ";
  for (std::size_t i = 0; i < p.tps.size(); ++i) {
    if (i) out += '/';
    out += p.tps[i] == 0.0 ? std::string("open") : _fmt(p.tps[i]);
  }
  return out + _unit(p.tp_unit);
}

void add_part(std::string& line, const std::string& part) {
  if (!line.empty()) line += ' ';
  line += part;
}

json spans_json(const std::vector<Span>& spans) {
  json out = json::array();
  for (const Span& s : spans) out.push_back(json::array({s.start, s.end, s.role}));
  return out;
}

}  // namespace

std::string _fmt(double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  std::string text = buf;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

std::string _unit(std::string_view unit) {
  if (unit == "pips") return " pips";
  if (unit == "points") return " pts";
  return "";
}

std::string action_text(const Action& a) {
  const std::string index = std::to_string(a.index);
  if (a.kind == "be") return "SL to break-even";
  if (a.kind == "close") return "close all";
  if (a.kind == "partial") return "close " + _fmt(a.value) + "%";
  if (a.kind == "close_leg") return "close TP" + index + " part";
  if (a.kind == "cancel") return "cancel pending";
  if (a.kind == "tphit") {
    if (a.index == 0) return "TP hit";
    if (a.index == 99) return "all TPs hit";
    return "TP" + index + " hit";
  }
  if (a.kind == "slhit") return "SL hit";
  if (a.kind == "slmove") return "SL to " + _fmt(a.value);
  if (a.kind == "sl_tp") return "SL to TP" + index;
  if (a.kind == "tpmove") return "TP" + (a.index == 0 ? std::string() : index) + " to " + _fmt(a.value);
  return a.kind;
}

std::string Parsed::summary() const {
  std::string line;
  if (kind == "SIGNAL") {
    add_part(line, side);
    add_part(line, symbol);
    if (order == "LIMIT" || order == "STOP") add_part(line, order);
    add_part(line, entry.empty() ? std::string("@ market") : "@ " + join_formatted(entry, "-"));
    add_part(line, sl == 0.0 ? std::string("SL none") : "SL " + _fmt(sl) + _unit(sl_unit));
    add_part(line, tps.empty() ? std::string("TP none") : tp_list(*this));
    if (lot != 0.0) add_part(line, "lot " + _fmt(lot));
    if (risk != 0.0) add_part(line, "risk " + _fmt(risk) + "%");
    return line;
  }
  if (kind == "UPDATE") {
    add_part(line, "update");
    if (!symbol.empty()) add_part(line, symbol);
    if (!entry.empty()) add_part(line, "entry " + join_formatted(entry, "-"));
    if (sl != 0.0) add_part(line, "SL " + _fmt(sl) + _unit(sl_unit));
    if (!tps.empty()) add_part(line, tp_list(*this));
    return line;
  }
  if (kind == "FOLLOW") {
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (i) line += ", ";
      line += action_text(actions[i]);
    }
    return symbol.empty() ? line : symbol + ": " + line;
  }
  return "ignored: " + (reason.empty() ? std::string("not a signal") : reason);
}

json Parsed::to_dict() const {
  json actions_json = json::array();
  for (const Action& a : actions) {
    actions_json.push_back(json{{"kind", a.kind}, {"value", a.value}, {"index", a.index}});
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
  auto less = [&](std::uint32_t a, std::uint32_t b) { return before(spans[a], spans[b]); };
  std::vector<std::size_t> runs = {0};
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (before(spans[i], spans[i - 1])) runs.push_back(i);
  }
  runs.push_back(spans.size());
  while (runs.size() > 2) {
    std::vector<std::size_t> merged = {0};
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
      if (r + 2 < runs.size()) {
        std::inplace_merge(order.begin() + runs[r], order.begin() + runs[r + 1], order.begin() + runs[r + 2], less);
      }
      merged.push_back(runs[std::min(r + 2, runs.size() - 1)]);
    }
    runs = std::move(merged);
  }
  std::vector<Span> sorted;
  sorted.reserve(spans.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(spans[i]));
  spans = std::move(sorted);
  return *this;
}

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
