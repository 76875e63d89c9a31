#pragma once

namespace ryx {

// The program's entry: reads the command line, creates what the command
// needs in order (store, log, reader service) and runs it. Returns the exit status.
int launch(int argc, char** argv);

}  // namespace ryx
