// What a user sees of the program at a terminal, and what changes when its
// output goes to a pipe instead.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_request;
using test::Process;
using test::Streams;
using test::TempDir;

// Terminal output with the terminal's "\r\n" line ends turned back into "\n".
std::string without_returns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(ConsoleParse, TypedTextEndsAtTheFirstCtrlD) {
  const std::string signal = "SIGNAL | BUY XAUUSD @ 2350 SL 2340 TP 2360\n";
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
  };
  // \x04 is Ctrl+D. On an empty line a terminal reports it as end of input; after unfinished text
  // it just hands that text over, and a program reading until end of input would need a second
  // one. The first and third cases therefore require parse to stop at the first.
  const Case cases[] = {
      {.name = "after an unfinished line", .keys = "GOLD BUY 2350 SL 2340 TP 2360\x04", .line = signal},
      {.name = "on a line of its own", .keys = "GOLD BUY 2350\nSL 2340\nTP 2360\n\x04", .line = signal},
      {.name = "after lines and an unfinished one", .keys = "GOLD BUY 2350\nSL 2340\nTP 2360\x04", .line = signal},
      {.name = "before any text", .keys = "\x04", .line = "INFO | ignored: empty or media only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Process parse(RYX_READER_BIN, {"--home", (dir / "home").string(), "parse"}, {}, Streams::terminal);
    // The hint comes first, on standard error, before anything is typed.
    ASSERT_TRUE(test::wait_for([&] { return parse.err().find("until Ctrl+D") != std::string::npos; }, 10s))
        << parse.err();
    parse.type(c.keys);
    ASSERT_EQ(parse.wait(10s), std::optional<int>(0)) << parse.out();
    const std::string out = without_returns(parse.out());
    // The end is compared, not the whole, because a terminal echoes typed keys into the output
    // ahead of the result.
    EXPECT_TRUE(out.ends_with(c.line)) << out;
    EXPECT_EQ(out.find("Ctrl+D"), std::string::npos) << out;
  }
}

