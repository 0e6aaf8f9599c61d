// Ending the server side of an open file: write back what is pending, send
// a pending truncation, close the remote handle, drop the cache entries the
// change may have made stale, and release the record.
#pragma once

#include <cstdint>
#include <string>

#include "cache/optimized_rw.h"
#include "platform/dokan.h"

// Closes a_nHandle (a real remote handle). Returns 0 when it is closed
// (whatever the close command answered; Context is then 0), or the code of
// a failed write-back or truncation, in which case nothing was closed and
// the caller may try again.
[[nodiscard]] int OptimizedRW_Cleanup(uint32_t a_nHandle, const std::string& a_szPath,
                                      DokanFileInfo* a_pInfo);

// Sends what is pending of an open file (the truncation, then the write
// window) without closing it. Returns 0 or the write-back's code; the
// pending data stay for a later attempt on failure.
[[nodiscard]] int OptimizedRW_CommitFile(uint32_t a_nHandle, DokanFileInfo* a_pInfo);

// At the end of the run: every record still open is committed and closed.
// A record whose data cannot be sent is saved as a file in the recovery
// folder of the per-user data folder (reported on standard error and in
// the log) before it is released.
void OptimizedRW_FreeFileHandles();

// The recovery folder: USERDATA_FILE_PATH/recovery.
std::string RecoveryFolder();
