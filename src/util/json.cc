/*
 * Writes JSON values as text in three layouts and reads single members without throwing on odd
 * input. The one-line writer recurses through containers itself, because the library's own compact
 * form puts no blank after commas and colons. The readable writer builds the indentation and hands
 * scalars, empty containers and flat lists to the one-line writer. The pretty form comes straight
 * from the library.
 */
#include "util/json.h"

#include <algorithm>
#include <limits>

namespace ryx {
namespace {

// With the library's default handler, dump would throw on invalid UTF-8.
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

void write_line(const json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += json(key).dump(-1, ' ', false, kReplace);
      out += ": ";
      write_line(member, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      write_line(element, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, kReplace);
  }
}

// An empty list counts as flat too, since none_of holds over nothing.
bool is_flat_list(const json& value) {
  return value.is_array() &&
         std::none_of(value.begin(), value.end(), [](const json& e) { return e.is_array() || e.is_object(); });
}

// The caller has already placed the cursor, so indent serves only the members (indent + 2) and the
// closing bracket. {"a": [1, 2]} gives "{", then two blanks and "a": [1, 2], then "}".
void write_readable(const json& value, int indent, std::string& out) {
  const bool object = value.is_object();
  if ((!object && !value.is_array()) || value.empty() || is_flat_list(value)) {
    write_line(value, out);
    return;
  }
  out += object ? "{\n" : "[\n";
  bool first = true;
  // For a list, items() yields the index as key, so the key is written for objects only.
  for (const auto& [key, member] : value.items()) {
    if (!first) out += ",\n";
    first = false;
    out.append(indent + 2, ' ');
    if (object) out += json(key).dump(-1, ' ', false, kReplace) + ": ";
    write_readable(member, indent + 2, out);
  }
  out += '\n';
  out.append(indent, ' ');
  out += object ? '}' : ']';
}

}  // namespace

std::string dump_readable(const json& value) {
  std::string out;
  write_readable(value, 0, out);
  return out;
}

std::string dump_line(const json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, kReplace); }

bool truthy(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

std::int64_t int_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    // A double converts only inside the range of the integer type.
    const double value = it->get<double>();
    // The bounds lie just inside the int64 limits of about 9.22e18. NaN fails both comparisons and
    // gives 0.
    return value > -9.2e18 && value < 9.2e18 ? static_cast<std::int64_t>(value) : 0;
  }
  return it->get<std::int64_t>();
}

std::optional<std::int64_t> whole_value(const json& value) {
  // Unsigned must be tested first: is_number_integer is true for unsigned values as well, and
  // would let one above the int64 maximum through.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string text_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<json> parse_json(std::string_view text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A discarded value marks a failed parse, which keeps it apart from the valid text "null".
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace ryx
