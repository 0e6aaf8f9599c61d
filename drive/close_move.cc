// Cleanup, close, move and truncation: ending or changing an open. The
// server side of a file open is closed through OptimizedRW_Cleanup; a
// deletion agreed by DeleteFile/DeleteDirectory happens here at cleanup.
#include <string>

#include "cache/cleanup.h"
#include "cache/name_cache.h"
#include "cache/optimized_rw.h"
#include "drive/drive_ops.h"
#include "drive/drive_util.h"
#include "protocol/commands.h"
#include "startup/diag.h"

namespace {

// Ends the server side of an open for the cleanup or the close (a_szWho
// names it in the trace): a directory or an attribute-only open has none;
// a file's handle is closed through the transfer cache. Context is 0
// afterwards, unless the close failed (then its code is returned).
int CloseServerSide(const char* a_szWho, uint32_t a_nHandle, const std::string& a_szPath,
                    DokanFileInfo* a_pInfo) {
  if (a_pInfo->IsDirectory != 0) {
    DebugPrint("\t%s - snaha uzavrit adresar (handle: %u) - nic se nedeje!\n", a_szWho,
               a_nHandle);
  } else if (a_nHandle == RESERVED_FILE_HANDLE) {
    DebugPrint(
        "\t%s - snaha uzavrit soubor otevreny jen pro r/w atributu (handle: %u) - nic se "
        "nedeje!\n",
        a_szWho, a_nHandle);
  } else {
    int nCode = OptimizedRW_Cleanup(a_nHandle, a_szPath, a_pInfo);
    if (nCode != 0) return nCode;
  }
  a_pInfo->Context = 0;
  return 0;
}

}  // namespace

int Cleanup(const char* FileName, DokanFileInfo* pInfo) {
  const uint32_t nHandle = HandleOf(pInfo);
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  DebugPrint("Optimized Cleanup: %s\n", szPath.c_str());
  if (nHandle == 0 && pInfo->IsDirectory == 0) {
    DebugPrint(
        "\tinvalid handle v operaci cleanup - chyba, mel by byt platny, aby se mohl uzavrit!\n");
    return -1;
  }
  int nCode = CloseServerSide("cleanup", nHandle, szPath, pInfo);
  if (nCode != 0) return nCode;
  if (pInfo->DeleteOnClose == 0) {
    DebugPrint("\n");
    return 0;
  }
  DebugPrint(pInfo->IsDirectory != 0
                 ? "\tCleanup - Delete Directory %s - Volam fci HttpVesmoDelete()\n"
                 : "\tCleanup - Delete File %s - Volam fci HttpVesmoDelete()\n",
             szPath.c_str());
  nCode = HttpVesmoDelete(szPath);
  if (nCode != 0) {
    DebugPrint("\terror code = %i\n\n", nCode);
    return nCode;
  }
  InvalidateDrivePath(szPath, pInfo->IsDirectory != 0);
  DebugPrint("\n");
  return 0;
}

int CloseFile(const char* FileName, DokanFileInfo* pInfo) {
  const uint32_t nHandle = HandleOf(pInfo);
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  DebugPrint("Optimized CloseFile: %s\n", szPath.c_str());
  if (nHandle == 0) {
    DebugPrint("\tsoubor %s uz byl pred vstupem do close uzavren, coz ma byt - nic se nedeje\n",
               szPath.c_str());
    DebugPrint("\n");
    return 0;
  }
  DebugPrint("\terror: not cleanuped file\n");
  int nCode = CloseServerSide("close", nHandle, szPath, pInfo);
  if (nCode != 0) return nCode;
  DebugPrint("\n");
  return 0;
}

