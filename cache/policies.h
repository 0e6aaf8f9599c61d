// The read and write policies: what a read is answered from, which range
// the read-ahead fetches and when the read window is forgotten; where
// written bytes gather, when they are written back, and which gaps a
// read-write file fills from the server so that its buffer stays one valid
// image of the file.
//
// Both run with the record's transfer lock held by the caller.
#pragma once

#include <cstdint>

#include "cache/optimized_rw.h"
#include "platform/dokan.h"

// A read of a_nLength bytes at a_nOffset into a_pBuffer. Returns 0 with
// *a_pReadLength (bounded by the file's size), -1 on a buffer failure, or
// the code of the read-ahead or the direct read.
[[nodiscard]] int OptimizedRW_ReadPolicy(OptimizedFile* a_pFile, uint32_t a_nOffset,
                                         uint32_t a_nLength, char* a_pBuffer,
                                         uint32_t* a_pReadLength, DokanFileInfo* a_pInfo);

// A write of a_nLength bytes at a_nOffset. Returns 0 with *a_pWritten =
// a_nLength once the bytes are in the buffer, -1 on a buffer failure, or
// the code of a failed query, read-ahead or write-back (the bytes then stay
// in the buffer and the write window for a later attempt).
[[nodiscard]] int OptimizedRW_WritePolicy(OptimizedFile* a_pFile, uint32_t a_nOffset,
                                          uint32_t a_nLength, const char* a_pData,
                                          uint32_t* a_pWritten, DokanFileInfo* a_pInfo);
