// `ryx-reader gui` as a user meets it: a window on a private X server (with
// a session bus, whose accessibility bus reads the page as the window shows
// it), closed the way a window manager closes it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "e2e/reader_harness.h"
#include "gui/x11_window.h"
#include "support/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ryx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private X server and session bus for the test's windows.
class Desktop {
 public:
  Desktop() : xvfb_(XVFB, {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"}) {
    if (!xvfb_.wait_for_out("\n", 20s)) throw std::runtime_error("Xvfb did not start: " + xvfb_.err());
    display_ = ":" + xvfb_.out().substr(0, xvfb_.out().find('\n'));
    // The services the bus starts (the accessibility bus) keep their files in its user's folders.
    // Its socket lies in the test's folder, which goes with the test, also when the bus is killed.
    const fs::path socket_dir = bus_user_.path() / "bus";
    fs::create_directories(socket_dir);
    bus_ = std::make_unique<Process>("/usr/bin/dbus-daemon",
                                     std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                                              "--address=unix:dir=" + socket_dir.string()},
                                     environment(bus_user_.path()));
    if (!bus_->wait_for_out("\n", 10s)) throw std::runtime_error("no session bus: " + bus_->err());
    bus_address_ = bus_->out().substr(0, bus_->out().find('\n'));
  }
  [[nodiscard]] const std::string& display() const { return display_; }

  // The environment of a desktop program started under `user` (its own home
  // and XDG folders, so nothing lands in the tester's).
  [[nodiscard]] std::map<std::string, std::optional<std::string>> environment(const fs::path& user) const {
    fs::create_directories(user / "runtime");
    ::chmod((user / "runtime").c_str(), 0700);
    return {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"HOME", user.string()},
        {"XDG_CONFIG_HOME", (user / "config").string()},
        {"XDG_CACHE_HOME", (user / "cache").string()},
        {"XDG_DATA_HOME", (user / "data").string()},
        {"XDG_RUNTIME_DIR", (user / "runtime").string()},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
  }

 private:
  TempDir bus_user_;
  Process xvfb_;
  std::unique_ptr<Process> bus_;
  std::string display_;
  std::string bus_address_;
};

// How long the waits on the window may take at most. They end as soon as
// what they wait for happens; the bound only ends a test whose window never
// gets there, on a machine busy with many other tests.
constexpr auto LOAD_BOUND = 120s;
constexpr auto TEXT_BOUND = 60s;

struct Gui {
  TempDir dir;
  std::unique_ptr<Process> process;

  [[nodiscard]] fs::path home() const { return dir / "home"; }
  [[nodiscard]] fs::path user() const { return dir / "user"; }

  // Starts `ryx-reader gui` on the reader folder `home` (RYX_HOME: the
  // command takes no options), publishing into `common`.
  void start(const Desktop& desktop, const fs::path& folder) {
    auto env = desktop.environment(user());
    env.insert({{"RYX_HOME", folder.string()},
                {"RYX_TDJSON", FAKE_TDJSON},
                {"RYX_FAKE_TDJSON_SCENARIO", std::nullopt},
                {"RYX_FAKE_TDJSON_CONTROL", (dir / "telegram_control").string()},
                {"RYX_API_ID", "12345"},
                {"RYX_API_HASH", "0123456789abcdef0123456789abcdef"},
                {"RYX_BRIDGE", std::nullopt},
                {"RYX_NO_KEYRING", "1"},
                {"RYX_DEMO_UI", std::nullopt},
                // The web view's sandbox reaches the session bus through a
                // proxy of its own that a private bus cannot serve, which
                // would hide the page from the accessibility bus.
                {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}});
    process = std::make_unique<Process>(RYX_READER_BIN, std::vector<std::string>{"gui"}, env);
  }
};

// Waits until the window says its page has loaded, or that it did not.
void expect_page_loaded(Gui& gui) {
  Process& p = *gui.process;
  const auto loaded = [&] { return p.out().find("The page has loaded: ") != std::string::npos; };
  wait_for([&] { return loaded() || p.err().find(" did not load: ") != std::string::npos; }, LOAD_BOUND);
  if (!loaded())
    ADD_FAILURE() << "the window's page did not load (waited up to " << LOAD_BOUND.count()
                  << " s); the program wrote:\n"
                  << p.out() << p.err();
}

// Waits until the window's page shows `needle`, as a screen reader reads it.
void expect_page_shows(const Desktop& desktop, Gui& gui, const std::string& needle) {
  ProgramOptions options;
  options.env = desktop.environment(gui.user());
  options.timeout_seconds = static_cast<int>(TEXT_BOUND.count()) + 30;
  const auto r = run_program("/usr/bin/python3", {PAGE_TEXT, "ryx-reader", needle, std::to_string(TEXT_BOUND.count())},
                             options);
  if (r.status != 0)
    ADD_FAILURE() << "the page does not show " << needle << " (" << r.err << "); it shows:\n"
                  << r.out << "\nthe program wrote:\n" << gui.process->err();
}

