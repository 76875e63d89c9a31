#include "storage/settings.h"

#include <array>
#include <utility>

namespace ryx {
namespace {

// The settings' fields in file order: one table drives reading and writing.
using Field = json Settings::*;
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

template <typename T>
T member_or(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->template get<bool>() : fallback;
  } else {
    return it->is_string() ? it->template get<std::string>() : fallback;
  }
}

}  // namespace

json Settings::to_json() const {
  json out = json::object();
  for (const auto& [key, field] : FIELDS) out[key] = this->*field;
  return out;
}

void Settings::assign_from(const json& object) {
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
    if (id == object.end() || !id->is_number_integer()) continue;
    ChannelCfg cfg;
    cfg.id = id->get<std::int64_t>();
    cfg.name = member_or<std::string>(object, "name", "");
    cfg.enabled = member_or<bool>(object, "enabled", true);
    cfg.username = member_or<std::string>(object, "username", "");
    out.push_back(std::move(cfg));
  }
  return out;
}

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
