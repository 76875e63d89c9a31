/*
 * Decodes a message record field by field into a Post.
 */
#include "threads/post.h"

namespace ryx {

Post post_from_record(const json& record) {
  // Presence and type are tested first, because get<bool>() throws on a non-boolean.
  const auto media = record.find("media");
  return Post{
      .ch = int_member(record, "ch"),
      .chn = text_member(record, "chn"),
      .mid = int_member(record, "mid"),
      .ts = int_member(record, "ts"),
      .ets = int_member(record, "ets"),
      .reply = int_member(record, "reply"),
      .text = text_member(record, "text"),
      .media = media != record.end() && media->is_boolean() && media->get<bool>(),
  };
}

}  // namespace ryx
