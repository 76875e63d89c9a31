/*
 * Turns web requests into calls of the reader app and the results into responses, mostly JSON. The
 * constructor fills a table of handlers by name and wraps those that need POST, while the template
 * handler tests the method itself. A handler reads its arguments with the shared argument helpers,
 * calls app_ and builds the answer, suspending where the app has to wait. An argument that does
 * not convert throws, and the handlers let that exception pass to their caller.
 */
#include "web/api.h"

#include <algorithm>
#include <cmath>

#include "recognise/parser.h"
#include "recognise/template.h"
#include "recognise/unicode.h"
#include "recognise/wizard.h"
#include "service/doctor.h"
#include "service/reader_app.h"
#include "service/settings_change.h"
#include "web/api_args.h"
#include "web/login_errors.h"
#include "web/qr_svg.h"
#include "web/state.h"

namespace ryx {
namespace {

// The most feed rows one answer carries.
constexpr std::size_t FEED_ANSWER = 200;
// How many lines of a history file are looked at.
constexpr std::size_t HISTORY_LINES = 400;
constexpr std::size_t RESULTS_ROWS = 150;
// The most messages one history fetch asks Telegram for.
constexpr std::size_t FETCH_MAX = 20'000;
// The most example posts one wizard request reads.
constexpr std::size_t WIZARD_EXAMPLES = 12;

Response ok() { return jresp({{"ok", true}}); }

// The template a body names: its `template` object, cleaned, when it has one.
std::shared_ptr<const Template> body_template(const json& body) {
  const auto it = body.find("template");
  // An absent or null template gives a null pointer, which tells the caller to fall back to the
  // channel's template.
  if (it == body.end() || it->is_null()) return nullptr;
  return std::make_shared<const Template>(Template::from_dict(&*it));
}

}  // namespace

ReaderWeb::ReaderWeb(ReaderApp& app, std::filesystem::path static_dir)
    : app_(app), static_dir_(std::move(static_dir)) {
  using Member = asio::awaitable<Response> (ReaderWeb::*)(const Request&);
  // The entries hold this object's address, so it must stay in place for as long as the table is
  // used.
  auto bind = [this](Member member) -> Endpoint {
    // The members are coroutines that take the request by reference: the caller has to keep it
    // alive until the awaitable has finished.
    return [this, member](const Request& request) { return (this->*member)(request); };
  };
  // The status goes in as a callback, so it is not frozen at the moment of construction.
  endpoints_["state"] = state_endpoint([this] { return app_.status(); }, RYX_VERSION);
  endpoints_["login_qr"] = post_only("login_qr", bind(&ReaderWeb::api_login_qr));
  endpoints_["login_phone"] = post_only("login_phone", bind(&ReaderWeb::api_login_phone));
  endpoints_["login_code"] = post_only("login_code", bind(&ReaderWeb::api_login_code));
  endpoints_["login_password"] = post_only("login_password", bind(&ReaderWeb::api_login_password));
  endpoints_["logout"] = post_only("logout", bind(&ReaderWeb::api_logout));
  endpoints_["dialogs"] = bind(&ReaderWeb::api_dialogs);
  endpoints_["channels"] = post_only("channels", bind(&ReaderWeb::api_channels));
  endpoints_["feed"] = bind(&ReaderWeb::api_feed);
  endpoints_["parse"] = bind(&ReaderWeb::api_parse);
  endpoints_["template"] = bind(&ReaderWeb::api_template);  // POST stores, any other method reads
  endpoints_["wizard"] = bind(&ReaderWeb::api_wizard);
  endpoints_["history"] = bind(&ReaderWeb::api_history);
  endpoints_["test_signal"] = post_only("test_signal", bind(&ReaderWeb::api_test_signal));
  endpoints_["results"] = bind(&ReaderWeb::api_results);
  endpoints_["settings"] = post_only("settings", bind(&ReaderWeb::api_settings));
  endpoints_["doctor"] = bind(&ReaderWeb::api_doctor);
  endpoints_["bundle"] = bind(&ReaderWeb::api_bundle);
  endpoints_["export"] = post_only("export", bind(&ReaderWeb::api_export));
  endpoints_["jobs"] = bind(&ReaderWeb::api_jobs);
}

std::string ReaderWeb::token() const { return app_.token(); }

// ---- login ----

asio::awaitable<Response> ReaderWeb::api_login_qr(const Request&) {
  std::string url;
  try {
    url = co_await app_.login_qr();
  } catch (const std::exception& e) {
    co_return jresp({{"error", friendly(e.what())}}, 400);
  }
  // Outside the try: only a failed login_qr becomes a 400, while an exception from qr_svg passes
  // on.
  co_return jresp({{"url", url}, {"svg", qr_svg(url)}});
}

asio::awaitable<Response> ReaderWeb::api_login_phone(const Request& request) {
  // Read before the try, so a phone that is no text is not reported as a login failure.
  std::string phone = body_text(body_object(request), "phone");
  std::string status;
  try {
    status = co_await app_.login_phone(std::move(phone));
  } catch (const std::exception& e) {
    co_return jresp({{"error", friendly(e.what())}}, 400);
  }
  co_return jresp({{"ok", true}, {"status", status}});
}

asio::awaitable<Response> ReaderWeb::api_login_code(const Request& request) {
  const std::string status = co_await app_.login_code(body_text(body_object(request), "code"));
  co_return jresp({{"ok", true}, {"status", status}});
}

asio::awaitable<Response> ReaderWeb::api_login_password(const Request& request) {
  const std::string status = co_await app_.login_password(body_text(body_object(request), "password"));
  co_return jresp({{"ok", true}, {"status", status}});
}

asio::awaitable<Response> ReaderWeb::api_logout(const Request&) {
  co_await app_.logout();
  co_return ok();
}

// ---- channels ----

asio::awaitable<Response> ReaderWeb::api_dialogs(const Request&) {
  // The refusal carries an empty dialogs list too, so the key holds an array in both answers.
  if (app_.telegram_status() != "online") {
    co_return jresp({{"error", "Log in to Telegram first (Login tab)."}, {"dialogs", json::array()}}, 400);
  }
  json rows = co_await app_.dialogs();
  co_return jresp({{"dialogs", std::move(rows)}});
}

asio::awaitable<Response> ReaderWeb::api_channels(const Request& request) {
  const json body = body_object(request);
  // A body without the key hands over an empty list. value() works only on an object, which
  // body_object ensures.
  app_.set_channels(body.value("channels", json::array()));
  co_return ok();
}

// ---- reading ----

asio::awaitable<Response> ReaderWeb::api_feed(const Request& request) {
  FeedPage page = app_.feed_after(query_integer(request, "after", 0), FEED_ANSWER);
  co_return jresp({{"rows", std::move(page.rows)}, {"n", page.n}});
}

asio::awaitable<Response> ReaderWeb::api_parse(const Request& request) {
  const json body = body_object(request);
  std::shared_ptr<const Template> tpl = body_template(body);
  // A template in the body wins over the channel's, so changes can be tried before they are
  // stored. With no channel in the body either, template_for is asked for 0.
  if (!tpl) tpl = app_.template_for(body_channel(body));
  co_return jresp(explain(body_text(body, "text"), *tpl));
}

asio::awaitable<Response> ReaderWeb::api_template(const Request& request) {
  if (request.method != "POST") {
    co_return jresp({{"template", app_.template_for(query_channel(request))->to_dict()}});
  }
  const json body = body_object(request);
  // Storing needs a named channel: a missing or null ch throws here, where the reading paths take
  // it as 0.
  const std::int64_t ch = required_channel(body);
  // On a const object operator[] requires the key to exist, hence the contains() test; without the
  // key from_dict gets a null pointer.
  Template tpl = Template::from_dict(body.contains("template") ? &body["template"] : nullptr);
  // Taken before tpl is moved away. The answer shows the template as from_dict read it, not the
  // object that was sent.
  json saved = tpl.to_dict();
  app_.save_template(ch, std::move(tpl));
  co_return jresp({{"ok", true}, {"template", std::move(saved)}});
}

asio::awaitable<Response> ReaderWeb::api_wizard(const Request& request) {
  const json body = body_object(request);
  std::shared_ptr<const Template> chosen = body_template(body);
  if (!chosen) chosen = app_.template_for(body_channel(body));
  // A copy, because the chosen template is shared and const; a patch changes this one alone.
  Template tpl = *chosen;
  // The page stores a template it accepts through the template endpoint.
  if (const auto patch = body.find("patch"); patch != body.end() && truthy(*patch)) tpl = apply_patch(tpl, *patch);

  std::vector<std::string> examples;
  for (std::string& text : body_texts(body, "examples")) {
    // Counts the posts kept, not those sent, so blank ones use up no place: with 15 texts of which
    // the 2nd and 5th are blank, the twelve are complete after the 14th.
    if (examples.size() == WIZARD_EXAMPLES) break;
    if (!uni::is_blank(text)) examples.push_back(std::move(text));
  }
  json suggestions = json::array();
  // Suggestions and results both use the patched template, so the page sees what an accepted
  // change does.
  for (const Suggestion& s : suggest(examples, tpl)) suggestions.push_back(s.to_dict());
  json results = json::array();
  for (const std::string& text : examples) results.push_back(explain(text, tpl));
  co_return jresp({{"template", tpl.to_dict()}, {"suggestions", std::move(suggestions)}, {"results", std::move(results)}});
}

asio::awaitable<Response> ReaderWeb::api_history(const Request& request) {
  const std::int64_t ch = query_channel(request);
  // A negative limit becomes 0 before the cast, which would otherwise wrap -1 to a huge count. A
  // limit of 0 gives no rows and no fetch.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, query_integer(request, "limit", 40)));
  std::vector<json> rows;
  for (json& record : app_.stored_history(ch, HISTORY_LINES)) {
    // Records without a text are dropped before the limit is applied, so they take no place among
    // the rows returned.
    if (!text_member(record, "text").empty()) rows.push_back(std::move(record));
  }
  const auto fetch = request.query.find("fetch");
  // Telegram is asked only when the stored records gave no row and the query says fetch=1; a plain
  // request never waits for it.
  if (rows.empty() && limit > 0 && app_.telegram_status() == "online" && fetch != request.query.end() &&
      fetch->second == "1") {
    // The clock is cut to whole seconds, and the window ends there: at 1800000000 it starts at
    // 1798790400.
    const auto now = static_cast<std::int64_t>(std::floor(app_.now()));
    // The cap also keeps the cast to int within range: limit=50000 asks for 20000.
    rows = co_await app_.fetch_history(ch, now - HISTORY_FETCH_SECONDS, now,
                                       static_cast<int>(std::min(limit, FETCH_MAX)));
  }
  // Cuts from the front, so the last rows stay: of 100 rows with limit 40 the first 60 go.
  if (rows.size() > limit) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(limit));
  co_return jresp({{"rows", json(std::move(rows))}});
}

