// Read-ahead and write-back. Both run with the record's transfer lock held
// by the caller, so at most one transfer works on one open at a time; the
// block sizes are process-wide atomics that every transfer may retune.
#include "cache/transfer.h"

#include <algorithm>

#include "platform/clock.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "startup/settings.h"

std::atomic<uint32_t> nLastReadSize{65536};
std::atomic<uint32_t> nLastWriteSize{65536};

namespace {

constexpr uint32_t kTimeoutExtensionMs = 180000;
constexpr int kMaxFailures = 8;
constexpr uint32_t kCopyFailurePauseMs = 250;
constexpr int kCopyFailureCode = -100000;

// The pause after the n-th failure of one call.
uint32_t RetryPauseMs(int a_nFailures) {
  return a_nFailures == 1 ? 100u : 400u * static_cast<uint32_t>(a_nFailures - 1);
}

void ExtendTimeout(DokanFileInfo* a_pInfo) {
  if (DokanResetTimeout(kTimeoutExtensionMs, a_pInfo) == 0) {
    DebugPrint("\twarning, nepodarilo se nastavit timeout i/o operace na 180s\n\n");
  }
}

// Counts a network failure of one call, extends the time-out and pauses
// before the repetition. False when the call must give up: the time-out
// was refused, or this was the eighth failure (after its pause).
bool PauseBeforeRetry(int* a_pnFailures, DokanFileInfo* a_pInfo) {
  ++*a_pnFailures;
  if (DokanResetTimeout(kTimeoutExtensionMs, a_pInfo) == 0) {
    DebugPrint("\tNepodarilo se znovu nastavit timeout i/o operace, koncim s chybou!\n\n");
    return false;
  }
  PlatformSleepMs(RetryPauseMs(*a_pnFailures));
  return *a_pnFailures < kMaxFailures;
}

}  // namespace

uint32_t TuneBlockSize(uint32_t a_nOldSize, uint32_t a_nSeconds, int a_nCode, uint32_t a_nMin,
                       uint32_t a_nMax, uint32_t a_nLastRequest, bool* a_pChanged) {
  uint64_t nSize = a_nOldSize;
  *a_pChanged = true;
  if (a_nCode != 0 || a_nSeconds > a_nMax) {
    nSize >>= 1;
  } else if (a_nSeconds < a_nMin) {
    nSize <<= 1;
  } else {
    *a_pChanged = false;
  }
  if (nSize < kMinTunedBlock) nSize = kMinTunedBlock;
  if (nSize > kMaxTunedBlock) nSize = kMaxTunedBlock;
  if (nSize < a_nLastRequest) nSize = a_nLastRequest;
  return static_cast<uint32_t>(nSize);
}

