// Reading and writing: buffered through the open file's record and the
// read and write policies, or, for an open that holds no handle any more,
// directly on the server with a handle opened for the one call.
//
// The record's transfer lock is held for the whole policy call, so two
// requests on one open never interleave their windows; requests on other
// opens run in parallel.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cache/optimized_rw.h"
#include "cache/policies.h"
#include "cache/transfer.h"
#include "drive/drive_ops.h"
#include "drive/drive_util.h"
#include "protocol/commands.h"
#include "startup/diag.h"

namespace {

// Offsets and lengths are 32-bit in the cache: a range reaching 4 GiB is
// refused rather than wrapped to a low offset.
bool FitsBelow4GiB(int64_t a_nOffset, uint64_t a_nLength) {
  // The sum is taken in 64 bits, and the last byte may be at 0xFFFFFFFF. Offset 0xFFFFF000 with
  // 0x1000 bytes ends at 0x100000000 and is refused, while 0xFFF bytes pass. Any negative offset
  // is refused.
  return a_nOffset >= 0 && static_cast<uint64_t>(a_nOffset) + a_nLength <= 0xFFFFFFFFull;
}

}  // namespace

// Read entry for any open. A handle of 0 gets a one-call server read, a read-write open is passed
// to OptimizedMirrorReadFileForRW, and any other open with the read bit goes through the read
// policy here.
int OptimizedMirrorReadFile(const char* FileName, void* Buffer, DWORD BufferLength,
                            DWORD* ReadLength, int64_t Offset, DokanFileInfo* pInfo) {
  *ReadLength = 0;
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  uint32_t nHandle = HandleOf(pInfo);
  DebugPrint("Optimized ReadFile - file: \"%s\", handle: %u, offset: %u, size: %u\n",
             szPath.c_str(), nHandle, static_cast<uint32_t>(Offset), BufferLength);
  // Directories and attribute-only opens hold no server handle, so reading them is refused.
  if (nHandle == RESERVED_FILE_HANDLE) {
    DebugPrint("\tinvalid handle - RESERVED_FILE_HANDLE\n");
    return -1;
  }
  // The range is checked before the 0-handle branch, so no open is sent for a range that cannot be
  // read.
  if (!FitsBelow4GiB(Offset, BufferLength)) return -ERROR_FILE_TOO_LARGE;
  const uint32_t nOffset = static_cast<uint32_t>(Offset);

  // With Context 0 the file is opened by CreateFile, which leaves its handle in Context. It is
  // read once without the cache and closed through CloseFile on the same pInfo.
  if (nHandle == 0) {
    DebugPrint(
        "\tinvalid handle, cleanuped? - oteviram soubor %s pro cteni az ve fci "
        "OptimizedMirrorReadFile()!\n",
        szPath.c_str());
    int nCode = CreateFile(FileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, pInfo);
    if (nCode != 0) return nCode;
    nHandle = HandleOf(pInfo);
    DebugPrint("\tVolam fci HttpVesmoReadFile()\n");
    std::vector<char> bytes;
    uint32_t nCount = 0;
    nCode = HttpVesmoReadFile(nHandle, nOffset, BufferLength, &bytes, &nCount);
    if (nCode != 0) {
      DebugPrint("\tread error = %i, handle = %u, buffer length = %u, read length = %u\n", nCode,
                 nHandle, BufferLength, 0u);
    } else {
      // The copy is capped at BufferLength, whatever size the returned vector has.
      uint32_t nDeliver = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), BufferLength);
      DebugPrint("\tPrecetlo se: handle = %u, buffer length = %u, read length = %u\n", nHandle,
                 BufferLength, nDeliver);
      std::copy_n(bytes.data(), nDeliver, static_cast<char*>(Buffer));
      *ReadLength = nDeliver;
    }
    (void)CloseFile(FileName, pInfo);
    // The read's code is returned and the close's code is discarded; on a failed read ReadLength
    // stays 0.
    return nCode;
  }

  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(nHandle);
  // The open must be in the table, and its mode must carry the read bit.
  if (!pFile || !(pFile->nAccessMode & kAccessRead)) {
    DebugPrint("\tinvalid handle or handle not found in list or invalid access mode\n\n");
    return -1;
  }
  // Set before the redirect, so read-write opens record it as well.
  nLastReadSize = BufferLength;
  // The redirect comes before the lock: OptimizedMirrorReadFileForRW locks the same record mutex,
  // and std::mutex is not recursive.
  if (pFile->nAccessMode == kAccessReadWrite) {
    return OptimizedMirrorReadFileForRW(FileName, Buffer, BufferLength, ReadLength, Offset, pInfo);
  }
  std::lock_guard<std::mutex> lock(pFile->mutex);
  uint32_t nRead = 0;
  int nCode = OptimizedRW_ReadPolicy(pFile.get(), nOffset, BufferLength,
                                     static_cast<char*>(Buffer), &nRead, pInfo);
  *ReadLength = nRead;
  return nCode;
}

