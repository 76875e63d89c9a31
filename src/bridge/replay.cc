/*
 * Turns a channel's stored messages into files: a replay file of the events they would have
 * produced, and an archive of the messages as CSV and JSON lines. read_jsonl loads such records
 * and sorts them by time, the order write_replay counts on. write_replay runs them through a new
 * ThreadEngine in build_events, encodes the events in the journal's line format and returns a
 * summary as JSON. Both writers build their whole content in memory first and hand it to
 * write_all_or_none, so a failure while building it leaves existing files alone.
 */
#include "bridge/replay.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "bridge/protocol.h"
#include "recognise/template.h"
#include "recognise/unicode.h"
#include "threads/engine.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/utc.h"
#include "util/utf.h"

namespace ryx {
namespace {

// In bytes; safe_name yields only ASCII, so the cut cannot split a character.
constexpr std::size_t SAFE_NAME_MAX = 40;

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Writes every file to "<name>.tmp" beside it, and renames them over their
// targets only once all of them are complete and on the storage device. A
// failure before the renames removes the temporary files and leaves every
// target as it was.
void write_all_or_none(const std::vector<std::pair<fs::path, std::string>>& files) {
  // Runs parallel to files: written[i] is the temporary file of files[i], which the rename loop
  // relies on. A path is added only once its file is open.
  std::vector<fs::path> written;
  auto remove_written = [&] {
    std::error_code ignored;
    for (const auto& tmp : written) fs::remove(tmp, ignored);
  };
  try {
    for (const auto& [target, data] : files) {
      const fs::path tmp = tmp_appending(target);
      std::error_code ignored;
      fs::remove(tmp, ignored);  // a stale one from a run that died: appending would keep its bytes
      File file = File::open_append(tmp);
      written.push_back(tmp);
      file.write(data);
      file.sync();
      // Closed before the renames, because Windows can refuse to rename a file that is still open.
      file.close();
    }
    for (std::size_t i = 0; i < files.size(); ++i) fs::rename(written[i], files[i].first);
  } catch (...) {
    remove_written();
    throw;
  }
}

// Quotes a field only when it holds a comma, quote, CR or LF, and doubles the quotes inside: a
// "b", c becomes "a ""b"", c".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The leading byte-order mark lets spreadsheet programs recognise UTF-8. A reply or edit time of 0
// means none and leaves its column empty, so each row keeps five columns.
std::string csv_rows(const std::vector<json>& records) {
  std::string out = "\xEF\xBB\xBFtime_utc,message_id,reply_to,edited_utc,text\r\n";
  for (const json& r : records) {
    const std::int64_t reply = int_member(r, "reply");
    const std::int64_t ets = int_member(r, "ets");
    out += utc_date_time(int_member(r, "ts"));
    out += ',' + std::to_string(int_member(r, "mid"));
    out += ',' + (reply != 0 ? std::to_string(reply) : std::string());
    out += ',' + (ets != 0 ? utc_date_time(ets) : std::string());
    out += ',' + csv_field(text_member(r, "text"));
    out += "\r\n";
  }
  return out;
}

std::string jsonl_lines(const std::vector<json>& records) {
  std::string out;
  const std::string_view end = line_end();
  for (const json& r : records) {
    out += dump_line(r);
    out += end;
  }
  return out;
}

// A bare file name has no parent, and create_directories on an empty path can fail.
void make_parent(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Each run of other characters becomes one "_", and those at the ends are dropped: "Gold & FX!"
// gives "Gold_FX". A non-ASCII letter is several such bytes, so a name made up of them alone ends
// as "channel".
std::string safe_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (const char c : name) {
    if (ascii_alnum(c) || c == '_' || c == '-') {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "channel";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  return out.substr(0, SAFE_NAME_MAX);
}

std::string export_base_name(std::string_view channel_name, std::int64_t ch, std::string_view from,
                             std::string_view to) {
  std::string base = safe_name(channel_name);
  const std::u32string cps = utf8_to_u32(channel_name);
  // safe_name loses non-ASCII letters, so two channels with different names could get the same
  // file name; the id keeps them apart. With id -1001234 the name gains "_1001234".
  if (std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 128 && uni::is_letter(c); })) {
    // Magnitude without overflow, also for the lowest id.
    const std::uint64_t digits = ch < 0 ? 0 - static_cast<std::uint64_t>(ch) : static_cast<std::uint64_t>(ch);
    base += '_' + std::to_string(digits);
  }
  base += '_';
  base += from;
  base += '_';
  base += to;
  return base;
}

// The engine is new for each call, so no threads carry over from an earlier one, and it gets the
// same template whatever channel id it asks for. Events keep the order in which the engine returns
// them, and counts lists the kinds by first appearance.
HistoryEvents build_events(const std::vector<json>& records, std::shared_ptr<const Template> tpl, double open_hours,
                           std::int64_t dup_window) {
  ThreadEngine engine([tpl](std::int64_t) { return tpl; }, open_hours, dup_window);
  HistoryEvents out;
  for (const json& record : records) {
    Post post = post_from_record(record);
    if (post.text.empty()) continue;
    post.ets = 0;  // history knows only the final text: every message is new at its post time
    for (Event& e : engine.on_message(post)) {
      auto counted = std::find_if(out.counts.begin(), out.counts.end(), [&](const auto& c) { return c.first == e.kind; });
      if (counted == out.counts.end()) {
        out.counts.emplace_back(e.kind, 1);
      } else {
        ++counted->second;
      }
      out.events.push_back(std::move(e));
    }
  }
  return out;
}

json write_replay(const fs::path& path, const std::vector<json>& records, std::shared_ptr<const Template> tpl,
                  std::string_view channel_name, double open_hours, std::int64_t dup_window,
                  std::optional<std::int64_t> created) {
  const HistoryEvents built = build_events(records, std::move(tpl), open_hours, dup_window);
  make_parent(path);
  // The range comes from the first and last record, so it is right only for records sorted by
  // time; with no records both ends are 0.
  const std::int64_t from = records.empty() ? 0 : int_member(records.front(), "ts");
  const std::int64_t to = records.empty() ? 0 : int_member(records.back(), "ts");
  std::string text(REPLAY_HEADER);
  text += "\tchannel=";
  text += channel_name;
  text += "\tfrom=" + std::to_string(from) + "\tto=" + std::to_string(to) +
          "\tmessages=" + std::to_string(records.size()) + "\tcreated=" + std::to_string(created.value_or(unix_now())) +
          "\tnote=" + std::string(REPLAY_NOTE) + "\n";
  std::int64_t seq = 0;
  // Numbers start at 1 in every replay file. The event's own time stands in for the write time, as
  // encode would otherwise stamp the current time and repeated exports would differ.
  for (const Event& e : built.events) text += encode(e, ++seq, e.ts);
  write_all_or_none({{path, std::move(text)}});

  json counts = json::object();
  for (const auto& [kind, n] : built.counts) counts[kind] = n;
  json out = json::object();
  out["file"] = path.string();
  out["messages"] = records.size();
  out["events"] = built.events.size();
  out["counts"] = std::move(counts);
  out["from"] = from;
  out["to"] = to;
  return out;
}

// The endings are added to the whole name, so a dot in it survives: "a.b" gives
// "a.b.messages.csv".
ArchivePaths archive_paths(const fs::path& base) {
  const std::string name = base.filename().string();
  return {.csv = base.parent_path() / (name + ".messages.csv"), .jsonl = base.parent_path() / (name + ".messages.jsonl")};
}

ArchivePaths write_archive(const fs::path& base, const std::vector<json>& records) {
  const ArchivePaths paths = archive_paths(base);
  make_parent(paths.csv);
  // Written in one call so that a failure while either file is being prepared leaves the old pair
  // in place.
  write_all_or_none({{paths.csv, csv_rows(records)}, {paths.jsonl, jsonl_lines(records)}});
  return paths;
}

// The first bad line throws and no records are returned, so a damaged archive is not replayed in
// part.
std::vector<json> read_jsonl(const fs::path& path) {
  const auto text = read_file(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  std::vector<json> records;
  std::size_t number = 0;
  for (const std::string_view line : split_lines(*text)) {
    // Counts blank lines too, so the number in an error matches the line in the file.
    ++number;
    const std::u32string cps = utf8_to_u32(line);
    const std::u32string_view trimmed = uni::trim(cps);
    if (trimmed.empty()) continue;
    const auto record = parse_json(u32_to_utf8(trimmed));
    const std::string where = "line " + std::to_string(number) + " of " + path.string();
    // Validity is tested on the raw line, not on the copy that went through UTF-32 and back.
    if (!valid_utf8(line) || !record || !record->is_object()) throw std::runtime_error(where + " is not a JSON object");
    // Both are the sort keys below.
    for (const char* key : {"ts", "mid"}) {
      const auto it = record->find(key);
      if (it == record->end() || !it->is_number()) throw std::runtime_error(where + " has no " + key);
    }
    records.push_back(std::move(*record));
  }
  // Messages of the same second are ordered by id: (ts 100, mid 7), (100, 5), (90, 9) become (90,
  // 9), (100, 5), (100, 7). Records equal in both keep their file order.
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
    const std::int64_t ta = int_member(a, "ts");
    const std::int64_t tb = int_member(b, "ts");
    return ta != tb ? ta < tb : int_member(a, "mid") < int_member(b, "mid");
  });
  return records;
}

}  // namespace ryx
