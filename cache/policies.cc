// Design note. The buffer is an image of the file at file offsets. The read
// window [nMinFileOffRd, nMaxFileOffRd) says where that image is valid; the
// write window, a hull inside which every byte is valid, says what is still
// to be sent. A fetch either starts at the read window's end or ends at its
// start (or the window is forgotten first), so the read window stays one
// contiguous valid range. For a read-write file every written range is
// merged into the read window too, after the gap between them has been
// fetched, so writing back the whole write hull never sends stale bytes;
// a write-only file was created empty, so the bytes between its writes are
// the temporary file's zeros.
#include "cache/policies.h"

#include <algorithm>

#include "cache/transfer.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "startup/settings.h"

namespace {

// A read more than this many read blocks away from the window is distant.
constexpr uint64_t kDistantBlocks = 10;

bool IsReadWrite(const OptimizedFile* a_pFile) {
  return a_pFile->nAccessMode == kAccessReadWrite;
}

bool ReadWindowEmpty(const OptimizedFile* a_pFile) { return a_pFile->nCurrFileSizeRd == 0; }

// Reads exactly the request from the server, past the windows.
int ReadDirect(OptimizedFile* a_pFile, uint32_t a_nOffset, uint32_t a_nLength, char* a_pBuffer,
               uint32_t* a_pReadLength, DokanFileInfo* a_pInfo) {
  if (a_pFile->bSetEndOfFile) {
    // The server must know the truncation before it is read past the windows.
    int nCode = OptimizedRW_WriteBack(a_pFile, a_pInfo);
    if (nCode != 0) return nCode;
  }
  DebugPrint("\tNacitam primo mimoradne vzdaleny blok - Volam fci HttpVesmoReadFile()\n");
  std::vector<char> bytes;
  uint32_t nCount = 0;
  int nCode = HttpVesmoReadFile(a_pFile->nHandle, a_nOffset, a_nLength, &bytes, &nCount);
  if (nCode != 0) {
    DebugPrint("\tread error = %i, handle = %u, Offset = %u, nBufferLength = %u, nReadedLen = %u\n\n",
               nCode, a_pFile->nHandle, a_nOffset, a_nLength, nCount);
    return nCode;
  }
  uint32_t nDeliver = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), a_nLength);
  std::copy_n(bytes.data(), nDeliver, a_pBuffer);
  *a_pReadLength = nDeliver;
  return 0;
}

int Fetch(OptimizedFile* a_pFile, uint32_t a_nFrom, uint32_t a_nSize, int a_bWholeBlocks,
          DokanFileInfo* a_pInfo) {
  uint32_t nReaded = 0;
  int nCode = OptimizedSuckFile(a_pFile, a_nFrom, a_nSize, a_bWholeBlocks, &nReaded, a_pInfo);
  if (nCode != 0) {
    DebugPrint(
        "\tread error = %i, handle = %u, nRequirOff = %u, nRequirSize = %u, nReadedLen = %u\n\n",
        nCode, a_pFile->nHandle, a_nFrom, a_nSize, nReaded);
  }
  return nCode;
}

}  // namespace

