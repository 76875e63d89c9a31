// Settings loading on arbitrary text, as the store reads settings.json: the
// values taken are written in the pretty form and load back equal, the
// channel list survives set_channels, and each typed accessor either gives a
// value or throws its type error.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "storage/settings.h"
#include "scratch.h"
#include "util/json.h"

namespace {

template <typename Read>
void read_or_throw(Read read) {
  try {
    (void)read();
  } catch (const std::exception&) {
    // a value of the wrong type: the error names the key
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = ryx::parse_json(text);
  if (!value) return 0;
  ryx::Settings settings;
  settings.assign_from(*value);

  const ryx::json written = settings.to_json();
  const auto reread = ryx::parse_json(ryx::dump_pretty(written));
  fuzz::require(reread.has_value());
  ryx::Settings again;
  again.assign_from(*reread);
  fuzz::require(again.to_json() == written);

  const auto channels = settings.channel_list();
  ryx::Settings copy = settings;
  copy.set_channels(channels);
  const auto channels_again = copy.channel_list();
  fuzz::require(channels_again.size() == channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ryx::ChannelCfg& a = channels[i];
    const ryx::ChannelCfg& b = channels_again[i];
    fuzz::require(a.id == b.id && a.name == b.name && a.enabled == b.enabled && a.username == b.username);
  }

  read_or_throw([&] { return ryx::setting_text(settings.common_dir, "common_dir"); });
  read_or_throw([&] { return ryx::setting_text(settings.web_host, "web_host"); });
  read_or_throw([&] { return ryx::setting_integer(settings.web_port, "web_port"); });
  read_or_throw([&] { return ryx::setting_number(settings.open_hours, "open_hours"); });
  read_or_throw([&] { return ryx::setting_integer(settings.dup_window, "dup_window"); });
  read_or_throw([&] { return ryx::setting_integer(settings.api_id, "api_id"); });
  read_or_throw([&] { return ryx::setting_text(settings.api_hash, "api_hash"); });
  return 0;
}
