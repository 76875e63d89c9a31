/*
 * Passes the command line and the front end's main to the launcher.
 */
#include "cli/launcher.h"
#include "gui/front_end.h"

int main(int argc, char** argv) { return ryx::launch(argc, argv, ryx::gui::main); }
