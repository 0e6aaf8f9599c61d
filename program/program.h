// The program's run sequence: command line, banner and help, start-up
// (folders, logs, settings, per-run folder, login, unmount scripts,
// summary), serving the mount, and shutdown with the exit code that tells
// how the run ended. Main thread only.
#pragma once

namespace hv {

// Exit codes of the program.
inline constexpr int kExitOk = 0;            // help printed, or mounted and unmounted
inline constexpr int kExitInitFailed = 1;    // start-up failed, nothing mounted
inline constexpr int kExitMountFailed = 2;   // the mount failed
inline constexpr int kExitBadParameter = 3;  // unknown command-line parameter

// The whole run: returns the process exit code.
int run_program(int argc, char** argv);

}  // namespace hv
