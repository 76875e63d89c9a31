#pragma once
// The persistent form of the thread engine's state (engine_state.json).

#include "threads/thread.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ryx {

using ChannelStates = std::map<std::int64_t, ChannelState>;

[[nodiscard]] std::string state_to_json(const ChannelStates& channels);

// The state in the text, or nothing when any part of it is malformed: a
// partly read state is never returned.
[[nodiscard]] std::optional<ChannelStates> state_from_json(std::string_view text);

}  // namespace ryx
