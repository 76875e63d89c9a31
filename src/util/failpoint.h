#pragma once
// Named moments at which a test run can have the process killed, to show that
// a kill exactly there does no harm. RYX_FAILPOINT names one point and the
// pass at which to die ("journal:3": on the third pass through "journal");
// the process then ends with SIGKILL, as a power cut or the OOM killer would
// end it. Without the variable a pass costs one comparison.

#include <string_view>

namespace ryx {

void failpoint(std::string_view name);

}  // namespace ryx
