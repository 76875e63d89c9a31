/*
 * Checks how raw login errors are turned into texts for the user. friendly takes one message and
 * returns fixed advice for key and phone number problems, a prefixed copy for waiting times, and
 * the message unchanged for everything else in the table. The rules overlap in their words, so
 * their order and exact reach are what the cases guard.
 */
#include "web/login_errors.h"

#include <gtest/gtest.h>

namespace ryx {
namespace {

constexpr std::string_view KEY_TEXT =
    "Telegram does not accept this api_id / api_hash. Check both values on https://my.telegram.org > API "
    "development tools and enter them again (Login page > Change key).";
constexpr std::string_view PHONE_TEXT =
    "The phone number is not valid. Use the international format, e.g. +44 7700 900123.";

TEST(FriendlyLoginError, LibraryTextsMapOntoTheUsersTexts) {
  struct Case {
    std::string_view message;
    std::string expected;
  };
  // Sharing the PHONE_NUMBER prefix is not enough for the phone advice: the FLOOD form is a
  // waiting time and the BANNED form passes through as it is. Waiting texts keep the original
  // message at the end, so the number of seconds is not lost, and "flood" matches in either case.
  const Case cases[] = {
      {.message = "API_ID_INVALID", .expected = std::string(KEY_TEXT)},
      {.message = "The api_id/api_hash combination is invalid", .expected = std::string(KEY_TEXT)},
      // Would match the flood rule too; the key rule comes first.
      {.message = "API_ID_PUBLISHED_FLOOD", .expected = std::string(KEY_TEXT)},
      {.message = "Valid api_hash must be provided. Can be obtained at https://my.telegram.org",
       .expected = std::string(KEY_TEXT)},
      {.message = "PHONE_NUMBER_INVALID", .expected = std::string(PHONE_TEXT)},
      {.message = "The phone number is invalid", .expected = std::string(PHONE_TEXT)},
      {.message = "A wait of 50 seconds is required",
       .expected = "Telegram asks to wait before the next login attempt: A wait of 50 seconds is required"},
      {.message = "PHONE_NUMBER_FLOOD",
       .expected = "Telegram asks to wait before the next login attempt: PHONE_NUMBER_FLOOD"},
      {.message = "FLOOD_WAIT_73", .expected = "Telegram asks to wait before the next login attempt: FLOOD_WAIT_73"},
      {.message = "flood control", .expected = "Telegram asks to wait before the next login attempt: flood control"},
      {.message = "PHONE_NUMBER_BANNED", .expected = "PHONE_NUMBER_BANNED"},
      {.message = "Not connected to Telegram yet - wait a few seconds and try again.",
       .expected = "Not connected to Telegram yet - wait a few seconds and try again."},
      {.message = "", .expected = ""},
  };
  for (const auto& c : cases) EXPECT_EQ(friendly(c.message), c.expected) << c.message;
}

}  // namespace
}  // namespace ryx
