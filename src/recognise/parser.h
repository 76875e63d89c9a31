#pragma once
// Reads one message text with its channel's template. Every text, valid
// UTF-8 or not, gives a reading; nothing here throws on message content.

#include "recognise/parsed.h"
#include "util/json.h"

#include <string_view>

namespace ryx {

struct Template;

// `text` is UTF-8 as it arrives from outside (invalid sequences read as
// U+FFFD). The overload without a template reads with the empty template.
[[nodiscard]] Parsed parse(std::string_view text, const Template& tpl);
[[nodiscard]] Parsed parse(std::string_view text);

// parse() followed by reading_record(): the object with the keys kind,
// summary, reason, text, spans and parsed.
[[nodiscard]] json explain(std::string_view text, const Template& tpl);

}  // namespace ryx
