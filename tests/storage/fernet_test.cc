#include "storage/fernet.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ryx {
namespace {

// The reference vector of the Fernet format's own test suite.
constexpr std::string_view REF_KEY = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr std::string_view REF_TOKEN =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr std::uint64_t REF_TIME = 499162800;  // 1985-10-26T01:20:00-07:00

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

test::ProgramOptions with_stdin(const std::string& text) {
  test::ProgramOptions options;
  options.stdin_text = text;
  return options;
}

// Debian's python3 with python3-cryptography: an implementation of Fernet
// that owes nothing to ours.
std::string python() { return "/usr/bin/python3"; }

const std::vector<std::string> SAMPLES = {
    "", "hello", "exactly16 bytes!", "Grüße, 日本語 and 🙂", std::string(1000, 'x'), std::string("\0\x01\xff", 3),
};

TEST(Fernet, MatchesTheReferenceVector) {
  std::array<unsigned char, 16> iv{};
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(fernet_encrypt_at(REF_KEY, "hello", REF_TIME, iv), REF_TOKEN);
  EXPECT_EQ(fernet_decrypt(REF_KEY, REF_TOKEN), "hello");
}

TEST(Fernet, OurTokensDecryptWithAnIndependentImplementation) {
  const std::string key = fernet_generate_key();
  std::string input = key + "\n";
  for (const std::string& sample : SAMPLES) input += fernet_encrypt(key, sample) + "\n";
  const auto result = test::run_program(python(),
                                        {"-c",
                                         "import sys\n"
                                         "from cryptography.fernet import Fernet\n"
                                         "lines = sys.stdin.read().split()\n"
                                         "f = Fernet(lines[0].encode())\n"
                                         "for t in lines[1:]: print(f.decrypt(t.encode()).hex())\n"},
                                        with_stdin(input));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), SAMPLES.size()) << result.out;
  for (std::size_t i = 0; i < SAMPLES.size(); ++i) EXPECT_EQ(lines[i], hex(SAMPLES[i])) << i;
}

TEST(Fernet, TheirTokensDecryptWithOurs) {
  std::string input;
  for (const std::string& sample : SAMPLES) input += hex(sample) + "\n";
  const auto result = test::run_program(python(),
                                        {"-c",
                                         "import sys\n"
                                         "from cryptography.fernet import Fernet\n"
                                         "key = Fernet.generate_key()\n"
                                         "print(key.decode())\n"
                                         "f = Fernet(key)\n"
                                         "for h in sys.stdin.read().split('\\n')[:-1]:\n"
                                         "  print(f.encrypt(bytes.fromhex(h)).decode())\n"},
                                        with_stdin(input));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), SAMPLES.size() + 1) << result.out;
  EXPECT_TRUE(fernet_valid_key(lines[0]));
  for (std::size_t i = 0; i < SAMPLES.size(); ++i) EXPECT_EQ(fernet_decrypt(lines[0], lines[i + 1]), SAMPLES[i]) << i;
}

TEST(Fernet, RefusesEveryDamagedOrCutToken) {
  const std::string key = fernet_generate_key();
  const std::string token = fernet_encrypt(key, "a session that must not leak");
  ASSERT_EQ(fernet_decrypt(key, token), "a session that must not leak");

  EXPECT_EQ(fernet_decrypt(fernet_generate_key(), token), std::nullopt) << "another key";
  EXPECT_EQ(fernet_decrypt(key, ""), std::nullopt);
  EXPECT_EQ(fernet_decrypt(key, "not a token"), std::nullopt);
  for (std::size_t length = 0; length < token.size(); ++length) {
    // Cutting only the padding leaves the same bytes.
    if (token.find_first_not_of('=', length) == std::string::npos) continue;
    EXPECT_EQ(fernet_decrypt(key, token.substr(0, length)), std::nullopt) << "cut at " << length;
  }
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '=') continue;
    std::string damaged = token;
    damaged[i] = damaged[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(fernet_decrypt(key, damaged), std::nullopt) << "changed at " << i;
  }
}

TEST(Fernet, KeysAreFortyFourCharactersOfUrlSafeBase64) {
  const std::string key = fernet_generate_key();
  EXPECT_EQ(key.size(), 44u);
  EXPECT_TRUE(fernet_valid_key(key));
  EXPECT_NE(key, fernet_generate_key());

  struct Case {
    std::string_view key;
    bool valid;
  };
  const Case cases[] = {
      {REF_KEY, true},
      {"cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4", false},    // no padding: 43 characters
      {"cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=", false},   // standard alphabet
      {"cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e5=", false},   // stray bits in the last character
      {"", false},
      {"cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fernet_valid_key(c.key), c.valid) << c.key;
  EXPECT_THROW((void)fernet_encrypt("short", "x"), std::invalid_argument);
  EXPECT_EQ(fernet_decrypt("short", REF_TOKEN), std::nullopt);
}

}  // namespace
}  // namespace ryx
