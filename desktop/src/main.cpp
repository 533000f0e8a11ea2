/*
 * Passes the process arguments to desktopMain and returns its exit status.
 */
#include "tarvo/desktop/desktop_entry.h"

int main(int argc, char** argv) { return tarvo::desktopMain(argc, argv); }
