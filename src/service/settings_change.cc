/*
 * Applies the members of a JSON object to a copy of the settings, one key at a time; an absent key
 * leaves its field as it was, except that api_hash follows api_id. A value that does not convert
 * throws, so the caller gets either the whole change or an exception, with the current settings
 * untouched. Numbers may come as JSON numbers or as text: number_of reads both, and whole_of
 * builds on it. Masked proxy secrets are filled in from the current settings.
 */
#include "service/settings_change.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "util/text.h"

namespace ryx {
namespace {

// Null means the key is absent. A key that holds a JSON null gives a pointer to that null, and the
// callers treat the two cases differently.
const json* member(const json& body, const char* key) {
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

[[noreturn]] void no_number(const char* key, const json& value, const char* wanted) {
  throw std::invalid_argument(std::string("the setting ") + key + " must be " + wanted + ", not " + value.dump());
}

// A number, or a text that is one number and nothing else.
double number_of(const json& value, const char* key, const char* wanted) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string text(trim_blanks(value.get_ref<const std::string&>()));
    if (!text.empty()) {
      double d = 0;
      // from_chars stops at the first character it cannot use, so the end test refuses "12px".
      // "1e3" gives 1000, and "inf" parses but fails isfinite.
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
      if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(d)) return d;
    }
  }
  no_number(key, value, wanted);
}

std::int64_t whole_of(const json& value, const char* key) {
  // An unsigned value takes the path through double instead, where one too large for int64 is
  // refused rather than wrapped.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  const double d = std::trunc(number_of(value, key, "a whole number"));
  // The upper bound is 2^63 itself, exclusive, because casting that double would be undefined.
  // "12.9" has become 12 by now and "-3.7" has become -3.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) no_number(key, value, "a whole number");
  return static_cast<std::int64_t>(d);
}

json stored_secret(const json& proxy, const char* key) {
  if (proxy.is_object()) {
    const auto it = proxy.find(key);
    if (it != proxy.end() && !it->is_null()) return *it;
  }
  return "";
}

}  // namespace

SettingsChange settings_change(const Settings& current, const json& body) {
  SettingsChange change{current, false};
  Settings& s = change.settings;
  if (!body.is_object()) return change;

  if (const json* v = member(body, "common_dir")) {
    if (v->is_null()) {
      s.common_dir = "";
    } else if (v->is_string()) {
      s.common_dir = std::string(trim_blanks(v->get_ref<const std::string&>()));
    } else {
      throw std::invalid_argument("the setting common_dir must be a text, not " + v->dump());
    }
  }

  if (const json* v = member(body, "proxy")) {
    json proxy = v->is_null() ? json::object() : *v;
    if (!proxy.is_object()) throw std::invalid_argument("the setting proxy must be an object");
    for (const char* key : {"password", "secret"}) {
      const auto it = proxy.find(key);
      // With nothing stored the key becomes an empty text, so the mask itself is not saved as a
      // password.
      if (it != proxy.end() && *it == "***") *it = stored_secret(current.proxy, key);
    }
    // Taken before the host test: {"port": 1080} sets restart although the proxy is then stored as
    // {}.
    change.restart = !proxy.empty();
    const auto host = proxy.find("host");
    const bool has_host = host != proxy.end() && truthy(*host);
    s.proxy = has_host ? proxy : json::object();
  }

  // A null for one of these three reaches number_of and throws, unlike a null for common_dir,
  // proxy or api_id.
  if (const json* v = member(body, "open_hours")) s.open_hours = number_of(*v, "open_hours", "a number");
  if (const json* v = member(body, "dup_window")) s.dup_window = whole_of(*v, "dup_window");
  if (const json* v = member(body, "web_port")) s.web_port = whole_of(*v, "web_port");

  if (const json* v = member(body, "api_id"); v && !v->is_null()) {
    const bool none = *v == false || (v->is_string() && trim_blanks(v->get_ref<const std::string&>()).empty());
    const std::int64_t id = none ? 0 : whole_of(*v, "api_id");
    s.api_id = id;
    // Rewritten whenever an id is given: id 0 clears the hash, and so does a non-zero id without
    // api_hash. An api_hash sent without api_id is ignored.
    std::string hash;
    if (id != 0) {
      const json* given = member(body, "api_hash");
      if (given && given->is_string()) {
        hash = std::string(trim_blanks(given->get_ref<const std::string&>()));
      } else if (given && !given->is_null()) {
        throw std::invalid_argument("the setting api_hash must be a text");
      }
    }
    s.api_hash = hash;
  }
  return change;
}

}  // namespace ryx