namespace {

// One direction's tuning: its settings and the wording of its trace.
struct Tuning {
  const int& bAuto;
  std::atomic<uint32_t>& nBlockSize;
  const uint32_t& nMinTime;
  const uint32_t& nMaxTime;
  const std::atomic<uint32_t>& nLastRequest;
  const char* szChanged;
  const char* szKept;
};

Tuning ReadTuning() {
  return {g_Settings.bAutoBlockSizeRd, g_Settings.BLOCKSIZE_FOR_OPTIMIZ_RD,
          g_Settings.MIN_TIME_FOR_BLOCK_OPTIMIZ_RD, g_Settings.MAX_TIME_FOR_BLOCK_OPTIMIZ_RD,
          nLastReadSize,
          "\tAutom. zmena velik. RD bloku - !by mela nastat!: DifTime=%u s, puvodni "
          "BlockSizeForOptimizRd=%u, nova BlockSizeForOptimizRd=%u, nCode=%i\n",
          "\tAutom. zmena velik. RD bloku - by nemela nastat: DifTime=%u s, puvodni "
          "BlockSizeForOptimizRd=%u, nova BlockSizeForOptimizRd=%u, nCode=%i\n"};
}

Tuning WriteTuning() {
  return {g_Settings.bAutoBlockSizeWr, g_Settings.BLOCKSIZE_FOR_OPTIMIZ_WR,
          g_Settings.MIN_TIME_FOR_BLOCK_OPTIMIZ_WR, g_Settings.MAX_TIME_FOR_BLOCK_OPTIMIZ_WR,
          nLastWriteSize,
          "\tAutom. zmena velik. WR bloku - !by mela nastat!: DifTime=%u s, puvodni "
          "BlockSizeForOptimizWr=%u, nova BlockSizeForOptimizWr=%u, nCode=%i\n",
          "\tAutom. zmena velik. WR bloku - by nemela nastat: DifTime=%u s, puvodni "
          "BlockSizeForOptimizWr=%u, nova BlockSizeForOptimizWr=%u, nCode=%i\n"};
}

// Retunes one direction's block size after a transfer that ran from second
// a_nStart to a_nEnd and ended with a_nCode.
void TuneAfterTransfer(const Tuning& a_tuning, int64_t a_nStart, int64_t a_nEnd, int a_nCode) {
  if (a_tuning.bAuto == 0) return;
  uint32_t nDifTime = static_cast<uint32_t>(a_nEnd - a_nStart);
  uint32_t nOld = a_tuning.nBlockSize;
  bool bChanged = false;
  uint32_t nNew = TuneBlockSize(nOld, nDifTime, a_nCode, a_tuning.nMinTime, a_tuning.nMaxTime,
                                a_tuning.nLastRequest, &bChanged);
  a_tuning.nBlockSize = nNew;
  DebugPrint(bChanged ? a_tuning.szChanged : a_tuning.szKept, nDifTime, nOld, nNew, a_nCode);
}

}  // namespace

int OptimizedRW_TimedRead(uint32_t a_nHandle, uint32_t a_nOffset, uint32_t a_nLength,
                          std::vector<char>* a_pBytes, uint32_t* a_pCount) {
  int64_t nStart = PlatformTime();
  int nCode = HttpVesmoReadFile(a_nHandle, a_nOffset, a_nLength, a_pBytes, a_pCount);
  TuneAfterTransfer(ReadTuning(), nStart, PlatformTime(), nCode);
  return nCode;
}

int OptimizedRW_TimedWrite(uint32_t a_nHandle, uint32_t a_nOffset, uint32_t a_nLength,
                           const char* a_pData, uint32_t* a_pWritten) {
  int64_t nStart = PlatformTime();
  int nCode = HttpVesmoWriteFile(a_nHandle, a_nOffset, a_nLength, a_pData, a_pWritten);
  TuneAfterTransfer(WriteTuning(), nStart, PlatformTime(), nCode);
  return nCode;
}

