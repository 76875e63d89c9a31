#pragma once
// Post: one message of a channel as the engine reads it, decoded once from
// its message record. The record itself (a JSON object with the keys ch,
// chn, mid, ts, ets, reply, text, media, in that order) is what history
// files hold and what the Telegram reader and the demo feed deliver; it is
// stored as received, never rebuilt from a Post.

#include "util/json.h"

#include <cstdint>
#include <string>

namespace ryx {

// The texts carry initialisers of their own: g++ 12 warns about a member
// without one that a designated initialiser leaves out.
struct Post {
  std::int64_t ch = 0;     // channel id
  std::string chn{};       // channel name
  std::int64_t mid = 0;    // message id
  std::int64_t ts = 0;     // post time, Unix seconds
  std::int64_t ets = 0;    // edit time, 0 when never edited
  std::int64_t reply = 0;  // id of the message replied to, 0 when none
  std::string text{};      // the text or media caption, "" when none
  bool media = false;      // true only for media without text

  bool operator==(const Post&) const = default;
};

// Never fails: a missing or mistyped key reads as 0, "" or false (the demo
// feed's records carry no ets and no media), a fractional number is cut
// towards zero.
[[nodiscard]] Post post_from_record(const json& record);

}  // namespace ryx