// Read path for read-write opens. It looks the record up again from Context and needs only the
// read bit.
int OptimizedMirrorReadFileForRW(const char* FileName, void* Buffer, DWORD BufferLength,
                                 DWORD* ReadLength, int64_t Offset, DokanFileInfo* pInfo) {
  *ReadLength = 0;
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  DebugPrint("Optimized ReadFile for RW - file: %s\n", szPath.c_str());
  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(HandleOf(pInfo));
  if (!pFile || !(pFile->nAccessMode & kAccessRead)) {
    DebugPrint("\tinvalid handle or handle not found in list or invalid access mode\n\n");
    return -1;
  }
  // Here the range is checked after the lookup, so an unknown handle reports -1 even for an
  // out-of-range request.
  if (!FitsBelow4GiB(Offset, BufferLength)) return -ERROR_FILE_TOO_LARGE;
  std::lock_guard<std::mutex> lock(pFile->mutex);
  uint32_t nRead = 0;
  int nCode = OptimizedRW_ReadPolicy(pFile.get(), static_cast<uint32_t>(Offset), BufferLength,
                                     static_cast<char*>(Buffer), &nRead, pInfo);
  *ReadLength = nRead;
  return nCode;
}

// Write entry, mirroring the read entry. A 0 handle gets a one-call server write, a read-write
// open goes to OptimizedMirrorWriteFileForRW, and any other open with the write bit goes through
// the write policy here.
int OptimizedMirrorWriteFile(const char* FileName, const void* Buffer, DWORD NumberOfBytesToWrite,
                             DWORD* NumberOfBytesWritten, int64_t Offset, DokanFileInfo* pInfo) {
  *NumberOfBytesWritten = 0;
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  uint32_t nHandle = HandleOf(pInfo);
  DebugPrint(
      "OptimizedMirrorWriteFile - soubor: \"%s\", handle: %u, ma se zapsat na offset: %u, "
      "delka: %u\n",
      szPath.c_str(), nHandle, static_cast<uint32_t>(Offset), NumberOfBytesToWrite);
  if (nHandle == RESERVED_FILE_HANDLE) {
    DebugPrint("\tError - spatny handle (RESERVED_FILE_HANDLE)!\n");
    return -1;
  }
  if (!FitsBelow4GiB(Offset, NumberOfBytesToWrite)) return -ERROR_FILE_TOO_LARGE;
  const uint32_t nOffset = static_cast<uint32_t>(Offset);

  if (nHandle == 0) {
    DebugPrint(
        "\tWarning - spatny handle, neotevreny soubor! Oteviram soubor \"%s\" pro zapis az ve "
        "fci OptimizedMirrorWriteFile()!\n",
        szPath.c_str());
    // Opened with OPEN_EXISTING, so when CreateFile's lookup reports the file missing or unknown,
    // its error is returned and nothing is written.
    int nCode = CreateFile(FileName, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0, pInfo);
    if (nCode != 0) return nCode;
    nHandle = HandleOf(pInfo);
    DebugPrint("\tVolam fci HttpVesmoWriteFile()\n");
    uint32_t nWritten = 0;
    nCode = HttpVesmoWriteFile(nHandle, nOffset, NumberOfBytesToWrite, Buffer, &nWritten);
    // The count reported to the caller never exceeds what was asked, whatever the server reports.
    nWritten = std::min<uint32_t>(nWritten, NumberOfBytesToWrite);
    if (nCode != 0) {
      DebugPrint("\tError - pri zapisu, kod: %i, handle: %u, delka: %u, zapsana delka: %u\n",
                 nCode, nHandle, NumberOfBytesToWrite, nWritten);
    } else {
      DebugPrint(
          "\tZapsalo se (soubor otevren az ve fci pro write!): handle: %u, delka k zapisu: %u, "
          "zapsana delka: %u\n",
          nHandle, NumberOfBytesToWrite, nWritten);
      *NumberOfBytesWritten = nWritten;
    }
    (void)CloseFile(FileName, pInfo);
    // NumberOfBytesWritten is set only on success; the close's result is discarded.
    return nCode;
  }

  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(nHandle);
  if (!pFile || !(pFile->nAccessMode & kAccessWrite)) {
    DebugPrint(
        "\tError - spatny handle nebo soubor \"%s\" nenalezen v seznamu otevr. souboru pro W "
        "nebo RW!\n\n",
        szPath.c_str());
    return -1;
  }
  nLastWriteSize = NumberOfBytesToWrite;
  // As with reading, the redirect precedes the lock, which the callee takes itself.
  if (pFile->nAccessMode == kAccessReadWrite) {
    return OptimizedMirrorWriteFileForRW(FileName, Buffer, NumberOfBytesToWrite,
                                         NumberOfBytesWritten, Offset, pInfo);
  }
  std::lock_guard<std::mutex> lock(pFile->mutex);
  uint32_t nWritten = 0;
  int nCode = OptimizedRW_WritePolicy(pFile.get(), nOffset, NumberOfBytesToWrite,
                                      static_cast<const char*>(Buffer), &nWritten, pInfo);
  *NumberOfBytesWritten = nWritten;
  return nCode;
}

