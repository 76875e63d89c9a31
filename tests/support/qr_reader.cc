/*
 * Reads a QR code back from an SVG with two external programs: one renders it to a PNG in a
 * temporary folder, the other decodes that PNG and prints the text. Both are first looked up on
 * PATH, because run_program hands its path to execve, which does not search.
 */
#include "support/qr_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace ryx::test {
namespace {

namespace fs = std::filesystem;

std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be read from throwing; the search moves
    // on.
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
  }
  return "";
}

}  // namespace

std::string read_qr_svg(const std::string& svg) {
  const std::string rsvg = tool("rsvg-convert"), zbar = tool("zbarimg");
  if (rsvg.empty() || zbar.empty()) {
    ADD_FAILURE() << "rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools) are needed: run scripts/setup.sh";
    return "";
  }
  TempDir dir;
  write_text(dir / "qr.svg", svg);
  const auto png = (dir / "qr.png").string();
  const auto rendered = run_program(rsvg, {"-o", png, (dir / "qr.svg").string()});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  const auto read = run_program(zbar, {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", png});
  EXPECT_EQ(read.status, 0) << read.err;
  std::string text = read.out;
  // Drops the line end printed after the decoded text.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace ryx::test
