/*
 * Passes the process arguments to launch and returns its exit status.
 */
#include "cli/launcher.h"

int main(int argc, char** argv) { return ryx::launch(argc, argv); }
