#pragma once
// The endpoints of history exports: `export` starts a job and answers its id
// at once, `jobs` lists every job of this run for the page to follow.

#include "web/server.h"

namespace ryx {

class ExportJobs;

// Adds "export" and "jobs" to the endpoints.
void add_export_endpoints(Endpoints& endpoints, ExportJobs& exports);

}  // namespace ryx