// How many processes run with this entry in their environment: the program
// and every helper process it started inherit RYX_HOME.
int processes_with(const std::string& entry) {
  int count = 0;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string environ = read_text(proc.path() / "environ");
    std::size_t start = 0;
    while (start < environ.size()) {
      const std::size_t end = environ.find('\0', start);
      if (environ.compare(start, end - start, entry) == 0) {
        ++count;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return count;
}

// Whether the process holds a lock (flock) on the file, as the kernel's
// table of locks shows it: read without taking the lock, which would make
// the holder's own attempt fail.
bool holds_lock(pid_t pid, const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::istringstream locks(read_text("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:123456 0 EOF": the owner, then device:inode.
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, where;
    fields >> number >> kind >> mode >> access >> owner >> where;
    if (kind == "FLOCK" && owner == std::to_string(pid) && where.ends_with(":" + std::to_string(st.st_ino)))
      return true;
  }
  return false;
}

int port_of(const std::string& url) {
  std::smatch m;
  return std::regex_search(url, m, std::regex(":([0-9]+)/")) ? std::stoi(m[1]) : 0;
}

std::string post(int port, const std::string& token, const std::string& target, const json& body) {
  const std::string text = body.dump();
  return http_request(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-ryx-token: " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(text.size()) + "\r\n\r\n" + text);
}

TEST(GuiWindow, ShowsTheWorkingPageAndStopsTheReaderWhenClosed) {
  Desktop desktop;
  X11Display x(desktop.display());
  Gui gui;
  fs::create_directories(gui.dir / "common");
  write_text(gui.home() / "settings.json", json{{"common_dir", (gui.dir / "common").string()}}.dump());
  gui.start(desktop, gui.home());

  ASSERT_TRUE(wait_for([&] { return fs::exists(gui.home() / "web_address"); }, 20s)) << gui.process->err();
  const std::string url = read_text(gui.home() / "web_address");
  const std::string token = read_text(gui.home() / "web_token");
  const int port = port_of(url);
  ASSERT_NE(port, 0) << url;
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/\n");

  const auto window = x.wait_for_window("RYX Reader", LOAD_BOUND);
  ASSERT_TRUE(window) << gui.process->err();
  expect_page_loaded(gui);
  // The page itself, not the locked page: the token reached it without the address.
  expect_page_shows(desktop, gui, "1.0.0");
  // A test message reaches the feed the window shows.
  const std::string answer = post(port, token, "/api/test_signal", {{"text", "GOLD BUY 2350 SL 2340 TP 2360"}});
  ASSERT_NE(answer.find(" 200 "), std::string::npos) << answer;
  expect_page_shows(desktop, gui, "XAUUSD");
  // What is read is also painted: a web view that paints nothing leaves one plain colour.
  EXPECT_TRUE(wait_for([&] { return x.colours(*window) > 16; }, 10s)) << x.colours(*window);
  EXPECT_TRUE(x.screenshot(*window, fs::path(GUI_OUTPUT_DIR) / "gui_window.png"));

  const std::string mark = "RYX_HOME=" + gui.home().string();
  EXPECT_GE(processes_with(mark), 2);  // the program and its web view's helpers

  x.close(*window);
  EXPECT_EQ(gui.process->wait(20s), std::optional<int>(0)) << gui.process->err();
  EXPECT_TRUE(wait_for([&] { return processes_with(mark) == 0; }, 10s)) << processes_with(mark);
  EXPECT_TRUE(fs::exists(gui.home() / "engine_state.json"));
  EXPECT_NE(read_text(gui.dir / "common" / "RYX" / "signals.ryx").find("XAUUSD"), std::string::npos);
  // Nothing of the reader is left: its page is gone and so is the address it recorded.
  EXPECT_EQ(http_request(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s), "");
  EXPECT_FALSE(fs::exists(gui.home() / "web_address"));
}

TEST(GuiWindow, ShowsThePageOfTheReaderAlreadyRunningOnTheFolder) {
  Desktop desktop;
  X11Display x(desktop.display());
  RunningReader reader;
  Gui gui;
  gui.start(desktop, reader.home());

  const auto window = x.wait_for_window("RYX Reader", LOAD_BOUND);
  ASSERT_TRUE(window) << gui.process->err();
  expect_page_loaded(gui);
  // The window follows that reader's own feed.
  ASSERT_EQ(reader.post("/api/test_signal", {{"text", "EURUSD SELL 1.0800 SL 1.0850 TP 1.0700"}}).status, 200);
  expect_page_shows(desktop, gui, "EURUSD");
  x.close(*window);
  EXPECT_EQ(gui.process->wait(20s), std::optional<int>(0)) << gui.process->err();
  // The running reader goes on serving.
  EXPECT_EQ(reader.get("/api/state").status, 200);
}

TEST(GuiWindow, SaysWhyWhenTheReaderHoldingTheFolderServesNoPage) {
  Desktop desktop;
  X11Display x(desktop.display());
  Gui gui;
  // A demo holds the folder without serving a page.
  Process demo(RYX_READER_BIN, {"--home", gui.home().string(), "--speed", "0.01", "demo"},
               {{"RYX_HOME", std::nullopt}, {"RYX_BRIDGE", std::nullopt}, {"RYX_NO_KEYRING", "1"}});
  ASSERT_TRUE(wait_for([&] { return holds_lock(demo.pid(), gui.home() / "reader.lock"); }, 30s))
      << demo.out() << demo.err();
  gui.start(desktop, gui.home());

  const auto dialog = x.wait_for_window("RYX Reader", LOAD_BOUND);
  ASSERT_TRUE(dialog) << gui.process->err();
  x.close(*dialog);
  EXPECT_EQ(gui.process->wait(20s), std::optional<int>(1));
  EXPECT_NE(gui.process->err().find("Another RYX Reader is using the reader folder"), std::string::npos)
      << gui.process->err();
}

}  // namespace
}  // namespace ryx::test
