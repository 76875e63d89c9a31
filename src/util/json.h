#pragma once
// JSON as the reader writes it: key order kept (ordered_json everywhere),
// characters outside ASCII written as UTF-8, never as escapes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ryx {

using json = nlohmann::ordered_json;

// The one-line form of history and archive lines: one blank after every
// colon and after every comma between members, no other white space
// ({"ch": -100, "text": "x"}). Invalid UTF-8 in strings becomes U+FFFD.
[[nodiscard]] std::string dump_line(const json& value);

// Pretty form: two blanks of indentation per level, "{}" and "[]" for empty
// containers, no line end after the last brace.
[[nodiscard]] std::string dump_pretty(const json& value);

// The pretty form for people to read: the same, except that a list holding
// no list or object stays on one line in the one-line form ([0, 4, "symbol"]).
[[nodiscard]] std::string dump_readable(const json& value);

// Whether a value counts as set: false, null, 0 and empty texts, lists and
// objects do not; everything else does.
[[nodiscard]] bool truthy(const json& value);

// The member `key` of an object as a whole number (a fraction cut towards
// zero) or as a text: 0 or "" when it is missing, of another type, or a
// number beyond the range of a whole number.
[[nodiscard]] std::int64_t int_member(const json& object, std::string_view key);
[[nodiscard]] std::string text_member(const json& object, std::string_view key);

// The value when it is an integer within the int64 range; nothing for any
// other value, a number with a fraction or exponent included (nlohmann's get
// converts those without a check, and a cast out of range is undefined).
[[nodiscard]] std::optional<std::int64_t> whole_value(const json& value);

// Parses a JSON text; nothing when it is not valid JSON or not valid UTF-8.
[[nodiscard]] std::optional<json> parse_json(std::string_view text);

}  // namespace ryx