int OptimizedSuckFile(OptimizedFile* a_pFile, uint32_t a_nRequirOff, uint32_t a_nRequirSize,
                      int a_bWholeBlocks, uint32_t* a_pReadedLen, DokanFileInfo* a_pInfo) {
  DebugPrint("\tOptimizedSuckFile: handle = %u, nRequirOff = %u, nRequirSize = %u\n",
             a_pFile->nHandle, a_nRequirOff, a_nRequirSize);
  *a_pReadedLen = 0;
  if (!(a_pFile->nAccessMode & kAccessRead)) {
    DebugPrint("\thandle (%u) not found in list (%p) or invalid AccessMode\n\n", a_pFile->nHandle,
               static_cast<void*>(a_pFile));
    return -1;
  }
  // The server must have the pending truncation before anything is fetched
  // from it, or bytes cut off locally would come back.
  if (a_pFile->bSetEndOfFile) {
    int nCode = OptimizedRW_WriteBack(a_pFile, a_pInfo);
    if (nCode != 0) return nCode;
  }

  const uint64_t nRequirEnd =
      std::min<uint64_t>(static_cast<uint64_t>(a_nRequirOff) + a_nRequirSize, 0xFFFFFFFFu);
  uint64_t nPosition = a_nRequirOff;
  int nFailures = 0;
  bool bFirstPass = true;
  uint32_t nReceived = 1;  // bytes of the previous pass
  std::vector<char> bytes;
  while ((bFirstPass && a_bWholeBlocks) || (nPosition < nRequirEnd && nReceived > 0)) {
    bFirstPass = false;
    uint32_t nBlock = g_Settings.BLOCKSIZE_FOR_OPTIMIZ_RD;
    if (!a_bWholeBlocks) nBlock = static_cast<uint32_t>(std::min<uint64_t>(nRequirEnd - nPosition, nBlock));
    ExtendTimeout(a_pInfo);

    nReceived = 0;
    if (nPosition >= a_pFile->nFileSize) {
      DebugPrint("\twarning, nOffset (%u) >= nFileSize (%u), takze se nic necte\n\n",
                 static_cast<uint32_t>(nPosition), a_pFile->nFileSize.load());
      break;
    }
    for (;;) {
      DebugPrint("\tVolam fci HttpVesmoReadFile()\n");
      uint32_t nCount = 0;
      int nCode = OptimizedRW_TimedRead(a_pFile->nHandle, static_cast<uint32_t>(nPosition),
                                        nBlock, &bytes, &nCount);
      if (nCode == 0) {
        // An exact fetch never stores more than it asked for: the bytes after
        // it may be the caller's own.
        if (!a_bWholeBlocks && bytes.size() > nBlock) bytes.resize(nBlock);
        nReceived = static_cast<uint32_t>(bytes.size());
        break;
      }
      if (nCode > kNetworkErrorLimit) {
        DebugPrint(
            "\toptimized suck file error code = %i (handle=%u, FileOffset=%u, SizeToRead=%u, "
            "ReadedLen=%u)\n\n",
            nCode, a_pFile->nHandle, static_cast<uint32_t>(nPosition), nBlock, nCount);
        return nCode;
      }
      if (!PauseBeforeRetry(&nFailures, a_pInfo)) return nCode;
    }
    DebugPrint("\tPrecetlo se: handle = %u, offset = %u, size = %u, readed length = %u\n",
               a_pFile->nHandle, static_cast<uint32_t>(nPosition), nBlock, nReceived);
    if (nPosition + nReceived > 0xFFFFFFFFu ||
        OptimizedRW_CopyToBuffer(a_pFile, bytes.data(), static_cast<uint32_t>(nPosition),
                                 nReceived) == 0) {
      return -1;
    }
    nPosition += nReceived;
  }

  if (nPosition > a_nRequirOff) {
    MergeReadWindow(a_pFile, a_nRequirOff, static_cast<uint32_t>(nPosition));
  }
  *a_pReadedLen = static_cast<uint32_t>(nPosition - a_nRequirOff);
  DebugPrint(
      "\tOptimizedSuckFile (po precteni): handle = %u, nRequirOff = %u, nRequirSize = %u, "
      "nReadedLen = %u\n",
      a_pFile->nHandle, a_nRequirOff, a_nRequirSize, *a_pReadedLen);
  DebugPrint(
      "\t  nMinFileOffRd=%u, nMaxFileOffRd=%u, nCurrFileSizeRd=%u, nFileSize=%u, "
      "a_nReadedLen=%u\n",
      a_pFile->nMinFileOffRd, a_pFile->nMaxFileOffRd, a_pFile->nCurrFileSizeRd,
      a_pFile->nFileSize.load(), *a_pReadedLen);
  return 0;
}

namespace {

// Sends the pending truncation, retrying network errors like a block.
int SendPendingTruncation(OptimizedFile* a_pFile, DokanFileInfo* a_pInfo) {
  DebugPrint(
      "\tVolam fci HttpVesmoSetEndOfFile(), nebot byla pri praci se soub. vyvolana oper. "
      "SetEndOfFile (nFileSize=%u B, nSetEndFileSize=%u B)\n",
      a_pFile->nFileSize.load(), a_pFile->nSetEndFileSize);
  for (int nFailures = 0;;) {
    int nCode = HttpVesmoSetEndOfFile(a_pFile->nHandle, a_pFile->nSetEndFileSize);
    if (nCode == 0) {
      a_pFile->bSetEndOfFile = 0;
      return 0;
    }
    if (nCode > kNetworkErrorLimit || !PauseBeforeRetry(&nFailures, a_pInfo)) {
      DebugPrint("\tSetEndOfFile error: %d, offset = %u\n\n", nCode, a_pFile->nSetEndFileSize);
      return nCode;
    }
  }
}

}  // namespace

