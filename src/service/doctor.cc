/*
 * Checks the reader's setup from end to end and words each finding as a row with a status and,
 * where there is one, a remedy. ReaderApp::check_facts collects the state into a plain CheckFacts,
 * check_rows turns that into rows, and the last functions render the rows as JSON or text. Keeping
 * facts apart from wording lets the rows be built from any filled-in CheckFacts, without a running
 * app. The exception is the Common folder row, which touches the disk: it creates the bridge
 * folder and writes a probe file there.
 */
#include "service/doctor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "bridge/journal.h"
#include "service/help_links.h"
#include "service/reader_app.h"
#include "storage/common_dir.h"
#include "storage/store.h"
#include "storage/vault.h"
#include "telegram/client_options.h"
#include "telegram/reader.h"
#include "telegram/tdjson_library.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

// An expert that has not rewritten its status file for longer than this is
// taken for stopped; exactly this long still counts as running.
constexpr std::int64_t STALE_AFTER = 30;
// How far an expert may trail the journal before it counts as lagging: the
// reader writes its lines a moment before the expert reads them.
constexpr std::int64_t LAG_SLACK = 2;

// Shown in demo mode in place of the real path when the folder check succeeds.
constexpr const char* DEMO_COMMON_TAIL = R"(...\MetaQuotes\Terminal\Common\Files)";
constexpr const char* PROBE = ".write_test";

// These states all wait for the user to act, so telegram_row gives them one shared row and remedy.
bool is_login_wait(const std::string& status) {
  return status == "need_login" || status == "qr_wait" || status == "code_wait" || status == "need_password";
}

// The separator goes in only once out holds text, so empty parts at the front leave no stray
// separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Each path once, in the order given.
std::string joined(const std::vector<fs::path>& paths, std::string_view separator, bool quoted) {
  std::vector<std::string> parts;
  for (const fs::path& p : paths) {
    const std::string part = quoted ? "'" + p.string() + "'" : p.string();
    // Compares the formatted texts, so two paths count as the same only when they are spelled the
    // same.
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
  }
  return joined(parts, separator);
}

// Called only when the library is unavailable, so it has no "ok" outcome. The places searched are
// listed so that the user can see where a copy would be found.
CheckRow library_row(const CheckFacts& f) {
  std::string detail = "the Telegram client library (libtdjson) is not installed (looked for: " +
                       joined(f.library_places, ", ", false) + ")";
  // The plain "not found" needs no repeating; a library that is there but
  // does not load, or a wrong RYX_TDJSON, does.
  if (!f.library_error.empty() && f.library_error.find("is not installed") == std::string::npos)
    detail += ": " + f.library_error;
#if defined(RYX_PACKAGED)
  return {"Telegram library", "fail", detail,
          "Reinstall the ryx-reader package: it brings the Telegram library beside the program. A libtdjson kept "
          "elsewhere can be named in RYX_TDJSON."};
#else
  return {"Telegram library", "fail", detail,
          "Reinstall the reader with its dependencies (scripts/setup.sh installs the Telegram library), or use "
          "the packaged app. A libtdjson kept elsewhere can be named in RYX_TDJSON."};
#endif
}

// Tells four cases apart: logged in, waiting for the user, unreachable, and everything else. The
// row is named for the login in the first two and for the connection in the others.
CheckRow telegram_row(const CheckFacts& f) {
  if (f.telegram == "online") {
    std::string detail = "logged in as " + f.me + " - session stored encrypted";
    if (!f.key_where.empty()) detail += " (" + f.key_where + ")";
    detail += "; end it here or in Telegram > Settings > Devices";
    return {"Telegram login", "ok", detail, ""};
  }
  if (is_login_wait(f.telegram)) {
    return {"Telegram login", "fail", "not logged in",
            "Open the Login page and scan the QR code with Telegram on your phone (Settings > Devices > Link "
            "Desktop Device), or log in with your phone number."};
  }
  if (f.telegram == "offline") {
    return {"Telegram connection", "fail", f.last_error.empty() ? "cannot reach Telegram" : f.last_error,
            "Check the internet connection. If Telegram is blocked in your country, set a SOCKS5 or MTProxy "
            "proxy in Settings."};
  }
  // Any other status ends here with its raw name, "no_api_key" included; for that one the API key
  // row of check_rows has the real remedy.
  return {"Telegram connection", "warn", "status: " + f.telegram + " " + f.last_error,
          "Wait a few seconds, then reload."};
}

CheckRow channels_row(const CheckFacts& f) {
  if (f.channels.empty())
    return {"Channels", "fail", "no channel selected", "Open Channels and tick the signal channels to copy."};
  constexpr std::size_t SHOWN = 6;
  // With eight channels the row says 8 but names the first six. Taking the smaller of the two
  // sizes keeps the end iterator within a shorter list.
  const std::vector<std::string> first(f.channels.begin(),
                                       f.channels.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(SHOWN, f.channels.size())));
  return {"Channels", "ok", std::to_string(f.channels.size()) + " channel(s): " + joined(first, ", "), ""};
}

