#pragma once
// The journal lines written after a given sequence number, read back from the
// end of the journal (and of the previous journal when the number lies
// before the current one's first line). A last line without its line end is
// still being written, or was cut short, and is left out.

#include "bridge/protocol.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ryx {

[[nodiscard]] std::vector<Fields> journal_lines_after(const std::filesystem::path& journal,
                                                      const std::filesystem::path& previous, std::int64_t seq);

// True when the line is the journal line of `event` (whatever its number and
// write time): same kind, channel, message, thread, index and edit time.
[[nodiscard]] bool line_is_event(const Fields& line, const Event& event);

}  // namespace ryx