int MoveFile(const char* FileName, const char* NewFileName, int ReplaceIfExisting,
             DokanFileInfo* pInfo) {
  const uint32_t nHandle = HandleOf(pInfo);
  std::string szPath;
  std::string szNewPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  (void)GetFilePath(&szNewPath, NewFileName);
  DebugPrint("Optimized MoveFile %s -> %s (ReplaceIfExisting = %i)\n", szPath.c_str(),
             szNewPath.c_str(), ReplaceIfExisting);
  if (nHandle != 0) {
    if (nHandle == RESERVED_FILE_HANDLE) {
      DebugPrint(
          "\tMove - Nevolam fci HttpVesmoCloseFile(), protoze to by bylo zavirani neexistujiciho "
          "handle RESERVED_FILE_HANDLE!\n");
    } else if (pInfo->IsDirectory != 0) {
      DebugPrint(
          "\tMove - Nevolam fci HttpVesmoCloseFile(), protoze to by bylo zavirani (close) "
          "adresare (idf: %u)!\n",
          nHandle);
    } else {
      int nCode = OptimizedRW_Cleanup(nHandle, szPath, pInfo);
      if (nCode != 0) return nCode;
    }
    pInfo->Context = 0;
  }
  int nCode = HttpVesmoMove(szPath, szNewPath, ReplaceIfExisting);
  if (nCode != 0) {
    DebugPrint("\tMoveFile failed status = %i\n\n", nCode);
    return nCode;
  }
  const bool bIsDirectory = pInfo->IsDirectory != 0;
  InvalidateDrivePath(szPath, bIsDirectory);
  InvalidateDrivePath(szNewPath, bIsDirectory);
  if (bIsDirectory) {
    // What was cached below the old and the new name is no longer true.
    InvalidateDriveSubtree(szPath);
    InvalidateDriveSubtree(szNewPath);
  }
  DebugPrint("\n");
  return 0;
}

namespace {

// The record of an open that may change the file's length, or null after
// the refusal line was written.
OptimizedFilePtr WritableRecord(uint32_t a_nHandle) {
  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(a_nHandle);
  if (!pFile || !(pFile->nAccessMode & kAccessWrite)) {
    DebugPrint(
        "\tSoubor bud nenalezen v seznamu otevrenych souboru nebo nalezen, ale neni otevren pro "
        "WRITE!\n\n");
    return nullptr;
  }
  return pFile;
}

}  // namespace

int SetEndOfFile(const char* FileName, int64_t ByteOffset, DokanFileInfo* pInfo) {
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  const uint32_t nHandle = HandleOf(pInfo);
  DebugPrint("SetEndOfFile %s, ByteOffset=%u, nHandle=%u\n", szPath.c_str(),
             static_cast<uint32_t>(ByteOffset), nHandle);
  if (nHandle == 0 || nHandle == RESERVED_FILE_HANDLE) {
    DebugPrint("\tinvalid handle\n\n");
    return -1;
  }
  if (!WritableRecord(nHandle)) return -1;
  // The cache keeps 32-bit lengths: a length of 4 GiB or more would be cut.
  if (ByteOffset < 0 || ByteOffset > 0xFFFFFFFFll) return -ERROR_FILE_TOO_LARGE;
  int nCode = OptimizedRW_SetEndOfFile(nHandle, static_cast<uint32_t>(ByteOffset), 1);
  if (nCode != 0) return nCode < -1 ? nCode : -1;
  DebugPrint("\n");
  return 0;
}

int SetAllocationSize(const char* FileName, int64_t AllocSize, DokanFileInfo* pInfo) {
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  DebugPrint("SetAllocationSize %s, AllocSize=%u B (=%lld B)\n", szPath.c_str(),
             static_cast<uint32_t>(AllocSize), static_cast<long long>(AllocSize));
  const uint32_t nHandle = HandleOf(pInfo);
  if (nHandle == 0) {
    DebugPrint("\tinvalid handle\n\n");
    return -1;
  }
  if (nHandle == RESERVED_FILE_HANDLE) {
    DebugPrint("\tRESERVED_FILE_HANDLE - nic nedelam\n\n");
    return 0;
  }
  OptimizedFilePtr pFile = WritableRecord(nHandle);
  if (!pFile) return -1;
  if (AllocSize >= static_cast<int64_t>(pFile->nFileSize.load())) {
    DebugPrint("\n");
    return 0;
  }
  int nCode = OptimizedRW_SetEndOfFile(nHandle, static_cast<uint32_t>(AllocSize), 1);
  if (nCode != 0) return nCode < -1 ? nCode : -1;
  DebugPrint("\n");
  return 0;
}
