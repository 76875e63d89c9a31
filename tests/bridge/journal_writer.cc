// Appends events to a journal until it is killed or has written --events:
// the writer side of the crash test. Batches of 1 to --max-batch events, each
// event's text padded to about --text bytes so that the journal rotates.
//
//   journal_writer --folder DIR --state FILE [--events N] [--seed S]
//                  [--max-batch N] [--text N]
//
// Prints "start <seq>" (the number recovered at start) and flushes it before
// the first append.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "bridge/journal.h"
#include "threads/event.h"

int main(int argc, char** argv) {
  std::string folder, state;
  std::int64_t events = -1;
  unsigned seed = 1;
  int max_batch = 50;
  std::size_t text = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--folder") folder = value;
    else if (arg == "--state") state = value;
    else if (arg == "--events") events = std::stoll(value);
    else if (arg == "--seed") seed = static_cast<unsigned>(std::stoul(value));
    else if (arg == "--max-batch") max_batch = std::stoi(value);
    else if (arg == "--text") text = std::stoul(value);
  }
  if (folder.empty()) {
    std::cerr << "usage: journal_writer --folder DIR [options]\n";
    return 1;
  }
  ryx::Journal journal(folder, state.empty() ? std::nullopt : std::optional<std::filesystem::path>(state));
  std::cout << "start " << journal.seq() << std::endl;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> batch_size(1, max_batch);
  std::int64_t written = 0;
  while (events < 0 || written < events) {
    std::vector<ryx::Event> batch(static_cast<std::size_t>(batch_size(rng)));
    for (ryx::Event& e : batch) {
      e.kind = "INFO";
      e.ch = -1001000000001;
      e.mid = ++written;
      e.text = "event " + std::to_string(written) + " " + std::string(text, 'x');
    }
    journal.append(batch);
  }
  return 0;
}
