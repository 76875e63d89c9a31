#pragma once
// The reader's configuration as stored in settings.json. Values are kept
// exactly as they stand in the file, without conversion: a value of the wrong
// type fails only where it is used (json::get throws nlohmann's type_error).

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

namespace ryx {

struct ChannelCfg {
  std::int64_t id = 0;  // marked id (channels are negative)
  std::string name;
  bool enabled = true;
  std::string username;
};

// A setting read for use. Each fails with a text naming the key when the
// stored value has another type ("the setting web_port must be a whole number").
[[nodiscard]] std::string setting_text(const json& value, const char* key);
[[nodiscard]] std::int64_t setting_integer(const json& value, const char* key);
[[nodiscard]] double setting_number(const json& value, const char* key);

struct Settings {
  json common_dir = "";
  json web_host = "127.0.0.1";
  json web_port = 8765;
  json proxy = json::object();
  json channels = json::array();
  json open_hours = 72.0;
  json dup_window = 600;
  json api_id = 0;
  json api_hash = "";
  json open_browser = true;

  // The ten fields as one object, in field order.
  [[nodiscard]] json to_json() const;
  // Every member whose key names a field takes its value as it stands.
  void assign_from(const json& object);

  // One record per object in `channels`, in order. Objects without an integer
  // id are left out; `enabled` counts as false when it is false, null, 0 or
  // empty; a name or user name that is not a text reads as "".
  [[nodiscard]] std::vector<ChannelCfg> channel_list() const;
  // Replaces `channels` with exactly the keys id, name, enabled, username. Does not save.
  void set_channels(const std::vector<ChannelCfg>& list);
};

}  // namespace ryx
