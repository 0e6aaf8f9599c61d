// The open-file table: one OptimizedFile record per remote handle that the
// drive has open, with the file's local buffer (heap memory for small
// read-only files, a temporary file otherwise) and two windows over it: the
// read window (bytes valid in the buffer) and the write window (bytes
// written locally and not yet sent).
//
// Locking: the table's mutex guards only the map and is never held across a
// server exchange. Each record has its own mutex, the transfer lock: every
// read, write, write-back, truncation and close of the record holds it for
// the whole operation, server exchanges included, so two transfers on one
// open never interleave (a second one waits). Records are shared: whoever
// found one keeps it alive while using it, even after another thread
// removed it from the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "protocol/htfitem.h"

// Context values of an open without a server file (directories, attribute
// opens); never entered in the table.
inline constexpr uint32_t RESERVED_FILE_HANDLE = 199999999;

inline constexpr uint32_t kAccessRead = 1;
inline constexpr uint32_t kAccessWrite = 2;
inline constexpr uint32_t kAccessReadWrite = 3;

// An empty window: min all bits set, max 0.
inline constexpr uint32_t kEmptyWindowMin = 0xFFFFFFFFu;

struct OptimizedFile {
  // Constant after the record was added.
  uint32_t nHandle = 0;
  uint32_t nAccessMode = 0;   // kAccessRead, kAccessWrite or kAccessReadWrite
  int bUseMemory = 0;         // 1: pBuffer holds the data; 0: the temporary file
  std::string szPath;         // drive path of the open (for queries by path)
  HTFItem strHTFItem;         // the file's entry as the open returned it

  std::mutex mutex;  // the transfer lock; guards every field below

  // Size as the drive presents it, local writes and truncations included.
  // Written under mutex, read without it by information queries.
  std::atomic<uint32_t> nFileSize{0};
  uint32_t nAllocSize = 0;       // capacity of the buffer
  uint32_t nSetEndFileSize = 0;  // length asked by the pending truncation
  int bFirstAccess = 1;          // no read or write through the cache yet
  int bSetEndOfFile = 0;         // a truncation is to be sent at close
  int bEmptyFile = 0;            // the file was empty when first looked at
  uint32_t nCurrFileSizeRd = 0;  // read window [nMinFileOffRd, nMaxFileOffRd)
  uint32_t nMinFileOffRd = kEmptyWindowMin;
  uint32_t nMaxFileOffRd = 0;
  uint32_t nCurrFileSizeWr = 0;  // write window [nMinFileOffWr, nMaxFileOffWr)
  uint32_t nMinFileOffWr = kEmptyWindowMin;
  uint32_t nMaxFileOffWr = 0;
  std::vector<char> pBuffer;     // memory backing
  std::string szTempFileName;    // "<TEMP_FILE_PATH>/~hostvolume_<handle>.tmp"
  UniqueFd hTempFile;            // temporary-file backing, opened when first needed
};

using OptimizedFilePtr = std::shared_ptr<OptimizedFile>;

// Adds a record for a freshly opened handle. Returns 0.
int OptimizedRW_AddFileHandle(uint32_t a_nHandle, uint32_t a_nAccessMode, const HTFItem& a_item,
                              const std::string& a_szPath);

// The record of a handle, or null (never for 0 or RESERVED_FILE_HANDLE).
OptimizedFilePtr OptimizedRW_FindFileHandle(uint32_t a_nHandle);

// Removes the record from the table and deletes its temporary file (the
// caller holds the record's mutex); the record itself goes when its last
// user lets go of it. Returns 1 when one was removed, 0 when none.
int OptimizedRW_DeleteFileHandle(uint32_t a_nHandle);

// All records of the table (for the end of the run).
std::vector<OptimizedFilePtr> OptimizedRW_AllFileHandles();

// The size the drive presents for a path that is open with a record;
// false when no open record has that path.
bool OptimizedRW_FindOpenFileSize(const std::string& a_szPath, uint32_t* a_pSize);

// The buffer operations. The caller holds the record's mutex.
// 1 when the temporary file is open, 0 on failure.
int OptimizedRW_OpenTempFile(OptimizedFile* a_pFile);
// 1 when the capacity is at least a_nSize, 0 on failure.
int OptimizedRW_Realloc(OptimizedFile* a_pFile, uint32_t a_nSize);
// 1 when all bytes are in the buffer at the file offset, 0 on failure.
int OptimizedRW_CopyToBuffer(OptimizedFile* a_pFile, const char* a_pSource, uint32_t a_nOffset,
                             uint32_t a_nLength);
// 1 when all bytes were copied out of the buffer, 0 on failure.
int OptimizedRW_CopyFromBuffer(OptimizedFile* a_pFile, char* a_pTarget, uint32_t a_nOffset,
                               uint32_t a_nLength);

// Records a truncation (or extension) of a file open for writing: the
// buffer is sized, the size presented changes at once and the server learns
// the length with the next write-back or at close; what lay beyond a new,
// shorter end is cut from both windows. Returns 0, -1 (no such handle, not
// writable, buffer failure), or the code of the write-back that growing
// after a pending shrink needs. Takes the record's mutex itself.
int OptimizedRW_SetEndOfFile(uint32_t a_nHandle, uint32_t a_nSize, int a_bModifyFileSize);

// Empties a window.
void EmptyReadWindow(OptimizedFile* a_pFile);
void EmptyWriteWindow(OptimizedFile* a_pFile);
// Merges [a_nStart, a_nEnd) into a window.
void MergeReadWindow(OptimizedFile* a_pFile, uint32_t a_nStart, uint32_t a_nEnd);
void MergeWriteWindow(OptimizedFile* a_pFile, uint32_t a_nStart, uint32_t a_nEnd);
