/*
 * Moves settings between JSON and the Settings fields, and channel records between JSON and
 * ChannelCfg. One table of keys and member pointers serves loading and saving alike. Loading takes
 * values unchecked; the setting_ functions check the type when a value is used and throw an error
 * naming the key.
 */
#include "storage/settings.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace ryx {
namespace {

// The settings' fields in file order: one table drives reading and writing.
using Field = json Settings::*;
// A new setting needs a row here and a higher count; without the row it is neither loaded nor
// saved.
constexpr std::array<std::pair<const char*, Field>, 10> FIELDS{{
    {"common_dir", &Settings::common_dir},
    {"web_host", &Settings::web_host},
    {"web_port", &Settings::web_port},
    {"proxy", &Settings::proxy},
    {"channels", &Settings::channels},
    {"open_hours", &Settings::open_hours},
    {"dup_window", &Settings::dup_window},
    {"api_id", &Settings::api_id},
    {"api_hash", &Settings::api_hash},
    {"open_browser", &Settings::open_browser},
}};

std::string text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

[[noreturn]] void wrong_type(const char* key, const char* wanted) {
  throw std::runtime_error(std::string("the setting ") + key + " must be " + wanted + " (settings.json)");
}

}  // namespace

std::string setting_text(const json& value, const char* key) {
  if (!value.is_string()) wrong_type(key, "a text");
  return value.get<std::string>();
}

// Also takes a float that holds a whole number: 72.0 gives 72, while 72.5 throws.
std::int64_t setting_integer(const json& value, const char* key) {
  if (const auto whole = whole_value(value)) return *whole;
  if (value.is_number_float()) {
    // Only a whole value inside the range converts: a cast of one outside it is undefined.
    const double d = value.get<double>();
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    // The upper bound is excluded because 2^63 is one more than the largest int64, while -2^63
    // fits. NaN fails the comparisons and so throws.
    if (d >= -LIMIT && d < LIMIT && d == std::trunc(d)) return static_cast<std::int64_t>(d);
  }
  wrong_type(key, "a whole number");
}

double setting_number(const json& value, const char* key) {
  if (!value.is_number()) wrong_type(key, "a number");
  return value.get<double>();
}

json Settings::to_json() const {
  json out = json::object();
  for (const auto& [key, field] : FIELDS) out[key] = this->*field;
  return out;
}

void Settings::assign_from(const json& object) {
  // Anything but an object leaves every field as it was. Keys without a row in the table are
  // ignored, so a later to_json does not carry them.
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) {
    for (const auto& [name, field] : FIELDS) {
      if (key == name) this->*field = value;
    }
  }
}

std::vector<ChannelCfg> Settings::channel_list() const {
  std::vector<ChannelCfg> out;
  if (!channels.is_array()) return out;
  for (const auto& object : channels) {
    if (!object.is_object()) continue;
    const auto id = object.find("id");
    // An id written as 5.0 is a float and is left out as well.
    if (id == object.end() || !id->is_number_integer()) continue;
    ChannelCfg cfg;
    cfg.id = id->get<std::int64_t>();
    cfg.name = text_member(object, "name");
    const auto enabled = object.find("enabled");
    // A channel without the key counts as enabled.
    cfg.enabled = enabled == object.end() || truthy(*enabled);
    cfg.username = text_member(object, "username");
    out.push_back(std::move(cfg));
  }
  return out;
}

// Builds new objects, so any further keys the old channel objects had are lost.
void Settings::set_channels(const std::vector<ChannelCfg>& list) {
  json out = json::array();
  for (const auto& cfg : list) {
    json object = json::object();
    object["id"] = cfg.id;
    object["name"] = cfg.name;
    object["enabled"] = cfg.enabled;
    object["username"] = cfg.username;
    out.push_back(std::move(object));
  }
  channels = std::move(out);
}

}  // namespace ryx
