/*
 * Builds one ordered list of UTF-8 strings on the first call and hands the same list to each later
 * caller by reference. Fifteen posts are written out in full, and five longer ones are assembled
 * from a repeated paragraph and added at the end. Position and length both matter to the callers:
 * parse_inputs.cc names its output files by index, so a post inserted in the middle renames those
 * after it, while parse_instructions.cc keeps only posts of up to 500 characters.
 */
#pragma once
// Channel posts as they arrive from signal channels, for the recogniser
// benchmarks: emoji bullets and hit marks, mathematical bold and italic
// letters, full-width digits, markdown, several lines, grouped numbers,
// follow-ups, commentary and adverts, from about 50 to 1,500 characters.

#include <string>
#include <vector>

namespace ryx::bench {

// The list is a local static, so the reference stays valid until the program exits, and C++
// guarantees that it is built once even if several threads call first.
inline const std::vector<std::string>& channel_messages() {
  static const std::vector<std::string> messages = [] {
    // Neighbouring literals without a comma between them join into one post, so a dropped comma
    // merges two posts without a compile error.
    std::vector<std::string> m = {
        // short signals
        "\U0001F7E2 GOLD BUY NOW @ 2350\nSL 2340\nTP 2360 \U0001F3AF",
        "\U0001D401\U0001D414\U0001D418 \U0001D406\U0001D40E\U0001D40B\U0001D403 "
        "\U0001D7D0\U0001D7D1\U0001D7D3\U0001D7CE\n"
        "\U0001D412\U0001D40B \U0001D7D0\U0001D7D1\U0001D7D2\U0001D7CE\n"
        "\U0001D413\U0001D40F \U0001D7D0\U0001D7D1\U0001D7D4\U0001D7CE",
        "\U0001D446\U0001D438\U0001D43F\U0001D43F EUR/USD \uFF11.\uFF10\uFF18\uFF15\uFF10\n"
        "SL\uFF1A\uFF11.\uFF10\uFF19\uFF10\uFF10\nTP\uFF1A\uFF11.\uFF10\uFF18\uFF10\uFF10",
        "**US30** SELL LIMIT 38,500\n\u274C SL 38,650\n\u2705 TP1 38,300\n\u2705 TP2 38,100",
        "GBPJPY BUY 190.50 SL 189.80\nTP1 191.20\nTP2 192.00\nTP3 193.50",
        // follow-ups
        "TP1 hit \u2705\u2705 +40 pips \U0001F4B0\U0001F4B0 move SL to entry",
        "Close half now and set breakeven \U0001F512 on #GOLD",
        "\U0001F6D1 Stopped out on NAS100, we go again tomorrow \U0001F4AA\U0001F3FD",
        "XAUUSD running +120 pips \U0001F525\U0001F525\U0001F525 TP2 \u2714\uFE0F secure profits",
        // signals with decoration and adverts
        "\U0001F525\U0001F525 VIP SIGNAL \U0001F525\U0001F525\n\n"
        "\U0001F4C8 Pair: XAU/USD\n\u2B06\uFE0F Action: BUY\n\U0001F4CD Entry: 2,347.50 - 2,344.00\n"
        "\u26D4 Stop Loss: 2,338.00\n\U0001F3AF Take Profit 1: 2,352.00\n"
        "\U0001F3AF Take Profit 2: 2,358.00\n\U0001F3AF Take Profit 3: 2,366.00\n\n"
        "\u26A0\uFE0F Use proper risk management (1-2%)\n"
        "\U0001F449 Join our VIP: t.me/example_vip \U0001F448",
        "\u2728\u2728 \uFF27\uFF2F\uFF2C\uFF24 \uFF33\uFF25\uFF2C\uFF2C \u2728\u2728\r\n"
        "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\r\n"
        "\u27A1\uFE0F \uFF12\uFF13\uFF16\uFF15 \u2013 \uFF12\uFF13\uFF16\uFF18\r\n"
        "\u274C SL \uFF12\uFF13\uFF17\uFF15\r\n\u2705 TP \uFF12\uFF13\uFF15\uFF15 / \uFF12\uFF13\uFF14\uFF15\r\n"
        "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501",
        "BTC/USDT LONG \U0001F680\U0001F680\nEntry zone 64 250.5 \u2014 63 900.0\n"
        "Targets: 65 000.0 / 66 200.0 / 68 000.0\nStop: 62 800.0\nLeverage 10x \u2022 risk 1%",
        "DAX40 buy stop 18\u202F250.5 sl 18\u202F180.0 tp 18\u202F400.0 \U0001F1E9\U0001F1EA",
        "\u0634\u0631\u0627\u0621 \u0630\u0647\u0628 GOLD BUY \u0662\u0663\u0665\u0660 "
        "SL \u0662\u0663\u0664\u0660 TP \u0662\u0663\u0666\u0660 \u2705",
        "EURUSDm sell 1,0850 sl 1,0890 tp 1,0800 \u2014 Brokers: use your suffix (.a .pro)",
    };
    // Commentary and long updates: market talk with a few numbers, built
    // from paragraphs so that the corpus reaches 1,500 characters.
    const std::string paragraph =
        "\U0001F4CA Market update: gold held the 2,340 support overnight while the dollar index "
        "slipped after the CPI print. We stay patient \u23F3 and wait for a clean break above 2,360 "
        "before adding. Oil \U0001F6E2\uFE0F is ranging 78-80, no trade there. ";
    // A post has 92 fixed characters plus 222 for each paragraph with its blank line: 1 gives 314,
    // 2 gives 536 and 6 gives 1,424. Only the first is therefore short enough for
    // parse_instructions.cc.
    for (int n : {1, 2, 3, 4, 6}) {
      std::string text = "\U0001F4E2 **DAILY OUTLOOK** \U0001F4E2\n\n";
      for (int k = 0; k < n; ++k) text += paragraph + "\n\n";
      // Each long post ends in a complete signal, so the levels come after all the commentary and
      // its unrelated numbers.
      text += "\u2705 GOLD BUY 2350 SL 2340 TP 2360 / 2370\n_Not financial advice_ ~~VIP~~";
      m.push_back(std::move(text));
    }
    return m;
  }();
  return messages;
}

}  // namespace ryx::bench
