// Block read-ahead and write-back between an open file's buffer and the
// server, with the self-tuning block sizes.
//
// One read block size and one write block size serve all files; while
// tuning is on, each adapts after every block so that one transfer takes
// between the settings' lower and upper number of seconds, never below the
// last request's length. Network errors (codes -12000 and below) are
// retried within one call with growing pauses, up to eight failures.
//
// OptimizedSuckFile and OptimizedRW_FlushFile work on a record whose
// transfer lock (OptimizedFile::mutex) the caller holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "cache/optimized_rw.h"
#include "platform/dokan.h"
#include "protocol/commands.h"

// Lengths asked by the last reading and writing requests on table handles.
extern std::atomic<uint32_t> nLastReadSize;
extern std::atomic<uint32_t> nLastWriteSize;

inline constexpr uint32_t kMinTunedBlock = 4096;
inline constexpr uint32_t kMaxTunedBlock = 10485760;

// HttpVesmoReadFile / HttpVesmoWriteFile, timed to tune the block sizes.
[[nodiscard]] int OptimizedRW_TimedRead(uint32_t a_nHandle, uint32_t a_nOffset, uint32_t a_nLength,
                                        std::vector<char>* a_pBytes, uint32_t* a_pCount);
[[nodiscard]] int OptimizedRW_TimedWrite(uint32_t a_nHandle, uint32_t a_nOffset,
                                         uint32_t a_nLength, const char* a_pData,
                                         uint32_t* a_pWritten);

// The tuning step on its own: the new size after one transfer of a_nSeconds
// that ended with a_nCode.
uint32_t TuneBlockSize(uint32_t a_nOldSize, uint32_t a_nSeconds, int a_nCode, uint32_t a_nMin,
                       uint32_t a_nMax, uint32_t a_nLastRequest, bool* a_pChanged);

// Fetches [a_nRequirOff, a_nRequirOff + a_nRequirSize) (whole blocks with
// a_bWholeBlocks) into the buffer and widens the read window. Stops at the
// file's size or at a block that brings nothing. Returns 0 (*a_pReadedLen =
// bytes fetched), -1 (not readable, buffer failure) or the failing read's
// code. A pending truncation is sent first, so nothing stale is fetched.
[[nodiscard]] int OptimizedSuckFile(OptimizedFile* a_pFile, uint32_t a_nRequirOff,
                                    uint32_t a_nRequirSize, int a_bWholeBlocks,
                                    uint32_t* a_pReadedLen, DokanFileInfo* a_pInfo);

// Sends a pending truncation, then the write window, in chunks of the write
// block size. Returns 0, -1 (not writable, short write, inconsistent
// window), -100000 (the buffer could not be read) or the failing code. The
// write window is left as it was; the caller empties it after success.
[[nodiscard]] int OptimizedRW_FlushFile(OptimizedFile* a_pFile, DokanFileInfo* a_pInfo);

// OptimizedRW_FlushFile, then, when it succeeded, the emptied write window:
// what every caller of a write-back does. Returns the write-back's code.
[[nodiscard]] int OptimizedRW_WriteBack(OptimizedFile* a_pFile, DokanFileInfo* a_pInfo);
