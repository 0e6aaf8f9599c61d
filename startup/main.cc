/*
 * Entry point: returns HostVolumeMain's exit code for the given arguments.
 */
#include "startup/program.h"

int main(int argc, char** argv) { return HostVolumeMain(argc, argv); }
