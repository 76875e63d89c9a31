/*
 * Gathers settings, setup checks, expert records, the feed, channel templates, the log and the end
 * of the journal into one ZIP held in memory. Each source becomes an entry, added in a fixed
 * order, and the settings are masked on a JSON copy first. A log that cannot be read is left out,
 * while a journal that exists but cannot be read makes the whole call throw.
 */
#include "service/support_bundle.h"

#include <system_error>

#include "bridge/journal.h"
#include "service/doctor.h"
#include "service/reader_app.h"
#include "service/zip_archive.h"
#include "storage/store.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/utf.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

// A stored secret is shown as "***" when set, as the state object shows it.
void mask(json& value) {
  // An empty or unset value stays as it is, so the output still tells whether a secret was set.
  if (truthy(value)) value = "***";
}

// The journal's text; nothing without a bridge folder or a journal in it.
// A journal that is there but cannot be read fails the bundle.
std::optional<std::string> journal_text(const Store& store) {
  const auto bridge = store.bridge_dir();
  if (!bridge) return std::nullopt;
  const fs::path path = *bridge / std::string(JOURNAL);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto text = read_file(path);
  if (!text) throw std::runtime_error("cannot read the journal " + path.string());
  return text;
}

}  // namespace

json masked_settings(const Settings& settings) {
  json out = settings.to_json();
  mask(out["api_hash"]);
  if (json& proxy = out["proxy"]; proxy.is_object()) {
    for (const char* key : {"password", "secret"})
      if (auto it = proxy.find(key); it != proxy.end()) mask(*it);
  }
  return out;
}

std::string journal_tail(std::string_view bytes, std::size_t count) {
  // The lines are views into this repaired copy, so it has to live until the loop below has
  // finished.
  const std::string text = sanitize_utf8(bytes);
  const std::vector<std::string_view> lines = split_lines(text);
  // With 1200 lines and a count of 500 the copy starts at index 700; with 20 lines it starts at 0.
  // A count of 0 gives an empty text.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string ReaderApp::support_bundle() {
  // An exception from a step below destroys this object, which discards the unfinished archive.
  ZipArchive zip;
  zip.add("settings.json", dump_pretty(masked_settings(store_.settings)));
  zip.add("doctor.json", dump_pretty(check_rows_json(check_rows(check_facts()))));
  zip.add("ea_status.json", dump_pretty(ea_status()));
  zip.add("ea_results.json", dump_pretty(ea_results(BUNDLE_RESULTS)));
  zip.add("feed.json", dump_pretty(feed_after(0, FEED_CAPACITY).rows));
  for (const ChannelCfg& channel : store_.settings.channel_list())
    zip.add("templates/" + std::to_string(channel.id) + ".json", store_.template_for(channel.id)->to_json());
  if (auto log = read_file(store_.root() / "reader.log")) zip.add("reader.log", std::move(*log));
  if (auto journal = journal_text(store_)) zip.add("signals_tail.ryx", journal_tail(*journal));
  return zip.finish();
}

}  // namespace ryx
