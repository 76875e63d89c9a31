#pragma once
// The endpoints that help a user or a helper find what is wrong: the setup
// checks and the support bundle as a download.

#include <cstdint>
#include <string>

#include "web/http.h"
#include "web/server.h"

namespace ryx {

class ReaderApp;

// {"checks": the check rows}, worked out afresh at every call.
[[nodiscard]] Endpoint doctor_endpoint(ReaderApp& app);
// The support bundle as a ZIP download named after the time of the call.
[[nodiscard]] Endpoint bundle_endpoint(ReaderApp& app);

// The download of a bundle made at Unix time `now`.
[[nodiscard]] Response bundle_response(std::string zip, std::int64_t now);

}  // namespace ryx
