/*
 * Checks the Base64 encoder against fixed vectors in both alphabets, then runs the URL decoder
 * over the same bytes and over texts it must refuse. Alphabet and padding are separate arguments,
 * so padded URL text is tested too.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ryx {
namespace {

TEST(Base64, EncodesTheStandardVectorsInBothAlphabets) {
  struct Case {
    std::string_view bytes;
    std::string_view standard;  // padded
    std::string_view url;       // unpadded
  };
  const Case cases[] = {
      {.bytes = "", .standard = "", .url = ""},
      {.bytes = "f", .standard = "Zg==", .url = "Zg"},
      {.bytes = "fo", .standard = "Zm8=", .url = "Zm8"},
      {.bytes = "foo", .standard = "Zm9v", .url = "Zm9v"},
      {.bytes = "foobar", .standard = "Zm9vYmFy", .url = "Zm9vYmFy"},
      {.bytes = "\xFB\xFF\xBF", .standard = "+/+/", .url = "-_-_"},
      {.bytes = "\xFF\xFF", .standard = "//8=", .url = "__8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes, Base64::standard, true), c.standard) << c.standard;
    EXPECT_EQ(base64_encode(c.bytes, Base64::url, false), c.url) << c.url;
    EXPECT_EQ(base64url_decode(c.url), std::string(c.bytes)) << c.url;
  }
  EXPECT_EQ(base64_encode("f", Base64::url, true), "Zg==");
}

TEST(Base64, DecodingAcceptsOneTextPerByteString) {
  EXPECT_EQ(base64url_decode("Zm8="), "fo");
  EXPECT_EQ(base64url_decode("__8"), "\xFF\xFF");
  // Leftover bits must be zero: 'h' is 33, binary 100001, so "Zh" leaves 0001 over and is refused
  // where "Zg" gives "f"; "Zm9=" fails likewise. Others have an impossible length, a foreign
  // character or a misplaced '='.
  for (std::string_view refused : {"Zm9=", "Zh", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zm 9v", "Zm=v"}) {
    EXPECT_FALSE(base64url_decode(refused).has_value()) << refused;
  }
}

}  // namespace
}  // namespace ryx
