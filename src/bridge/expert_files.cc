/*
 * Writes the reader's heartbeat and gathers what the experts leave in their folder. The heartbeat
 * is first built as a list of entries and then written as one key=value file. Status and result
 * files are both found by extension through the same folder scan; status files are then sorted by
 * name, while result lines from all files are merged by time and cut to the newest. Nothing is
 * kept between calls, so each read goes back to the disk.
 */
#include "bridge/expert_files.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "util/utf.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

// The files of ea/ with this extension; an unreadable folder has none.
std::vector<fs::path> expert_files(const fs::path& bridge, std::string_view extension) {
  std::vector<fs::path> files;
  // With an error code the iterator becomes the end iterator when the folder cannot be opened, so
  // the loop makes no turns instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bridge / EXPERT_FOLDER, ec))
    if (entry.path().extension() == extension) files.push_back(entry.path());
  return files;
}

std::optional<double> change_time(const fs::path& file) {
  std::error_code ec;
  const fs::file_time_type changed = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch need not be the Unix one, so the time is converted to the system clock
  // before it is counted in seconds.
  const auto since_epoch = std::chrono::file_clock::to_sys(changed).time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

// A t that is not a whole number sorts as 0.
std::int64_t time_of(const Fields& fields) {
  const auto it = fields.find("t");
  if (it == fields.end() || it->second.empty()) return 0;
  try {
    std::size_t used = 0;
    const std::int64_t t = std::stoll(it->second, &used);
    // stoll stops at the first character it cannot use: "12x" gives 12 with used at 2 of 3, and so
    // counts as 0. A number too large throws and ends as 0 as well.
    return used == it->second.size() ? t : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

KeyValues heartbeat_entries(const Heartbeat& beat) {
  std::string names;
  for (std::size_t i = 0; i < beat.channels.size(); ++i) {
    std::string name = beat.channels[i];
    // "|" separates the names, so one inside a name would read as two channels.
    std::replace(name.begin(), name.end(), '|', '/');
    if (i > 0) names += '|';
    names += name;
  }
  // The channels entry counts the whole list, even when the names entry is cut short.
  return {
      {"v", std::to_string(PROTOCOL)},
      {"app", "RYX Reader"},
      {"version", RYX_VERSION},
      {"time", std::to_string(beat.time)},
      {"status", beat.status},
      {"account", beat.account},
      {"seq", std::to_string(beat.seq)},
      {"channels", std::to_string(beat.channels.size())},
      {"names", first_code_points(names, HEARTBEAT_NAMES_MAX)},
      {"os", beat.os},
  };
}

void write_heartbeat(const fs::path& bridge, const Heartbeat& beat) {
  write_kv(bridge / HEARTBEAT, heartbeat_entries(beat));
}

std::vector<ExpertStatus> read_expert_status(const fs::path& bridge) {
  std::vector<fs::path> files = expert_files(bridge, ".ryx");
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<ExpertStatus> out;
  for (const fs::path& file : files) {
    Fields fields = read_kv(file);
    if (fields.empty()) continue;
    out.push_back({file.filename().string(), std::move(fields), change_time(file)});
  }
  return out;
}

std::vector<Fields> read_expert_results(const fs::path& bridge, std::size_t limit) {
  struct Row {
    std::int64_t t;
    Fields fields;
  };
  std::vector<Row> rows;
  for (const fs::path& file : expert_files(bridge, ".res")) {
    for (Fields& fields : read_lines(file, limit)) {
      // Replaces any account the line itself carries, so the file's name decides.
      fields.insert_or_assign("account", file.stem().string());
      // Read before the fields are moved into the row.
      const std::int64_t t = time_of(fields);
      rows.push_back({t, std::move(fields)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.t < b.t; });
  // Comparing first keeps the unsigned subtraction from wrapping: 120 rows with a limit of 100
  // start at 20, 50 rows start at 0.
  const std::size_t first = rows.size() > limit ? rows.size() - limit : 0;
  std::vector<Fields> out;
  out.reserve(rows.size() - first);
  for (std::size_t i = first; i < rows.size(); ++i) out.push_back(std::move(rows[i].fields));
  return out;
}

}  // namespace ryx
