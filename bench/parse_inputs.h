#pragma once
// The texts the parse benchmark reads besides the channel posts of
// corpus.h: the short examples of the recogniser's own tables, and long
// inputs built to make a backtracking matcher stumble. parse_inputs.cc
// writes them all out for parse_identical.sh.

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace ryx::bench {

inline const std::vector<std::string>& examples() {
  static const std::vector<std::string> texts = {
      "GOLD BUY 2350 SL 2340 TP 2360",
      "XAUUSD BUY NOW\nSL 60 pips\nTP1 30 pips\nTP2 60 pips\nTP3 open",
      "EURUSD SELL NOW\nSL 25 pips\nTP 20 / 40 pips",
      "GOLD BUY LIMIT 2345 SL 2335 TP1 2355 TP2 2365 TP3 open",
      "GOLD BUY\n2350 - 2345\nSL 2330\nTP 2360",
      "GOLD BUY\nENTRY ZONE: 2350-2345",
      "XAU/USD sell now stop loss: 2360 take profit: 2330, 2320",
      "GOLD BUY 2350 SL 2340 TP 2360 LOT 0.5 RISK 2%",
      "TP1 hit, \u2705, move SL to entry",
      "CLOSE 50% AND CLOSE ALL",
      "MOVE TP2 TO 2380",
      "Gold looks bullish, waiting to buy",
      "GOLD BUY +50 pips \u2705",
      "Good morning traders! First idea of the day coming up.",
  };
  return texts;
}

// Inputs of 64 KiB built to make a backtracking matcher stumble: long runs
// of white space that normalisation keeps (vertical tabs) after words that
// start a pattern, thousands of labels and follow-up phrases, long number
// lists. Each must stay linear in its length: milliseconds, not seconds.
struct LongInput {
  const char* name;
  std::string text;
};

inline std::string repeated(const std::string& piece, std::size_t bytes = 65536) {
  std::string out;
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// Words drawn with a fixed linear congruential sequence, so every run reads
// the same text: either made-up words of three to eight letters, or the
// words that start labels and follow-up phrases, with numbers among them.
inline std::string drawn_words(bool keywords) {
  static const char* const WORDS[] = {"TP",   "SL",    "BUY",   "GOLD", "CLOSE", "HALF",   "MOVE",   "TO",   "BE",
                                      "HIT",  "1",     "2350",  "\n",   "50%",   "ALL",    "NOW",    "STOP", "SET",
                                      "ENTRY", "TAKE", "PROFIT", "NO",  "CANCEL", "/",      "-",      "@"};
  std::uint32_t state = 7;
  auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
  std::string out;
  while (out.size() < 65000) {
    if (keywords) {
      out += WORDS[next() % std::size(WORDS)];
    } else {
      for (std::uint32_t n = 3 + next() % 6; n > 0; --n) out += static_cast<char>('A' + next() % 26);
    }
    out += ' ';
  }
  return out;
}

inline const std::vector<LongInput>& long_inputs() {
  static const std::vector<LongInput> inputs = [] {
    const std::string run(65500, '\x0b');
    return std::vector<LongInput>{
        {"be_then_space_run", "\nBE" + run + "X"},
        {"close_then_space_run", "\nCLOSE" + run + "!" + "X"},
        {"move_tp_then_space_run", "MOVE TP" + run + "X"},
        {"move_sl_then_space_run", "MOVE SL" + run + "X"},
        {"sl_then_space_run", "GOLD BUY SL" + run + "X"},
        {"tp_index_then_space_run", "TP1" + run + "X"},
        {"lot_then_space_run", "LOT" + run + "X"},
        {"risk_then_space_run", "RISK" + run + "X"},
        {"labels", repeated("TP ")},
        {"be_lines", repeated("BE\n")},
        {"hit_phrases", repeated("TP1 HIT ")},
        {"number_list", "GOLD BUY " + repeated("1 ", 65520)},
        {"slash_list", "TP " + repeated("1/", 65520)},
        {"dashes", repeated("-")},
        {"digits", "BUY GOLD " + std::string(65520, '7')},
        {"signals", repeated("GOLD BUY 2350 SL 2340 TP 2360 / 2370 close 50% ")},
        {"emoji_and_targets", repeated("\u2705\U0001F525 TP")},
        {"distinct_words", drawn_words(false)},
        {"keyword_soup", drawn_words(true)},
        {"other_label_then_space_run", "ALTIN ALI\u015E ZARAR" + run + "X"},
        {"other_language_signals", repeated("\u0417\u041E\u041B\u041E\u0422\u041E \u041F\u041E\u041A\u0423\u041F\u041A\u0410 "
                                            "2350 \u0421\u0422\u041E\u041F 2340 \u0426\u0415\u041B\u042C 2360 ")},
        {"marked_words", repeated("\u0938\u094B\u0928\u093E \u0916\u0930\u0940\u0926\u0947\u0902 "
                                  "\u091F\u093E\u0930\u0917\u0947\u091F ")},
        // Marks that label levels, after an SL label, after a target's price.
        {"level_marks", "GOLD BUY " + repeated("SL \u26D4 1 \u26D4 2 TP1 3 \U0001F3AF 4 TP2 hit ")},
    };
  }();
  return inputs;
}

}  // namespace ryx::bench
