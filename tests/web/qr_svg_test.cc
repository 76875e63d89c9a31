#include "web/qr_svg.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/qr_reader.h"

namespace ryx {
namespace {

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
    EXPECT_EQ(test::read_qr_svg(svg), url);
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
