#include "web/qr_svg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

// The tool's full path from PATH; scripts/setup.sh installs both tools the tests use.
std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
  }
  return "";
}

// What a QR reader finds in the picture: rendered by librsvg, read by zbar.
std::string decode(const std::string& svg) {
  const std::string rsvg = tool("rsvg-convert"), zbar = tool("zbarimg");
  if (rsvg.empty() || zbar.empty()) {
    ADD_FAILURE() << "rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools) are needed: run scripts/setup.sh";
    return "";
  }
  test::TempDir dir;
  test::write_text(dir / "qr.svg", svg);
  const auto png = (dir / "qr.png").string();
  const auto rendered = test::run_program(rsvg, {"-o", png, (dir / "qr.svg").string()});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  const auto read = test::run_program(zbar, {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", png});
  EXPECT_EQ(read.status, 0) << read.err;
  std::string text = read.out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int attribute(const std::string& svg, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(svg, m, std::regex("<svg[^>]* " + name + "=\"(\\d+)\""))) return -1;
  return std::stoi(m[1]);
}

TEST(QrSvg, DecodesBackToTheLoginAddress) {
  for (const std::string& url : {
           std::string("tg://login?token=fake1"),
           // A real login token: 32 bytes as URL-safe Base64.
           std::string("tg://login?token=AQKr2WZo3xYvMFbEk8JjV7C6yq4lTn1sPwG5hRuXcBd9aIe0Lm_-OtZf"),
       }) {
    const std::string svg = qr_svg(url);
    EXPECT_EQ(decode(svg), url);
  }
}

TEST(QrSvg, SixUnitsPerModuleWithTwoModulesOfQuietZoneInTheFixedColours) {
  // 22 bytes at level M need version 2: 25 modules, plus 2 on each side, times 6.
  const std::string svg = qr_svg("tg://login?token=fake1");
  EXPECT_EQ(attribute(svg, "width"), 174);
  EXPECT_EQ(attribute(svg, "height"), 174);
  EXPECT_NE(svg.find("viewBox=\"0 0 174 174\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#ffffff\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#0d1118\""), std::string::npos);
  // The finder pattern's top-left corner lies just inside the quiet zone.
  EXPECT_NE(svg.find("d=\"M12 12h42v6h-42z"), std::string::npos) << svg.substr(0, 300);
  // Markup for inline use: one element, no XML declaration or document type.
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_TRUE(svg.ends_with("</svg>"));
}

TEST(QrSvg, TextTooLongForAnyVersionFails) {
  EXPECT_THROW((void)qr_svg(std::string(3000, 'x')), std::runtime_error);
}

}  // namespace
}  // namespace ryx