int OptimizedRW_ReadPolicy(OptimizedFile* a_pFile, uint32_t a_nOffset, uint32_t a_nLength,
                           char* a_pBuffer, uint32_t* a_pReadLength, DokanFileInfo* a_pInfo) {
  *a_pReadLength = 0;
  const uint64_t nEnd = static_cast<uint64_t>(a_nOffset) + a_nLength;
  const uint64_t nBlock = g_Settings.BLOCKSIZE_FOR_OPTIMIZ_RD;
  const bool bRw = IsReadWrite(a_pFile);

  // Sizing: a read-only buffer takes the whole file at once.
  if (!bRw) {
    if (a_pFile->bFirstAccess) {
      if (OptimizedRW_Realloc(a_pFile, a_pFile->nFileSize) == 0) return -1;
      a_pFile->bFirstAccess = 0;
    }
  } else {
    a_pFile->bFirstAccess = 0;
    if (OptimizedRW_Realloc(a_pFile, static_cast<uint32_t>(std::min<uint64_t>(nEnd, 0xFFFFFFFFu))) ==
        0) {
      return -1;
    }
  }

  // Full hit: answered from the buffer.
  if (a_nOffset >= a_pFile->nMinFileOffRd && nEnd <= a_pFile->nMaxFileOffRd) {
    if (OptimizedRW_CopyFromBuffer(a_pFile, a_pBuffer, a_nOffset, a_nLength) == 0) return -1;
    *a_pReadLength = a_nLength;
    DebugPrint(
        "\tCely pozadov. usek (handle=%u, offset=%u, length=%u) je v pameti (nMinFileOffRd=%u,"
        "nCurrFileSizeRd=%u), vracim rovnou\n",
        a_pFile->nHandle, a_nOffset, a_nLength, a_pFile->nMinFileOffRd, a_pFile->nCurrFileSizeRd);
    DebugPrint("\n");
    return 0;
  }

  // Distance rule.
  if (!ReadWindowEmpty(a_pFile) &&
      (a_nOffset > a_pFile->nMaxFileOffRd + kDistantBlocks * nBlock ||
       nEnd + kDistantBlocks * nBlock < a_pFile->nMinFileOffRd)) {
    if (bRw) return ReadDirect(a_pFile, a_nOffset, a_nLength, a_pBuffer, a_pReadLength, a_pInfo);
    DebugPrint(
        "\tPozadavek na nacteni mimoradne vzdaleneho bloku (nOffset=%u, nMinFileOffRd=%u, "
        "nMaxFileOffRd=%u) - zapominam vse dosud nactene a zacinam nanovo od tohoto bloku\n",
        a_nOffset, a_pFile->nMinFileOffRd, a_pFile->nMaxFileOffRd);
    EmptyReadWindow(a_pFile);
  }

  // The ranges to fetch.
  int nCode = 0;
  if (ReadWindowEmpty(a_pFile)) {
    nCode = Fetch(a_pFile, a_nOffset, a_nLength, 1, a_pInfo);
  } else if (a_nOffset < a_pFile->nMinFileOffRd) {
    // Up to the window's start: exactly for a read-write file, so that no
    // block overwrites bytes written locally inside the window.
    nCode = Fetch(a_pFile, a_nOffset, a_pFile->nMinFileOffRd - a_nOffset, bRw ? 0 : 1, a_pInfo);
    // A request that also ends after the window needs the part after it too.
    if (nCode == 0 && nEnd > a_pFile->nMaxFileOffRd && a_pFile->nMinFileOffRd <= a_nOffset) {
      nCode = Fetch(a_pFile, a_pFile->nMaxFileOffRd,
                    static_cast<uint32_t>(nEnd - a_pFile->nMaxFileOffRd), 1, a_pInfo);
    }
  } else {
    nCode = Fetch(a_pFile, a_pFile->nMaxFileOffRd,
                  static_cast<uint32_t>(nEnd - a_pFile->nMaxFileOffRd), 1, a_pInfo);
  }
  if (nCode != 0) return nCode;

  // Deliver what the file holds of the request.
  uint32_t nFileSize = a_pFile->nFileSize;
  uint32_t nCount = a_nOffset >= nFileSize ? 0 : std::min(nFileSize - a_nOffset, a_nLength);
  if (nCount > 0 && OptimizedRW_CopyFromBuffer(a_pFile, a_pBuffer, a_nOffset, nCount) == 0) {
    return -1;
  }
  *a_pReadLength = nCount;
  DebugPrint("\tVraci se: handle = %u, offset = %u, buffer length = %u, read length = %u\n",
             a_pFile->nHandle, a_nOffset, a_nLength, nCount);
  DebugPrint("\n");
  return 0;
}

