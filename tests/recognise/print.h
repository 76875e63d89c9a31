#pragma once
// Readable gtest output for reading records.

#include "recognise/parsed.h"

#include <ostream>

namespace ryx {

inline void PrintTo(const Span& s, std::ostream* os) { *os << "(" << s.start << ", " << s.end << ", " << s.role << ")"; }
inline void PrintTo(const Action& a, std::ostream* os) {
  *os << "{" << a.kind << ", value " << a.value << ", index " << a.index << "}";
}

}  // namespace ryx
