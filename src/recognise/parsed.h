#pragma once
// The reading of one message: its kind, the levels it names, the follow-up
// actions it asks for, why it was read this way, and which stretches of the
// text were read as what. Also the one-line summary users see and the reading
// record handed to the command line, the web API and the wizard.

#include "util/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace ryx {

// One follow-up action. `value` is the percentage of a partial close or the
// new price of slmove / tpmove; `index` is the TP number (from 1), 0 when
// none was named, 99 for "all targets" on tphit. `symbol` is the instrument
// the action is for when its own line or clause names another one than the
// reading's symbol, else empty.
struct Action {
  std::string kind;
  double value = 0.0;
  int index = 0;
  std::string symbol = {};

  friend bool operator==(const Action&, const Action&) = default;
};

// A stretch of Parsed::text read in a role; positions count code points, end
// exclusive. A span may be empty.
struct Span {
  int start = 0;
  int end = 0;
  std::string role;

  friend bool operator==(const Span&, const Span&) = default;
};

// The defaults are built from views: their lengths are known when
// compiling, where a C string is measured for every reading.
struct Parsed {
  std::string kind = std::string(std::string_view("INFO"));  // SIGNAL, UPDATE, FOLLOW or INFO
  std::string symbol;
  std::string side;             // BUY, SELL or empty
  std::string order = std::string(std::string_view("AUTO"));  // AUTO, MARKET, LIMIT or STOP
  std::vector<double> entry;    // none, one price, or a zone as written
  double sl = 0.0;
  std::string sl_unit = std::string(std::string_view("price"));  // price, pips or points
  std::vector<double> tps;      // in TP-number order; 0 is an open target
  std::string tp_unit = std::string(std::string_view("price"));
  double lot = 0.0;
  double risk = 0.0;
  std::vector<Action> actions;
  std::string reason;
  std::vector<Span> spans;
  std::string text;             // the normalised text that was read (UTF-8)

  [[nodiscard]] std::string summary() const;
  // The whole record as an object, fields in declaration order.
  [[nodiscard]] json to_dict() const;
  // Sorts the spans by start, end, then role.
  Parsed& _finish();
};

[[nodiscard]] std::string action_text(const Action& action);
// action_text's text appended to `out`.
void append_action_text(std::string& out, const Action& action);

// Fixed-point with six decimals, then trailing zeros and point removed.
[[nodiscard]] std::string _fmt(double value);
// " pips" for pips, " pts" for points, nothing otherwise.
[[nodiscard]] std::string _unit(std::string_view unit);

// The reading record: kind, summary, reason, text, spans, parsed.
[[nodiscard]] json reading_record(const Parsed& parsed);

}  // namespace ryx
