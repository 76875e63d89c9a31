/*
 * Turns a channel's past messages into an archive and a replay file, either as a background job or
 * from an archive written earlier. A job starts as a record in a map, and a detached coroutine
 * then checks the dates, fetches the messages and fills the record in while callers poll it. Both
 * routes end in the same export step, which takes the template and settings from the store at that
 * moment. The coroutine finds its record by id, so the record has to be stored before the task is
 * spawned.
 */
#include "service/export_jobs.h"

#include <cstdio>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "bridge/replay.h"
#include "recognise/unicode.h"
#include "storage/store.h"
#include "telegram/reader.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/random.h"
#include "util/utc.h"
#include "util/utf.h"

namespace ryx {
namespace {

constexpr std::string_view EXPORTS = "exports";

// Each byte becomes two digits, padded with a zero, so the byte 10 gives "0a" and the id keeps its
// fixed length.
std::string new_job_id() {
  const std::string bytes = secure_random_bytes(4);
  std::string id;
  for (const unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

// Reads `min` to `max` ASCII digits at text[pos], moving pos past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  int value = 0;
  // Stopping at max leaves further digits unread: with max 2, "123" yields 12 and pos rests on the
  // "3", which the caller then rejects.
  while (pos < text.size() && n < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos++] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  return value;
}

}  // namespace

json ExportJob::to_json() const {
  json out = json::object();
  out["id"] = id;
  out["ch"] = ch ? json(*ch) : json(nullptr);
  out["state"] = state;
  out["count"] = count;
  out["result"] = result;
  out["error"] = error;
  out["started"] = started;
  return out;
}

std::int64_t _date_ts(std::string_view text, bool end_of_day) {
  const std::u32string cps = utf8_to_u32(text);
  // The cut counts code points after trimming. "2026-01-31 10:00" becomes "2026-01-31" and is
  // read, but "2026-1-5 10:00" becomes "2026-1-5 1", whose leftover " 1" makes it fail.
  const std::string head = u32_to_utf8(uni::trim(cps).substr(0, 10));
  std::size_t pos = 0;
  // Moves pos only when a dash is there. Each later part is tried only if the one before it was
  // read, so one failure carries through to midnight being empty.
  auto dash = [&] { return pos < head.size() && head[pos] == '-' ? (++pos, true) : false; };
  const auto year = digits(head, pos, 4, 4);
  const bool first_dash = year && dash();
  const auto month = first_dash ? digits(head, pos, 1, 2) : std::nullopt;
  const bool second_dash = month && dash();
  const auto day = second_dash ? digits(head, pos, 1, 2) : std::nullopt;
  const auto midnight = day && pos == head.size() ? utc_midnight(*year, *month, *day) : std::nullopt;
  if (!midnight) {
    throw std::invalid_argument("cannot read \"" + std::string(text) +
                                "\" as a date: write it as year-month-day, such as 2026-01-31");
  }
  // A day has 86,400 seconds, so adding 86,399 to midnight gives 23:59:59 and keeps the closing
  // day inside the range.
  return *midnight + (end_of_day ? 86'399 : 0);
}

ExportJobs::ExportJobs(Store& store, TelegramReader& telegram, ChannelName channel_name, const Clock& clock)
    : store_(store), telegram_(telegram), channel_name_(std::move(channel_name)), clock_(clock) {}

asio::awaitable<std::string> ExportJobs::start_export(std::optional<std::int64_t> ch, std::string from,
                                                      std::string to) {
  // Drawn again while the id is taken, because emplace would keep the older record and two tasks
  // would then write to it.
  std::string id = new_job_id();
  while (jobs_.count(id) != 0) id = new_job_id();
  ExportJob job;
  job.id = id;
  job.ch = ch;
  job.started = static_cast<std::int64_t>(clock_.now());
  jobs_.emplace(id, std::move(job));
  order_.push_back(id);
  // The task catches everything itself and records it in the job.
  asio::co_spawn(co_await asio::this_coro::executor, _export(id, std::move(from), std::move(to)), asio::detached);
  co_return id;
}

json ExportJobs::jobs() const {
  json out = json::array();
  for (const std::string& id : order_) out.push_back(jobs_.at(id).to_json());
  return out;
}

// The pointer outlasts later job starts: inserting into a std::map does not move its elements, and
// records are not erased.
const ExportJob* ExportJobs::job(const std::string& id) const {
  const auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : &it->second;
}

// The texts are taken by value because the coroutine goes on running after start_export has
// returned.
asio::awaitable<void> ExportJobs::_export(std::string id, std::string from, std::string to) {
  // This reference is held across the fetch below, during which other jobs may be added; std::map
  // keeps it valid.
  ExportJob& job = _job(id);
  try {
    if (from.empty()) throw std::invalid_argument("no from-date given: name the export's first day (year-month-day)");
    // The dates are read before Telegram is asked, so a bad one is reported
    // even while Telegram is offline.
    const std::int64_t start = _date_ts(from, false);
    const std::int64_t end = to.empty() ? static_cast<std::int64_t>(clock_.now()) : _date_ts(to, true);
    // A range that ends before it begins would fetch nothing and still end
    // "done", as if the channel had been silent.
    if (!to.empty() && start > end) {
      // The same day for both dates passes, since the end is 86,399 seconds after the start.
      throw std::invalid_argument("the from-date " + from + " lies after the to-date " + to +
                                  ": give the earlier date as the from-date");
    }
    if (!job.ch) throw std::invalid_argument("no channel given: name the channel to export by its id");
    if (telegram_.status() != "online") throw std::runtime_error("log in to Telegram first");
    const std::int64_t ch = *job.ch;
    const std::string chn = channel_name_(ch);
    // Named, not a temporary in the call: g++ 12 destroys temporaries of a
    // co_await expression twice.
    TelegramReader::Progress progress = [this, id](int count) { _job(id).count = count; };
    const std::vector<json> records = co_await telegram_.history(ch, start, end, progress);
    job.count = static_cast<std::int64_t>(records.size());
    if (!records.empty()) job.span.emplace(int_member(records.front(), "ts"), int_member(records.back(), "ts"));
    // The dates are worked out from the parsed times, so an export without a to-date is still
    // named with the current UTC day.
    job.result = export_records(ch, chn, records, utc_date(start), utc_date(end));
    // Set after the files are written: if writing throws, the job ends as "error" with its result
    // still null and its count kept.
    job.state = "done";
  } catch (const std::exception& e) {
    log::ryx().error("export failed: {}", e.what());
    job.error = e.what();
    job.state = "error";
  }
}

json ExportJobs::export_records(std::int64_t ch, const std::string& chn, const std::vector<json>& records,
                                const std::string& from, const std::string& to) {
  const std::string base = export_base_name(chn, ch, from, to);
  const fs::path exports = store_.root() / EXPORTS;
  const ArchivePaths archive = write_archive(exports / base, records);
  const auto bridge = store_.bridge_dir();
  const std::string replay_name = base + ".ryx";
  // The archive stays in the reader folder in either case; the bridge folder decides only where
  // the replay file goes.
  const fs::path replay = (bridge ? *bridge / REPLAY_FOLDER : exports) / replay_name;
  json out = write_replay(replay, records, store_.template_for(ch), chn,
                          setting_number(store_.settings.open_hours, "open_hours"),
                          setting_integer(store_.settings.dup_window, "dup_window"));
  out["archive"] = json::array({archive.csv.string(), archive.jsonl.string()});
  out["replay_name"] = replay_name;
  return out;
}

// The channel is taken from the first record and applied to all of them, and the dates in the
// names come from the first and last records, not from the range once asked for.
json ExportJobs::rebuild_replay(const fs::path& archive) {
  const std::vector<json> records = read_jsonl(archive);
  if (records.empty()) throw std::runtime_error("no messages in " + archive.string());
  const json& first = records.front();
  const std::int64_t ch = int_member(first, "ch");
  std::string chn = text_member(first, "chn");
  if (chn.empty()) chn = channel_name_(ch);
  return export_records(ch, chn, records, utc_date(int_member(first, "ts")),
                        utc_date(int_member(records.back(), "ts")));
}

}  // namespace ryx