// Makes the bridge folder and writes and removes the probe in it; the
// failure's text, or "" when all of it worked.
std::string probe_failure(const fs::path& common) {
  // Trying a real write answers the question directly, where permission bits alone may not tell
  // whether a write would succeed.
  try {
    const fs::path probe = *make_bridge_dir(common) / PROBE;
    {
      // The inner block ends the file's life before the removal below, since Windows can refuse to
      // delete a file that is still open.
      File file = File::open_append(probe);
      file.write("ok");
      file.close();
    }
    fs::remove(probe);
    return "";
  } catch (const std::system_error& e) {
    // Must come before the std::exception handler, which would catch this type too. The bare
    // message leaves out the path a filesystem error's what() carries; common_row prints the
    // folder itself.
    return e.code().message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The missing folder is handled first, because everything after it dereferences f.common.
CheckRow common_row(const CheckFacts& f) {
  if (!f.common) {
    std::string fix =
        "Start MetaTrader 5 once, or set the folder in Settings. In MT5: File > Open Data Folder, go one level up "
        "to 'Terminal', then open Common\\Files.";
    // Folders that were found but not chosen are listed, so that the user can copy one into
    // Settings.
    if (!f.candidates.empty()) fix += " Found: [" + joined(f.candidates, ", ", true) + "]";
    return {"MT5 Common folder", "fail", f.common_error.empty() ? "not found" : f.common_error, fix};
  }
  const std::string failure = probe_failure(*f.common);
  if (!failure.empty())
    return {"MT5 Common folder", "fail", f.common->string() + " is not writable: " + failure,
            "Check folder permissions."};
  return {"MT5 Common folder", "ok", f.demo ? DEMO_COMMON_TAIL : f.common->string(), ""};
}

// A value of an expert's status record, as written; nothing when absent.
std::optional<std::string> value_of(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  // Other types are dumped as JSON text, so the number 0 and the string "0" both come out as "0",
  // which lets the flag tests in expert_rows accept either.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Adds one row for an expert that has gone quiet; for a live one, an "ok" row followed by one more
// for each problem its record shows.
void expert_rows(const json& record, std::int64_t reader_seq, std::vector<CheckRow>& rows) {
  // The account is named by its login, else by the status file, else left empty; every row name of
  // this expert starts with it.
  const std::string acc = value_of(record, "login").value_or(value_of(record, "file").value_or(""));
  const std::string name = "EA " + acc;
  // A record without an age gets 9999, far above STALE_AFTER, and so counts as stopped rather than
  // as running.
  const std::int64_t age = record.value("age", std::int64_t{9999});
  if (age > STALE_AFTER) {
    rows.push_back({name, "warn", "last report " + std::to_string(age) + " s ago",
                    "Is MT5 running with the EA on a chart?"});
    // The flags of a stale record describe a past state, so none of them is reported.
    return;
  }
  const auto text = [&](const char* key) { return value_of(record, key).value_or(""); };
  const auto seq = value_of(record, "seq");
  rows.push_back({name, "ok",
                  text("broker") + " " + text("server") + ", mode " + value_of(record, "mode").value_or("?") +
                      ", read up to #" + seq.value_or("?") + " (reader #" + std::to_string(reader_seq) + ")",
                  ""});
  // The flags count as off only when written exactly "0".
  const auto off = [&](const char* key) { return value_of(record, key) == "0"; };
  if (off("algo"))
    rows.push_back({name + " Algo Trading", "fail", "Algo Trading is switched off in the terminal",
                    "Click 'Algo Trading' in the MT5 toolbar (it turns green)."});
  if (off("ea_trade"))
    rows.push_back({name + " live trading", "fail", "'Allow Algo Trading' is not ticked for this EA",
                    "Right-click the chart > Expert list > Properties > Common > Allow Algo Trading."});
  if (off("acc_trade"))
    rows.push_back({name + " account", "fail", "the account does not allow trading (investor password?)",
                    "Log in with the master (trading) password."});
  if (off("connected"))
    rows.push_back({name + " server", "fail", "the terminal is not connected to the trade server",
                    "Check MT5's login."});
  if (const std::string unmapped = text("unmapped"); !unmapped.empty())
    rows.push_back({name + " symbols", "warn", "symbols not found at this broker: " + unmapped,
                    "Add them to the EA input 'Symbol map', e.g. NAS100=USTEC."});
  if (const std::string minlot = text("minlot"); !minlot.empty())
    rows.push_back({name + " lot size", "warn", minlot, "Raise the risk per signal or allow the min-lot clamp."});
  // Both an absent guard and the text "ok" mean that there is nothing to report.
  if (const std::string guard = text("guard"); !guard.empty() && guard != "ok")
    rows.push_back({name + " protection", "warn", guard, "A protection rule blocks new trades right now."});
  // A sequence number that is there but not a number says nothing about lag.
  const std::optional<std::int64_t> read_up_to = seq ? whole_number(*seq) : std::optional<std::int64_t>(0);
  // With the reader at 120 the limit is 118: an expert at 118 is fine and one at 117 lags. A
  // missing seq counts as 0 and so lags once the reader is past 2. A reader_seq of 0 turns the
  // check off, and so does an age of exactly 30, although that expert still counts as running.
  if (reader_seq != 0 && read_up_to && *read_up_to < reader_seq - LAG_SLACK && age < STALE_AFTER)
    rows.push_back({name + " lag", "warn",
                    "EA is behind the reader (" + seq.value_or("?") + " < " + std::to_string(reader_seq) + ")",
                    "Normal for a moment after a restart; if it stays, restart the EA."});
}

}  // namespace

json CheckRow::to_json() const {
  return json{{"name", name}, {"status", status}, {"detail", detail}, {"fix", fix}};
}

// The rows follow the path of a signal, from the reader through Telegram and the channels to the
// Common folder and the experts. Rows for the library, the API key, the rate limit and the
// catch-up appear only when there is something to say.
std::vector<CheckRow> check_rows(const CheckFacts& f) {
  std::vector<CheckRow> rows;
  rows.push_back({"Reader", "ok", std::string("RYX Reader ") + RYX_VERSION + ", " + f.os, ""});
  if (!f.library) rows.push_back(library_row(f));
  // The demo needs no key, so it is not asked for one.
  if (f.api_id == 0 && !f.demo)
    rows.push_back({"Telegram API key", "fail", "this build has no API key",
                    "Follow Step 1 on the Login page: create your free personal key at " +
                        std::string(API_DEVELOPMENT_PAGE) + " (about 3 minutes)."});
  rows.push_back(telegram_row(f));
  if (f.flood_until > f.now) {
    // Fractions are cut off: 10.7 seconds left is shown as 10.
    const auto wait = static_cast<std::int64_t>(std::trunc(f.flood_until - f.now));
    rows.push_back({"Telegram rate limit", "warn", "Telegram asked to wait " + std::to_string(wait) + " s",
                    "Nothing to do: the reader waits automatically. Avoid exporting long histories repeatedly."});
  }
  rows.push_back(channels_row(f));
  if (f.catch_up) {
    // Reaching the limit makes this a warning, because posts beyond it may have been skipped.
    const bool missing = f.catch_up->limit_reached();
    rows.push_back({"Catch-up", missing ? "warn" : "ok", f.catch_up->summary(),
                    missing ? "Open the channels at the limit in Telegram and look for posts the reader skipped."
                            : ""});
  }
  rows.push_back(common_row(f));
  if (f.experts.empty()) {
    rows.push_back({"EA connection", "fail", "no EA has reported yet",
                    "Attach the Corvanta EA to one chart in MT5 (any symbol) and allow Algo Trading. Both programs "
                    "must use the same Common folder: on a Mac, the reader and MT5 must run as the same user."});
  }
  for (const json& record : f.experts) expert_rows(record, f.reader_seq, rows);
  return rows;
}

// Takes a snapshot on which check_rows can work without asking the app again.
CheckFacts ReaderApp::check_facts() {
  CheckFacts f;
  f.os = os_name();
  f.demo = options_.demo;
  f.library = tg_->available();
  // The error and the search places are gathered only when library_row will need them.
  if (!f.library) {
    f.library_error = tg_->library_error();
    f.library_places = tdjson_candidates();
  }
  f.api_id = load_api_key(store_.settings).id;
  f.telegram = tg_->status();
  f.me = tg_->me();
  f.last_error = tg_->last_error();
  f.key_where = store_.vault().where();
  f.flood_until = tg_->flood_until();
  for (const ChannelCfg& c : store_.settings.channel_list())
    if (c.enabled) f.channels.push_back(c.name);
  f.catch_up = last_catch_up();
  try {
    // On an exception f.common stays empty, and common_row then shows the stored error instead of
    // "not found".
    f.common = store_.common_dir();
  } catch (const std::exception& e) {
    // A setting that cannot be read (a hand-edited settings.json) is the
    // Common folder row's finding; the other rows still matter to the user.
    f.common_error = e.what();
  }
  f.candidates = common_candidates();
  f.experts = ea_status();
  // Without a journal the number is 0, which also switches off the lag check in expert_rows.
  f.reader_seq = journal_ ? journal_->seq() : 0;
  f.now = now();
  return f;
}

std::vector<CheckRow> doctor(ReaderApp& app) { return check_rows(app.check_facts()); }

json check_rows_json(const std::vector<CheckRow>& rows) {
  json out = json::array();
  for (const CheckRow& row : rows) out.push_back(row.to_json());
  return out;
}

std::string doctor_text(const std::vector<CheckRow>& rows) {
  std::string out;
  for (const CheckRow& row : rows) {
    std::string tag;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (const char c : row.status) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Pads "OK" to four characters so that it lines up with WARN and FAIL.
    if (tag.size() < 4) tag.append(4 - tag.size(), ' ');
    out += "[" + tag + "] " + row.name + ": " + row.detail + "\n";
    // A remedy is printed only for rows that are not "ok".
    if (!row.fix.empty() && row.status != "ok") out += "        -> " + row.fix + "\n";
  }
  return out;
}

}  // namespace ryx
