// Table cases of whole readings: a post, the kind it reads as and its summary.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "recognise/parser.h"
#include "recognise/template.h"

namespace ryx::test {

struct Case {
  std::string_view text;
  std::string_view kind;
  std::string_view summary;
};

inline void expect_readings(std::span<const Case> cases, const Template& tpl = {}) {
  for (const Case& c : cases) {
    const Parsed p = parse(c.text, tpl);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.summary(), c.summary) << c.text;
  }
}

}  // namespace ryx::test
