// The program's run sequence: command line, banner and help, initialization
// (folders, main log, settings, per-run folder, user, login, unmount script,
// summary), mounting, and shutdown with the exit code that tells how the
// run ended. Main thread only.
#pragma once

#include <string>

inline constexpr const char* kProgramVersion = "1.1.13";

// Exit codes of the program.
inline constexpr int kExitOk = 0;             // help printed, or mounted and unmounted
inline constexpr int kExitInitFailed = 1;     // initialization failed, nothing mounted
inline constexpr int kExitMountFailed = 2;    // the file-system library reported an error
inline constexpr int kExitBadParameter = 3;   // unknown command-line parameter

// Start-up state, set by ProgramInit and read by later stages.
extern std::string szRunStamp;  // "%ld" of the calendar time at start
extern bool bBatchMode;         // a profile was given with /p

// The whole run: returns the process exit code.
int HostVolumeMain(int a_nArgc, char** a_pArgv);

// Initialization in its fixed order. Returns 1 when ready, 0 when it failed
// (the failing step has reported why).
int ProgramInit(const std::string& a_szProfileName);
