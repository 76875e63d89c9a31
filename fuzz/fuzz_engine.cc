// The thread engine on arbitrary streams of new, edited and deleted
// messages, decoded from the input: every new message and every edit gives
// at least one event, and the state at the end loads back equal.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "recognise/template.h"
#include "threads/engine.h"

namespace {

const char* const TEXTS[] = {
    "GOLD BUY NOW", "BUY GOLD NOW", "GOLD SELL @ 2350 SL 2360 TP 2340 TP 2330", "SL 2340 TP 2360",
    "TP1 hit", "TP2 hit", "all TPs hit", "move SL to entry", "close half", "close all", "close it",
    "SL hit", "cancelled", "move SL to 2345", "EURUSD close it", "GOLD SELL close it", "hello",
    "GOLD BUY LIMIT @ 2340 SL 2330 TP 2360 lot 0.5", "TP1 2360 \u2705", "GOLD BUY NOW TP1 hit",
};

// Gives 0 once the input is used up, so a step cut short still decodes. It does not own the bytes.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  auto all = std::make_shared<ryx::Template>();
  all->unlinked = "all";
  const bool unlinked_all = in.next() & 1;
  // The lambda holds references, so all and unlinked_all must outlive the engine. The second
  // argument runs from 0.01 to 15.9475, never zero.
  ryx::ThreadEngine engine(
      [&](std::int64_t) { return unlinked_all ? all : nullptr; }, 0.01 + in.next() / 16.0, in.next() * 10);
  std::int64_t now = 1700000000;
  // A step takes at least four bytes: op, mid, time and pick.
  while (in.size >= 4) {
    const uint8_t op = in.next();
    // Separate bits of op choose independently: 0x32 is an edit (0x32 % 4 = 2) in channel 0 with a
    // reply byte.
    const std::int64_t ch = (op >> 4) & 1 ? 0 : -1001;
    // Only 32 ids, so that edits, deletions, replies and repeated ids often meet earlier messages.
    const std::int64_t mid = in.next() % 32;
    now += in.next() * 37;
    const uint8_t pick = in.next();
    std::string text;
    // Picks below 200 cover the 20 texts evenly; 200 gives an empty text, 255 up to 55 raw bytes.
    if (pick < 200) {
      text = TEXTS[pick % (sizeof TEXTS / sizeof *TEXTS)];
    } else {
      for (size_t n = pick - 200; n > 0 && in.size > 0; --n) text += static_cast<char>(in.next());
    }
    const std::int64_t reply = (op >> 5) & 1 ? in.next() % 32 : 0;
    switch (op % 4) {
      case 0:
      case 1:
        if (engine.on_message({.ch = ch, .chn = "c", .mid = mid, .ts = now, .reply = reply, .text = text}).empty())
          std::abort();
        break;
      case 2:
        if (engine.on_edit({.ch = ch, .chn = "c", .mid = mid, .ts = now - 5, .ets = now, .reply = reply, .text = text})
                .empty())
          std::abort();
        break;
      // Deletions may yield no events; reply may be 0 or equal mid.
      case 3: (void)engine.on_delete(ch, "c", {mid, reply}, now); break;
    }
  }
  ryx::ThreadEngine loaded;
  loaded.load_json(engine.to_json());
  if (loaded.channels() != engine.channels()) std::abort();
  return 0;
}
