// The program's run sequence: command line, help and version, start-up
// (folders, logs, settings, profile, the command line's values, password,
// mount point, per-run folder, login, unmount script, summary), serving the
// mount, and shutdown with the exit code that tells how the run ended.
// Main thread only.
#pragma once

namespace hv {

// Exit codes of the program.
inline constexpr int kExitOk = 0;            // help or version printed, or mounted and unmounted
inline constexpr int kExitInitFailed = 1;    // start-up or login failed, nothing mounted
inline constexpr int kExitMountFailed = 2;   // the mount point or the mount failed
inline constexpr int kExitBadParameter = 3;  // the command line cannot be used

// The whole run: returns the process exit code.
int run_program(int argc, char** argv);

}  // namespace hv