int OptimizedMirrorWriteFileForRW(const char* FileName, const void* Buffer,
                                  DWORD NumberOfBytesToWrite, DWORD* NumberOfBytesWritten,
                                  int64_t Offset, DokanFileInfo* pInfo) {
  *NumberOfBytesWritten = 0;
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  uint32_t nHandle = HandleOf(pInfo);
  DebugPrint(
      "OptimizedMirrorWriteFileForRW() - soubor: \"%s\", handle: %u, ma se zapsat na offset: "
      "%lld, delka: %d B\n",
      szPath.c_str(), nHandle, static_cast<long long>(Offset),
      static_cast<int>(NumberOfBytesToWrite));
  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(nHandle);
  // Unlike the read side, this entry demands the exact read-write mode, so a write-only open
  // reaching it directly is refused.
  if (!pFile || pFile->nAccessMode != kAccessReadWrite) {
    DebugPrint(
        "\tError - spatny handle nebo soubor \"%s\" nenalezen v seznamu otevr. souboru pro "
        "RW!\n\n",
        szPath.c_str());
    return -1;
  }
  if (!FitsBelow4GiB(Offset, NumberOfBytesToWrite)) return -ERROR_FILE_TOO_LARGE;
  std::lock_guard<std::mutex> lock(pFile->mutex);
  uint32_t nWritten = 0;
  int nCode = OptimizedRW_WritePolicy(pFile.get(), static_cast<uint32_t>(Offset),
                                      NumberOfBytesToWrite, static_cast<const char*>(Buffer),
                                      &nWritten, pInfo);
  *NumberOfBytesWritten = nWritten;
  return nCode;
}
