/*
 * Keeps a process-wide map from server handle to OptimizedFile records, each with a buffer in
 * memory or in a temporary file and a read window and a write window given by their lowest offset,
 * highest offset and size. A record is added at the open, found by handle for each request and
 * deleted at the close, which unlinks its temporary file. Realloc grows the buffer in whole
 * blocks, the copy functions move bytes in and out after checking the range, and SetEndOfFile cuts
 * the windows and the buffer's tail under the record's mutex and records the length as pending.
 */
#include "cache/optimized_rw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#include "cache/transfer.h"
#include "platform/env.h"
#include "startup/diag.h"
#include "startup/settings.h"
#include "startup/text_util.h"

namespace {

// Distinct from hv::OpenFileTable: keyed by handle, not by path; lookups hand out shared pointers,
// so a record outlives its entry while a caller holds it.
struct OpenFileTable {
  std::mutex mutex;  // guards files; held for one map operation only
  std::unordered_map<uint32_t, OptimizedFilePtr> files;
};

OpenFileTable g_table;

// Both sizes are read from the settings on every call.
uint32_t ReadBlockSize() { return g_Settings.BLOCKSIZE_FOR_OPTIMIZ_RD; }
uint32_t WriteBlockSize() { return g_Settings.BLOCKSIZE_FOR_OPTIMIZ_WR; }

// Full-length positioned I/O on the temporary file; false on failure with
// errno set (a short count leaves errno 0).
bool WriteAllAt(int a_fd, const char* a_pData, size_t a_nLength, off_t a_nOffset,
                size_t* a_pDone) {
  *a_pDone = 0;
  // pwrite may write less than asked; each pass goes on after what is done, and EINTR retries.
  while (*a_pDone < a_nLength) {
    ssize_t n = ::pwrite(a_fd, a_pData + *a_pDone, a_nLength - *a_pDone,
                         a_nOffset + static_cast<off_t>(*a_pDone));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *a_pDone += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAllAt(int a_fd, char* a_pData, size_t a_nLength, off_t a_nOffset, size_t* a_pDone) {
  *a_pDone = 0;
  // errno is cleared so that a read stopping at the temporary file's end (pread returns 0, errno
  // stays 0) can be told from a read error by CopyFromBuffer.
  errno = 0;
  while (*a_pDone < a_nLength) {
    ssize_t n = ::pread(a_fd, a_pData + *a_pDone, a_nLength - *a_pDone,
                        a_nOffset + static_cast<off_t>(*a_pDone));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *a_pDone += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void EmptyReadWindow(OptimizedFile* a_pFile) {
  a_pFile->nCurrFileSizeRd = 0;
  // The minimum at kEmptyWindowMin and maximum at 0 let the first merge's std::min and std::max
  // take the merged range as it is.
  a_pFile->nMinFileOffRd = kEmptyWindowMin;
  a_pFile->nMaxFileOffRd = 0;
}

void EmptyWriteWindow(OptimizedFile* a_pFile) {
  a_pFile->nCurrFileSizeWr = 0;
  a_pFile->nMinFileOffWr = kEmptyWindowMin;
  a_pFile->nMaxFileOffWr = 0;
}

void MergeReadWindow(OptimizedFile* a_pFile, uint32_t a_nStart, uint32_t a_nEnd) {
  a_pFile->nMinFileOffRd = std::min(a_pFile->nMinFileOffRd, a_nStart);
  // The window is the hull of every merged range, gaps included: an empty window merged with [100,
  // 200) becomes [100, 200), size 100; then [300, 400) makes it [100, 400), size 300.
  a_pFile->nMaxFileOffRd = std::max(a_pFile->nMaxFileOffRd, a_nEnd);
  a_pFile->nCurrFileSizeRd = a_pFile->nMaxFileOffRd - a_pFile->nMinFileOffRd;
}

void MergeWriteWindow(OptimizedFile* a_pFile, uint32_t a_nStart, uint32_t a_nEnd) {
  a_pFile->nMinFileOffWr = std::min(a_pFile->nMinFileOffWr, a_nStart);
  a_pFile->nMaxFileOffWr = std::max(a_pFile->nMaxFileOffWr, a_nEnd);
  a_pFile->nCurrFileSizeWr = a_pFile->nMaxFileOffWr - a_pFile->nMinFileOffWr;
}

int OptimizedRW_AddFileHandle(uint32_t a_nHandle, uint32_t a_nAccessMode, const HTFItem& a_item,
                              const std::string& a_szPath) {
  DebugPrint("OptimizedRW_AddFileHandle() - handle: %u, accessmode: %u, size: %u\n", a_nHandle,
             a_nAccessMode, a_item.nSize);
  auto pFile = std::make_shared<OptimizedFile>();
  pFile->nHandle = a_nHandle;
  pFile->nAccessMode = a_nAccessMode;
  pFile->szPath = a_szPath;
  pFile->strHTFItem = a_item;
  pFile->nFileSize = a_item.nSize;
  pFile->bEmptyFile = a_item.nSize == 0 ? 1 : 0;
  // Small read-only files live in memory; everything else in a temporary file.
  pFile->bUseMemory = a_nAccessMode == kAccessRead &&
                      static_cast<uint64_t>(a_item.nSize) <= 2ull * ReadBlockSize();
  std::lock_guard<std::mutex> lock(g_table.mutex);
  g_table.files.insert_or_assign(a_nHandle, std::move(pFile));
  return 0;
}

OptimizedFilePtr OptimizedRW_FindFileHandle(uint32_t a_nHandle) {
  // Handle 0 and RESERVED_FILE_HANDLE never have a record and are refused without taking the lock.
  if (a_nHandle == 0 || a_nHandle == RESERVED_FILE_HANDLE) return nullptr;
  std::lock_guard<std::mutex> lock(g_table.mutex);
  auto it = g_table.files.find(a_nHandle);
  return it == g_table.files.end() ? nullptr : it->second;
}

int OptimizedRW_DeleteFileHandle(uint32_t a_nHandle) {
  OptimizedFilePtr pFile;
  {
    std::lock_guard<std::mutex> lock(g_table.mutex);
    auto it = g_table.files.find(a_nHandle);
    // An unknown handle returns 0; a removed record returns 1.
    if (it == g_table.files.end()) return 0;
    pFile = std::move(it->second);
    g_table.files.erase(it);
  }
  // The temporary file goes now; the record itself when its last user lets go.
  if (pFile->hTempFile.IsOpen()) {
    pFile->hTempFile.Reset();
    ::unlink(pFile->szTempFileName.c_str());
  }
  return 1;
}

std::vector<OptimizedFilePtr> OptimizedRW_AllFileHandles() {
  std::lock_guard<std::mutex> lock(g_table.mutex);
  std::vector<OptimizedFilePtr> files;
  for (const auto& [nHandle, pFile] : g_table.files) files.push_back(pFile);
  return files;
}

bool OptimizedRW_FindOpenFileSize(const std::string& a_szPath, uint32_t* a_pSize) {
  std::string szKey = a_szPath;
  // Dropping a trailing separator lets "a/b/" match a record at "a/b".
  StripTrailingSeparator(&szKey);
  std::lock_guard<std::mutex> lock(g_table.mutex);
  bool bFound = false;
  for (const auto& [nHandle, pFile] : g_table.files) {
    if (pFile->szPath != szKey) continue;
    // Several opens of one file: the one that grew it furthest has the news.
    uint32_t nSize = pFile->nFileSize;
    *a_pSize = bFound ? std::max(*a_pSize, nSize) : nSize;
    bFound = true;
  }
  return bFound;
}

int OptimizedRW_OpenTempFile(OptimizedFile* a_pFile) {
  if (a_pFile == nullptr) {
    DebugPrint("\tinvalid open tmp file - File Handle is NULL\n\n");
    return 0;
  }
  a_pFile->szTempFileName = JoinLocalPath(g_Settings.TEMP_FILE_PATH,
                                          FormatText("~hostvolume_%u.tmp", a_pFile->nHandle));
  if (a_pFile->hTempFile.IsOpen()) return 1;
  // O_TRUNC makes a leftover file under the same name start empty, which is why nAllocSize
  // restarts at 0.
  int fd = ::open(a_pFile->szTempFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    DebugPrint("\terror, create temp file \"%s\" error %i\n\n", a_pFile->szTempFileName.c_str(),
               errno);
    return 0;
  }
  a_pFile->hTempFile.Reset(fd);
  a_pFile->nAllocSize = 0;
  return 1;
}

int OptimizedRW_Realloc(OptimizedFile* a_pFile, uint32_t a_nSize) {
  if (a_pFile == nullptr) {
    DebugPrint("\tinvalid realloc - File Handle is NULL\n\n");
    return 0;
  }
  if (a_pFile->bUseMemory) {
    if (a_pFile->nAllocSize >= a_nSize) return 1;
    // Memory grows in whole write blocks, the block floored at 1 against a division by zero: with
    // a write block of 4096, nAllocSize 0 and a_nSize 5000, nSteps is 2 and the buffer becomes
    // 8192 bytes.
    uint64_t nStep = std::max<uint32_t>(WriteBlockSize(), 1);
    uint64_t nSteps = (a_nSize - a_pFile->nAllocSize + nStep - 1) / nStep;
    uint64_t nNew = a_pFile->nAllocSize + std::max<uint64_t>(nSteps, 1) * nStep;
    nNew = std::min<uint64_t>(nNew, 0xFFFFFFFFu);
    uint32_t nOld = a_pFile->nAllocSize;
    try {
      a_pFile->pBuffer.resize(static_cast<size_t>(nNew));
    } catch (const std::bad_alloc&) {
      DebugPrint("\tinvalid realloc from %u to %llu B\n\n", nOld,
                 static_cast<unsigned long long>(nNew));
      // The contents are gone: nothing may be served from the buffer any more.
      std::vector<char>().swap(a_pFile->pBuffer);
      a_pFile->nAllocSize = 0;
      // The caller gets 0, and no read may be served from the lost contents.
      EmptyReadWindow(a_pFile);
      return 0;
    }
    DebugPrint("\trealloc for handle=%u (using dyn.mem.) ok, from %u to %llu B\n",
               a_pFile->nHandle, nOld, static_cast<unsigned long long>(nNew));
    a_pFile->nAllocSize = static_cast<uint32_t>(nNew);
    return 1;
  }

  if (a_nSize <= a_pFile->nAllocSize) return 1;
  if (OptimizedRW_OpenTempFile(a_pFile) == 0) return 0;
  uint64_t nBlock = std::max<uint32_t>(ReadBlockSize(), 1);
  uint32_t nDifSize = a_nSize - a_pFile->nAllocSize;
  // A temporary file grows by the difference rounded down to read blocks plus one block: with a
  // read block of 4096 and nAllocSize 0, a_nSize 4096 and 5000 both give 8192, so the new size
  // lies beyond a_nSize unless capped.
  uint64_t nNew = (nDifSize / nBlock + 1) * nBlock + a_pFile->nAllocSize;
  nNew = std::min<uint64_t>(nNew, 0xFFFFFFFFu);
  DebugPrint("\ta_nSize=%u, nAllocSize=%u, nDifSize=%u, nNewSize=%llu\n", a_nSize,
             a_pFile->nAllocSize, nDifSize, static_cast<unsigned long long>(nNew));
  // ftruncate extends the file with zeros; on failure nAllocSize stays as it was.
  if (::ftruncate(a_pFile->hTempFile.Get(), static_cast<off_t>(nNew)) != 0) {
    DebugPrint("\terror, SetEndOfFile error %i with temp file \"%s\", NewSize=%llu\n\n", errno,
               a_pFile->szTempFileName.c_str(), static_cast<unsigned long long>(nNew));
    return 0;
  }
  DebugPrint("\trealloc for handle=%u (using tmp. file) ok, from %u to %llu B\n", a_pFile->nHandle,
             a_pFile->nAllocSize, static_cast<unsigned long long>(nNew));
  a_pFile->nAllocSize = static_cast<uint32_t>(nNew);
  return 1;
}

namespace {

// What both copies check first: a record, a range below 4 GiB, and a
// buffer that holds the range (memory grows to it, a temporary file is
// opened). a_szDirection ("to" or "from") names the copy in the warning.
bool PrepareCopy(OptimizedFile* a_pFile, uint32_t a_nOffset, uint32_t a_nLength,
                 const char* a_szDirection) {
  if (a_pFile == nullptr) {
    DebugPrint("\tinvalid handle for optimized file (NULL)!\n\n");
    return false;
  }
  uint64_t nEnd = static_cast<uint64_t>(a_nOffset) + a_nLength;
  // The end is computed in 64 bits, so a range ending beyond 0xFFFFFFFF is refused rather than
  // wrapped.
  if (nEnd > 0xFFFFFFFFu) return false;
  // A temporary file only needs to be open: pwrite extends it, and reads past its end are handled
  // by CopyFromBuffer.
  if (!a_pFile->bUseMemory) return OptimizedRW_OpenTempFile(a_pFile) == 1;
  // A memory copy that needs growth is logged as suspicious, then the buffer is grown to the
  // range's end.
  if (nEnd > a_pFile->nAllocSize) {
    DebugPrint(
        "\twarning, suspicious copy %s memory, realloc necessary (handle=%u, offset=%u, "
        "size=%u, alloced size=%u )!\n\n",
        a_szDirection, a_pFile->nHandle, a_nOffset, a_nLength, a_pFile->nAllocSize);
  }
  return OptimizedRW_Realloc(a_pFile, static_cast<uint32_t>(nEnd)) == 1;
}

}  // namespace

int OptimizedRW_CopyToBuffer(OptimizedFile* a_pFile, const char* a_pSource, uint32_t a_nOffset,
                             uint32_t a_nLength) {
  if (!PrepareCopy(a_pFile, a_nOffset, a_nLength, "to")) return 0;
  if (a_pFile->bUseMemory) {
    if (a_nLength > 0) std::memcpy(a_pFile->pBuffer.data() + a_nOffset, a_pSource, a_nLength);
    return 1;
  }
  size_t nDone = 0;
  if (!WriteAllAt(a_pFile->hTempFile.Get(), a_pSource, a_nLength, a_nOffset, &nDone)) {
    DebugPrint(
        "\terror, WriteFile error %i to temp file \"%s\", SrcOffset=%u, SrcSize=%u, "
        "WrittenSize=%zu\n\n",
        errno, a_pFile->szTempFileName.c_str(), a_nOffset, a_nLength, nDone);
    return 0;
  }
  return 1;
}

int OptimizedRW_CopyFromBuffer(OptimizedFile* a_pFile, char* a_pTarget, uint32_t a_nOffset,
                               uint32_t a_nLength) {
  if (!PrepareCopy(a_pFile, a_nOffset, a_nLength, "from")) return 0;
  if (a_pFile->bUseMemory) {
    if (a_nLength > 0) std::memcpy(a_pTarget, a_pFile->pBuffer.data() + a_nOffset, a_nLength);
    return 1;
  }
  size_t nDone = 0;
  if (!ReadAllAt(a_pFile->hTempFile.Get(), a_pTarget, a_nLength, a_nOffset, &nDone)) {
    // Bytes beyond the temporary file's end were never written: zeros.
    uint64_t nEnd = static_cast<uint64_t>(a_nOffset) + a_nLength;
    // A short read with errno 0 stopped at the temporary file's end; when the range also reaches
    // past nAllocSize the rest reads as zeros and the copy succeeds, while a short read inside
    // nAllocSize or an error fails.
    if (errno == 0 && nEnd > a_pFile->nAllocSize && nDone < a_nLength) {
      std::memset(a_pTarget + nDone, 0, a_nLength - nDone);
      return 1;
    }
    DebugPrint(
        "\terror, ReadFile error %i to temp file \"%s\", TrgOffset=%u, TrgSize=%u, "
        "ReadedSize=%zu\n\n",
        errno, a_pFile->szTempFileName.c_str(), a_nOffset, a_nLength, nDone);
    return 0;
  }
  return 1;
}

namespace {

// Zeros the buffer from a_nFrom on, so that bytes cut off by a truncation
// never come back if the file grows again.
bool ZeroBufferFrom(OptimizedFile* a_pFile, uint32_t a_nFrom) {
  if (a_pFile->bUseMemory) {
    if (a_nFrom < a_pFile->pBuffer.size()) {
      std::fill(a_pFile->pBuffer.begin() + a_nFrom, a_pFile->pBuffer.end(), 0);
    }
    return true;
  }
  // Without a temporary file, or from at or past its allocated size, there are no bytes to clear.
  if (!a_pFile->hTempFile.IsOpen() || a_nFrom >= a_pFile->nAllocSize) return true;
  int fd = a_pFile->hTempFile.Get();
  // Shrinking the temporary file to a_nFrom and growing it back to nAllocSize drops its tail: the
  // regrown bytes read as zeros and the file keeps the size nAllocSize states.
  return ::ftruncate(fd, a_nFrom) == 0 && ::ftruncate(fd, a_pFile->nAllocSize) == 0;
}

}  // namespace

int OptimizedRW_SetEndOfFile(uint32_t a_nHandle, uint32_t a_nSize, int a_bModifyFileSize) {
  DebugPrint("OptimizedRW_SetEndOfFile() - a_nHandle=%u, a_nSize=%u, a_bModifyFileSize=%i\n",
             a_nHandle, a_nSize, a_bModifyFileSize);
  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(a_nHandle);
  if (!pFile || !(pFile->nAccessMode & kAccessWrite)) {
    DebugPrint("\tinvalid handle or handle not found in list or invalid access mode\n\n");
    return -1;
  }
  std::lock_guard<std::mutex> lock(pFile->mutex);
  // The buffer is grown to the new length first, even when a_bModifyFileSize is 0 and the call
  // only reserves space.
  if (OptimizedRW_Realloc(pFile.get(), a_nSize) == 0) return -1;
  if (a_bModifyFileSize == 0) return 0;
  // Growing after a shrink that is still pending: the server must cut first,
  // or the bytes between the two lengths would come back instead of zeros.
  if (pFile->bSetEndOfFile && a_nSize > pFile->nSetEndFileSize) {
    int nCode = OptimizedRW_WriteBack(pFile.get(), nullptr);
    // On a failed write-back its code is returned and the new length is not recorded.
    if (nCode != 0) return nCode;
  }
  // Only a length below nFileSize cuts anything; a growth leaves the windows and buffer as they
  // are.
  if (a_nSize < pFile->nFileSize) {
    // A truncation wins over the writes made before it: nothing beyond the
    // new end is sent or served any more.
    if (!ZeroBufferFrom(pFile.get(), a_nSize)) return -1;
    if (pFile->nMaxFileOffWr > a_nSize) {
      // A window entirely at or beyond the new end is emptied, one that straddles it is cut: a
      // write window [50, 300) truncated to 200 becomes [50, 200), size 150, while [250, 300)
      // empties.
      if (pFile->nMinFileOffWr >= a_nSize) {
        EmptyWriteWindow(pFile.get());
      } else {
        pFile->nMaxFileOffWr = a_nSize;
        pFile->nCurrFileSizeWr = a_nSize - pFile->nMinFileOffWr;
      }
    }
    if (pFile->nMaxFileOffRd > a_nSize) {
      if (pFile->nMinFileOffRd >= a_nSize) {
        EmptyReadWindow(pFile.get());
      } else {
        pFile->nMaxFileOffRd = a_nSize;
        pFile->nCurrFileSizeRd = a_nSize - pFile->nMinFileOffRd;
      }
    }
  }
  // The length is recorded as pending for a shrink and a growth alike, overwriting any earlier
  // pending length.
  pFile->nFileSize = a_nSize;
  pFile->nSetEndFileSize = a_nSize;
  pFile->bSetEndOfFile = 1;
  return 0;
}
