// The unmount scripts written at every successful start: unmount.bat (the
// Windows batch file, holding the drive letter of this run) and beside it
// unmount.sh, which unmounts this run's mount point on Linux.
#pragma once

// Writes both scripts into the per-user data folder. Returns 1 when
// unmount.bat was written, 0 when not (reported through DebugPrint).
int WriteUnmountScript();