asio::awaitable<Response> ReaderWeb::api_results(const Request&) {
  co_return jresp({{"rows", app_.ea_results(RESULTS_ROWS)}});
}

// ---- help ----

asio::awaitable<Response> ReaderWeb::api_doctor(const Request&) {
  co_return jresp({{"checks", check_rows_json(doctor(app_))}});
}

asio::awaitable<Response> ReaderWeb::api_bundle(const Request&) {
  Response response;
  response.ctype = "application/zip";
  response.body = app_.support_bundle();
  // The cast drops the fraction of the second, which to_string would otherwise write into the file
  // name.
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"ryx-support-" +
                                                           std::to_string(static_cast<std::int64_t>(app_.now())) +
                                                           ".zip\"");
  co_return response;
}

// ---- changes ----

asio::awaitable<Response> ReaderWeb::api_test_signal(const Request& request) {
  const json body = body_object(request);
  const std::string text = body_text(body, "text");
  // Outside demo mode chn stays empty, so the body's chn, ch and reply have no effect there.
  const std::string chn = app_.demo() ? body_text(body, "chn") : std::string();
  // Comes before both manual_signal calls, so no test message is handed in until the wait is over.
  co_await app_.state_ready();
  json events;
  if (!chn.empty()) {
    const std::int64_t ch = body_channel(body);
    // The key is passed along so that an error names reply; 0 stands for no reply given.
    const std::int64_t reply = body.contains("reply") ? channel_value(body["reply"], "reply") : 0;
    events = app_.manual_signal(text, ch != 0 ? ch : DEMO_CH, chn, reply);
  } else {
    events = app_.manual_signal(text);
  }
  co_return jresp({{"events", std::move(events)}});
}

asio::awaitable<Response> ReaderWeb::api_settings(const Request& request) {
  const json body = body_object(request);
  // Set inside the callback below, which must therefore have run by the time change_settings
  // returns.
  bool restart = false;
  // Worked out on a copy: a value that does not convert changes nothing.
  app_.change_settings([&](Settings& settings) {
    SettingsChange change = settings_change(settings, body);
    settings = std::move(change.settings);
    restart = change.restart;
  });
  co_return jresp({{"ok", true}, {"restart", restart}});
}

}  // namespace ryx
