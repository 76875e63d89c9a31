/*
 * Checks sha1_hex against known digests and then, for each length from 0 to 200 bytes, against
 * OpenSSL.
 */
#include "util/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace ryx {
namespace {

TEST(Sha1, PublishedDigests) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hex(std::string(1'000'000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Every length around the block and padding boundaries (55, 56, 63, 64, ...)
// and bytes above 0x7F, against OpenSSL's digest.
TEST(Sha1, SameAsOpenSslAtEveryLength) {
  std::string bytes;
  for (std::size_t n = 0; n <= 200; ++n) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr), 1);
    std::string want;
    for (unsigned int i = 0; i < length; ++i) {
      static constexpr char HEX[] = "0123456789abcdef";
      // High half first, so 0xDA becomes "da".
      want += HEX[digest[i] >> 4];
      want += HEX[digest[i] & 0xF];
    }
    EXPECT_EQ(sha1_hex(bytes), want) << n;
    // Grows the input after the comparison, so round n hashes exactly n bytes. The formula passes
    // 0x7F early: n = 4 gives 159.
    bytes += static_cast<char>(n * 37 + 11);
  }
}

}  // namespace
}  // namespace ryx