TEST(ConsoleParse, InputFromAPipeGetsNoHint) {
  TempDir dir;
  test::ProgramOptions options;
  options.stdin_text = "GOLD BUY 2350 SL 2340 TP 2360";
  const auto r = test::run_reader({"--home", (dir / "home").string(), "parse"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "SIGNAL | BUY XAUUSD @ 2350 SL 2340 TP 2360\n");
  EXPECT_EQ(r.err, "");
}

// `run` on a free port with the Telegram test double, until the object goes.
struct Running {
  // Declared before process and so destroyed after it: the folder outlives the program that writes
  // in it.
  TempDir dir;
  int port = 0;
  std::unique_ptr<Process> process;
  std::string token;

  // env is taken by value because merge changes it. merge adds just the keys that are absent, so a
  // caller's RYX_TDJSON replaces the test double.
  Running(const std::vector<std::string>& options, std::map<std::string, std::optional<std::string>> env,
          Streams streams = Streams::pipes) {
    // The caller's variables win over these.
    env.merge(std::map<std::string, std::optional<std::string>>{{"RYX_TDJSON", FAKE_TDJSON},
                                                                 {"RYX_FAKE_TDJSON_SCENARIO", std::nullopt},
                                                                 {"RYX_API_ID", std::nullopt},
                                                                 {"RYX_API_HASH", std::nullopt},
                                                                 {"RYX_BRIDGE", std::nullopt},
                                                                 {"RYX_DEMO_UI", std::nullopt},
                                                                 {"RYX_NO_KEYRING", "1"},
                                                                 {"TERM", "xterm"},
                                                                 {"NO_COLOR", std::nullopt}});
    fs::create_directories(dir / "common");
    // start_serving supplies the port and calls this to start a reader on it. It gives back that
    // port once the waited-for text is printed, or 0 if that fails.
    const auto start_on = [&](int free) {
      std::vector<std::string> args = {"--home", (dir / "home").string(), "--common", (dir / "common").string(),
                                       "--port", std::to_string(free), "--no-browser"};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back("run");
      return std::make_unique<Process>(RYX_READER_BIN, args, env, streams);
    };
    port = test::start_serving(process, start_on, "(press Ctrl+C to stop)", 10s);
    // ASSERT macros cannot be used in a constructor, so the failure is recorded here and token
    // stays empty.
    if (port == 0) {
      ADD_FAILURE() << "no address printed: " << process->out() << process->err();
      return;
    }
    std::smatch m;
    // A named copy, because the matches in m point into the string that was searched.
    const std::string out = process->out();
    if (std::regex_search(out, m, std::regex("/\\?t=([A-Za-z0-9_-]+)"))) token = m[1];
  }
  ~Running() {
    // A test using Running thus also checks that SIGTERM ends the program within ten seconds with
    // status 0.
    process->signal(SIGTERM);
    EXPECT_EQ(process->wait(10s), std::optional<int>(0));
  }

  // One GET answered by the running program, reached on 127.0.0.1 under `host`.
  std::string get(const std::string& target, const std::string& host, const std::string& extra = "") const {
    // host goes into the header alone and does not change where the connection is made. extra must
    // hold complete header lines with their own \r\n, since the last \r\n here ends the headers.
    return http_request(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
  }
  json state() const {
    const std::string answer = get("/api/state", "127.0.0.1", "x-ryx-token: " + token + "\r\n");
    // The body starts after the blank line, four characters on. With nullptr and false, parse
    // returns a discarded value for bad JSON instead of throwing; an answer without a blank line
    // gives null.
    const auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? json() : json::parse(answer.substr(body + 4), nullptr, false);
  }
};

// "127.1" is a name for 127.0.0.1 that the Host check does not serve: the
// printed address names it, and says what the check will make of it.
TEST(ConsoleRun, AnotherHostIsTheAddressWithANoteUntilRemoteVisitorsAreAllowed) {
  for (const bool allow_remote : {false, true}) {
    SCOPED_TRACE(allow_remote ? "--allow-remote" : "local only");
    std::vector<std::string> options = {"--host", "127.1"};
    if (allow_remote) options.push_back("--allow-remote");
    Running run(options, {});
    // This also ends the test after a failed start, which leaves the token empty.
    ASSERT_EQ(run.token.size(), 24u) << run.process->out();
    const std::string host = "127.1:" + std::to_string(run.port);
    const std::string note =
        "Visitors from other machines, and this address itself, will be refused until --allow-remote is given.\n";
    // Address, note and closing line are compared as one string, so nothing may stand between
    // them. The leading newline puts the address at the start of a line.
    const std::string expected = "\nRYX Reader 1.0.0 is running. Open http://" + host + "/?t=" + run.token + "\n" +
                                 (allow_remote ? "" : note) + "(press Ctrl+C to stop)\n";
    EXPECT_NE(run.process->out().find(expected), std::string::npos) << run.process->out();
    // The page at the printed address is served exactly when the note is absent.
    const std::string answer = run.get("/?t=" + run.token, host);
    // Twelve characters cover "HTTP/1.1 " and the three digits of the status. Both rounds send the
    // same kind of Host, so --allow-remote decides between 200 and 403.
    EXPECT_EQ(answer.substr(0, 12), allow_remote ? "HTTP/1.1 200" : "HTTP/1.1 403") << answer;
  }
}

TEST(ConsoleRun, AMissingNamedLibraryIsAWarningInColourOnATerminalOnly) {
  for (const Streams streams : {Streams::terminal, Streams::pipes}) {
    const bool terminal = streams == Streams::terminal;
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    TempDir elsewhere;
    const std::string missing = (elsewhere / "gone" / "libtdjson.so").string();
    const std::string text = "RYX_TDJSON names " + missing +
                             ", which does not exist: name the Telegram client library (libtdjson.so) there, or "
                             "unset RYX_TDJSON.";
    Running run({}, {{"RYX_TDJSON", missing}}, streams);
    // A missing library does not stop the program: it goes on serving its state, which reports the
    // error.
    ASSERT_TRUE(test::wait_for([&] { return run.state().value("status", "") == "error"; }, 10s))
        << run.process->out();
    const json state = run.state();
    EXPECT_EQ(state["tg_error"], text);
    EXPECT_EQ(state["tg_available"], false);
    // The line in the log file carries the level and the logger name; the console line checked
    // below has just the time and the text.
    EXPECT_NE(test::read_text(run.dir / "home" / "reader.log").find(" WARNING ryx.telegram: " + text + "\n"),
              std::string::npos);

    const std::string out = "\n" + without_returns(run.process->out());  // each line follows a line end
    // On a terminal ESC[33m (yellow) and ESC[0m (reset) enclose the time and the text. In a pipe
    // the pattern has to name RYX_TDJSON, since other lines, such as the web UI one, have the same
    // shape. Either way the group holds the message alone.
    const std::regex warning(terminal ? "\n\x1b\\[33m\\d\\d:\\d\\d:\\d\\d (.*)\x1b\\[0m\n"
                                      : "\n\\d\\d:\\d\\d:\\d\\d (RYX_TDJSON.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, warning)) << out;
    EXPECT_EQ(m[1], text);
    // Plain lines stay plain; a pipe gets no colour codes at all.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n\\d\\d:\\d\\d:\\d\\d web UI: http://127.0.0.1:\\d+/\n")))
        << out;
    if (!terminal) {
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace ryx