int OptimizedRW_FlushFile(OptimizedFile* a_pFile, DokanFileInfo* a_pInfo) {
  DebugPrint("OptimizedRW_FlushFile()\n");
  if (!(a_pFile->nAccessMode & kAccessWrite)) {
    DebugPrint("\thandle (%u) not found in list (%p) or invalid AccessMode\n\n", a_pFile->nHandle,
               static_cast<void*>(a_pFile));
    return -1;
  }
  // The truncation was asked before the writes still pending (it cut them),
  // so it goes first; writes beyond it then extend the file again.
  if (a_pFile->bSetEndOfFile) {
    int nCode = SendPendingTruncation(a_pFile, a_pInfo);
    if (nCode != 0) return nCode;
  }

  const uint32_t nStaging = std::max<uint32_t>(g_Settings.BLOCKSIZE_FOR_OPTIMIZ_WR, 1);
  std::vector<char> staging;
  uint32_t nPosition = a_pFile->nMinFileOffWr;
  uint32_t nChunk = std::min(a_pFile->nCurrFileSizeWr, nStaging);
  if (nChunk > 0) staging.resize(nChunk);
  int nFailures = 0;
  int nCode = 0;
  while (nChunk > 0) {
    if (static_cast<uint64_t>(nPosition) + nChunk > a_pFile->nMaxFileOffWr) {
      DebugPrint(
          "\toptimized flush file before write, error code = %d (handle=%u, FileOffset=%u, "
          "SizeToWrite=%u, MaxFileOffset=%u)\n\n",
          nCode, a_pFile->nHandle, nPosition, nChunk, a_pFile->nMaxFileOffWr);
      return -1;
    }
    ExtendTimeout(a_pInfo);

    bool bPassOk = false;
    uint32_t nWritten = 0;
    for (;;) {
      if (OptimizedRW_CopyFromBuffer(a_pFile, staging.data(), nPosition, nChunk) == 0) {
        PlatformSleepMs(kCopyFailurePauseMs);
        nCode = kCopyFailureCode;
        if (++nFailures < kMaxFailures) continue;
        break;
      }
      DebugPrint("\tVolam fci HttpVesmoWriteFile() - zapisuji %u B na offset = %u, handle=%u\n",
                 nChunk, nPosition, a_pFile->nHandle);
      nCode = OptimizedRW_TimedWrite(a_pFile->nHandle, nPosition, nChunk, staging.data(),
                                     &nWritten);
      if (nCode == 0 && nWritten == nChunk) {
        bPassOk = true;
        break;
      }
      if (nCode == 0 || nCode > kNetworkErrorLimit) {
        DebugPrint(
            "\toptimized flush file error code = %d (handle=%u, FileOffset=%u, SizeToWrite=%u, "
            "WrittedSize=%u)\n\n",
            nCode, a_pFile->nHandle, nPosition, nChunk, nWritten);
        if (nCode == 0) nCode = -1;
        break;
      }
      nWritten = 0;
      DebugPrint(
          "\tPri flush doslo k Inetove chybe %i, zkusim poslat pozadav. na zapis znova "
          "(%i.pokus)\n\n",
          nCode, nFailures + 1);
      if (!PauseBeforeRetry(&nFailures, a_pInfo)) break;
    }
    if (bPassOk) {
      nCode = 0;
    } else if (nWritten == 0 || nWritten > nChunk) {
      // A pass that wrote nothing (or claims more than it was sent) cannot
      // make progress: the write-back ends with its code.
      return nCode;
    }
    nPosition += nWritten;
    nChunk = std::min({a_pFile->nMaxFileOffWr - nPosition,
                       static_cast<uint32_t>(g_Settings.BLOCKSIZE_FOR_OPTIMIZ_WR), nStaging});
  }
  return nCode;
}

int OptimizedRW_WriteBack(OptimizedFile* a_pFile, DokanFileInfo* a_pInfo) {
  int nCode = OptimizedRW_FlushFile(a_pFile, a_pInfo);
  if (nCode == 0) EmptyWriteWindow(a_pFile);
  return nCode;
}