int OptimizedRW_WritePolicy(OptimizedFile* a_pFile, uint32_t a_nOffset, uint32_t a_nLength,
                            const char* a_pData, uint32_t* a_pWritten, DokanFileInfo* a_pInfo) {
  *a_pWritten = 0;
  const bool bRw = IsReadWrite(a_pFile);
  const uint64_t nWriteBlock = g_Settings.BLOCKSIZE_FOR_OPTIMIZ_WR;
  const uint32_t nEnd = a_nOffset + a_nLength;  // the caller keeps it below 4 GiB

  if (a_pFile->bFirstAccess) {
    if (!bRw) {
      // The open created the file anew (unless a truncation already set its size).
      if (!a_pFile->bSetEndOfFile) a_pFile->nFileSize = 0;
    } else {
      // Asked by handle: the open file's path may have been renamed since.
      DebugPrint("\tVolam fci HttpVesmoGetFileInfoByHandle()\n");
      HTFItem item;
      int nCode = HttpVesmoGetFileInfoByHandle(a_pFile->nHandle, &item);
      if (nCode != 0) {
        DebugPrint("\tError, kod = %d\n\n", nCode);
        return nCode;
      }
      if (OptimizedRW_Realloc(a_pFile, item.nSize + 1) == 0) return -1;
      // A truncation recorded before the first write already tells the size.
      if (!a_pFile->bSetEndOfFile) a_pFile->nFileSize = item.nSize;
      a_pFile->bEmptyFile = a_pFile->nFileSize == 0 ? 1 : 0;
    }
    a_pFile->bFirstAccess = 0;
  }

  auto flushWindow = [&]() {
    int nCode = OptimizedRW_WriteBack(a_pFile, a_pInfo);
    if (nCode != 0) {
      DebugPrint(
          "\tError - nezdarila se fce OptimizedRW_FlushFile(), handle: %u, offset: %u, delka: "
          "%u B, error kod: %i\n\n",
          a_pFile->nHandle, a_pFile->nMinFileOffWr, a_pFile->nCurrFileSizeWr, nCode);
    }
    return nCode;
  };

  // A pending truncation reaches the server before this write joins the
  // window: the gap fill below fetches from the server, and between the
  // merge and the fill the window's hull may span bytes not yet fetched,
  // which must not be sent.
  if (bRw && a_pFile->bSetEndOfFile) {
    int nCode = flushWindow();
    if (nCode != 0) return nCode;
  }

  if (OptimizedRW_Realloc(a_pFile, nEnd) == 0 ||
      OptimizedRW_CopyToBuffer(a_pFile, a_pData, a_nOffset, a_nLength) == 0) {
    return -1;
  }

  // A read-write file writes back an old window far from the new range
  // first, so that the hull never spans unread bytes.
  if (bRw && a_pFile->nCurrFileSizeWr > 0 &&
      (nEnd + nWriteBlock < a_pFile->nMinFileOffWr ||
       a_pFile->nMaxFileOffWr + nWriteBlock < a_nOffset)) {
    int nCode = flushWindow();
    if (nCode != 0) return nCode;
  }

  MergeWriteWindow(a_pFile, a_nOffset, nEnd);
  *a_pWritten = a_nLength;
  if (!bRw) {
    a_pFile->nFileSize = std::max(a_pFile->nFileSize.load(), a_pFile->nMaxFileOffWr);
    DebugPrint(
        "\tZapsano do pameti - delka: %u B, offset %u, handle: %u, nMinFileOffWr: %u, "
        "nMaxFileOffWr: %u, nCurrFileSizeWr: %u, nAllocSize: %u, nFileSize: %u\n\n",
        a_nLength, a_nOffset, a_pFile->nHandle, a_pFile->nMinFileOffWr, a_pFile->nMaxFileOffWr,
        a_pFile->nCurrFileSizeWr, a_pFile->nAllocSize, a_pFile->nFileSize.load());
  } else {
    DebugPrint(
        "\tZapsano do pameti - delka: %u B, offset %u, handle: %u, nMinFileOffWr: %u, "
        "nMaxFileOffWr: %u, nCurrFileSizeWr: %u, nAllocSize: %u, nFileSize: %u\n",
        a_nLength, a_nOffset, a_pFile->nHandle, a_pFile->nMinFileOffWr, a_pFile->nMaxFileOffWr,
        a_pFile->nCurrFileSizeWr, a_pFile->nAllocSize, a_pFile->nFileSize.load());
    // Fill the gap between the new range and the read window from the
    // server; beyond the server's end the buffer's zeros are the content.
    if (!a_pFile->bEmptyFile && !ReadWindowEmpty(a_pFile)) {
      uint32_t nGapFrom = 0;
      uint32_t nGapTo = 0;
      if (nEnd < a_pFile->nMinFileOffRd) {
        nGapFrom = nEnd;
        nGapTo = a_pFile->nMinFileOffRd;
      } else if (a_nOffset > a_pFile->nMaxFileOffRd) {
        nGapFrom = a_pFile->nMaxFileOffRd;
        nGapTo = a_nOffset;
      }
      if (nGapTo > nGapFrom && nGapFrom < a_pFile->nFileSize) {
        uint32_t nReaded = 0;
        int nCode = OptimizedSuckFile(a_pFile, nGapFrom, nGapTo - nGapFrom, 0, &nReaded, a_pInfo);
        if (nCode != 0) {
          DebugPrint(
              "\tError - pri fci OptimizedRW_SuckFile(): kod: %i, handle: %u, nRequirOff: %u, "
              "nRequirSize: %u, nReadedLen: %u\n\n",
              nCode, a_pFile->nHandle, nGapFrom, nGapTo - nGapFrom, nReaded);
          return nCode;
        }
      }
    }
    MergeReadWindow(a_pFile, a_nOffset, nEnd);
    a_pFile->nFileSize = std::max(a_pFile->nFileSize.load(), a_pFile->nMaxFileOffRd);
    DebugPrint(
        "\tVe writu pro RW: handle = %u (RW soubor), nMinFileOffRd=%u, nMaxFileOffRd=%u, "
        "nCurrFileSizeRd=%u, nFileSize=%u\n",
        a_pFile->nHandle, a_pFile->nMinFileOffRd, a_pFile->nMaxFileOffRd, a_pFile->nCurrFileSizeRd,
        a_pFile->nFileSize.load());
    DebugPrint(
        "\t                                         nMinFileOffWr=%u, nMaxFileOffWr=%u, "
        "nCurrFileSizeWr=%u, nAllocSize=%u\n\n",
        a_pFile->nMinFileOffWr, a_pFile->nMaxFileOffWr, a_pFile->nCurrFileSizeWr,
        a_pFile->nAllocSize);
  }

  if (a_pFile->nCurrFileSizeWr >= nWriteBlock) return flushWindow();
  return 0;
}
