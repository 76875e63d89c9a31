#pragma once
// Export jobs: a channel's messages between two dates fetched from Telegram
// and written as an archive and a replay file, as a background task on the
// event loop that keeps a job record the web page and the export command
// poll; and the rebuild of such files from an archive written earlier, with
// the channel's current template and without Telegram.
//
// A job record, as JSON: id (8 hexadecimal digits), ch (the channel id as
// given), state ("running", then "done" or "error"), count (messages fetched
// so far), result (null, then the export description), error ("" or the
// message that ended the job), started (Unix time). Records stay for the
// whole run. Only the job's own task writes its record.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "service/status.h"
#include "util/json.h"

namespace ryx {

class Clock;
class Store;
class TelegramReader;

// A date text as Unix seconds: the first ten characters of the trimmed text
// read as year-month-day (four-digit year, month and day of one or two
// digits), midnight UTC, or that day's last second with end_of_day. Throws
// std::invalid_argument naming the text when it is not a date.
[[nodiscard]] std::int64_t _date_ts(std::string_view text, bool end_of_day);

class ExportJobs {
 public:
  // The display name of a channel (the configured name, else its id).
  using ChannelName = std::function<std::string(std::int64_t ch)>;

  // Job times come from the reader's clock.
  ExportJobs(Store& store, TelegramReader& telegram, ChannelName channel_name, const Clock& clock);

  // Stores a "running" record, starts the export task on the caller's event
  // loop and returns the new job's id at once. An empty `to` exports up to now.
  asio::awaitable<std::string> start_export(std::optional<std::int64_t> ch, std::string from, std::string to);
  // Every job record of this run, in the order the jobs were started.
  [[nodiscard]] json jobs() const;
  // One job; nullptr for an unknown id.
  [[nodiscard]] const ExportJob* job(const std::string& id) const;

  // Writes the archive (exports/ in the reader folder) and the replay file
  // (replay/ in the bridge folder, else exports/) under the channel's base
  // name and returns the export description: the replay description with
  // "archive" (the CSV and JSON-lines paths) and "replay_name" added.
  json export_records(std::int64_t ch, const std::string& chn, const std::vector<json>& records,
                      const std::string& from, const std::string& to);
  // Reads a JSON-lines archive and writes its files anew with the channel's
  // current template. Throws when the archive cannot be read or holds no
  // record ("no messages in <path>").
  json rebuild_replay(const std::filesystem::path& archive);

 private:
  asio::awaitable<void> _export(std::string id, std::string from, std::string to);
  ExportJob& _job(const std::string& id) { return jobs_.at(id); }

  Store& store_;
  TelegramReader& telegram_;
  ChannelName channel_name_;
  const Clock& clock_;
  std::map<std::string, ExportJob> jobs_;
  std::vector<std::string> order_;
};

}  // namespace ryx
