// Information and enumeration: directory entries become the platform's
// records. By handle the open-file table answers (with the size as the
// drive presents it); by name the name cache or the server does.
#include <algorithm>
#include <string>

#include "cache/name_cache.h"
#include "cache/optimized_rw.h"
#include "drive/drive_ops.h"
#include "drive/drive_util.h"
#include "platform/filetime.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "transport/encodings.h"

namespace {

FILETIME ToFileTime(const SYSTEMTIME& a_stTime) {
  FILETIME ft;
  (void)SystemTimeToFileTime(&a_stTime, &ft);  // a failing conversion leaves zero
  return ft;
}

// The fields both platform records share: attributes, the three times (the
// last access is the last modification) and the 32-bit size.
template <typename Record>
void FillCommonFields(const HTFItem& a_item, Record* a_pRecord) {
  a_pRecord->dwFileAttributes = a_item.dwAttributes;
  a_pRecord->ftCreationTime = ToFileTime(a_item.stCrDateTime);
  a_pRecord->ftLastAccessTime = ToFileTime(a_item.stLMDateTime);
  a_pRecord->ftLastWriteTime = ToFileTime(a_item.stLMDateTime);
  a_pRecord->nFileSizeHigh = 0;
  a_pRecord->nFileSizeLow = a_item.nSize;
}

// Names the kernel cannot take: longer than 255 bytes, holding "/" or a NUL
// (or a backslash, which the drive's paths cannot carry), or "." and "..".
bool IsPresentableName(const std::string& a_szName) {
  return !a_szName.empty() && a_szName.size() <= 255 && a_szName != "." && a_szName != ".." &&
         a_szName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void ToFindData(const HTFItem& a_item, WIN32_FIND_DATAW* a_pData) {
  *a_pData = WIN32_FIND_DATAW{};
  FillCommonFields(a_item, a_pData);
  std::u16string szWide;
  if (UTF8toUTF16(a_item.szName, &szWide) == 1 && szWide.size() < std::size(a_pData->cFileName)) {
    std::copy(szWide.begin(), szWide.end(), a_pData->cFileName);
    size_t nShort = std::min<size_t>(szWide.size(), 8);
    std::copy_n(szWide.begin(), nShort, a_pData->cAlternateFileName);
  }
}

}  // namespace

int GetFileInformation(const char* FileName, BY_HANDLE_FILE_INFORMATION* pBuffer,
                       DokanFileInfo* pInfo) {
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  const uint32_t nHandle = HandleOf(pInfo);
  const bool bByName = nHandle == 0 || nHandle == RESERVED_FILE_HANDLE;
  const bool bRoot = IsRootPath(szPath);
  HTFItem item;

  if (!bByName) {
    DebugPrint("Optimized GetFileInfo ByHandle: %s (handle=%u)\n", szPath.c_str(), nHandle);
    OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(nHandle);
    if (pFile) {
      item = pFile->strHTFItem;
      item.nSize = pFile->nFileSize;
      DebugPrint("\tVracim z pameti (handle: %u, size: %u)\n", nHandle, item.nSize);
    } else {
      DebugPrint(
          "\tWarning - je to divne, handle %u by mel byt v seznamu - mozna je nektera z RW "
          "optimaliz. vypnuta. Ale volam tedy fci HttpVesmoGetFileInfoByHandle()\n",
          nHandle);
      int nCode = HttpVesmoGetFileInfoByHandle(nHandle, &item);
      if (nCode < 0) {
        DebugPrint("\terror code pri HttpVesmoGetFileInfoByHandle() = %d\n\n", nCode);
        return nCode;
      }
    }
  } else {
    DebugPrint("Optimized GetFileInfo ByName: %s\n", szPath.c_str());
    DebugPrint(nHandle == 0 ? "\tinvalid handle\n" : "\tRESERVE_FILE_HANDLE handle\n");
    if (!bRoot) {
      int nCode = OptimizedRW_GetFileInfoByName(szPath, &item);
      if (nCode != 0) {
        DebugPrint("\terror code = %i\n\n", nCode);
        return nCode;
      }
      // A file open on this drive has the size its open presents, writes not
      // yet sent included.
      uint32_t nOpenSize = 0;
      if (!item.bIsDir && OptimizedRW_FindOpenFileSize(szPath, &nOpenSize)) item.nSize = nOpenSize;
    }
  }

  if (bRoot) {
    *pBuffer = BY_HANDLE_FILE_INFORMATION{};
    pBuffer->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    FillCommonFields(item, pBuffer);
    if ((pInfo->IsDirectory != 0) != (item.bIsDir != 0)) {
      DebugPrint(
          "\tNesouhlasi nastaveni DokanFileInfo->IsDirectory (%i) s strHTFItem.bIsDir (%i) - "
          "menim ho v DokanFileInfo->IsDirectory na spravne!!!\n",
          pInfo->IsDirectory, item.bIsDir);
      pInfo->IsDirectory = item.bIsDir != 0 ? 1 : 0;
    }
  }
  DebugPrint(bByName ? "\tGetFileInformation by Name success, name=%s, handle=%u, file size=%u\n"
                     : "\tGetFileInformation by Handle success, name=%s, handle=%u, file size=%u\n",
             szPath.c_str(), nHandle, pBuffer->nFileSizeLow);
  DebugPrint("\n");
  return 0;
}

int FindFiles(const char* PathName, PFillFindData FillFindData, DokanFileInfo* pInfo) {
  std::string szPath;
  if (GetFilePath(&szPath, PathName) == 0) return -1;
  DebugPrint("Optimized Find in Directory: %s (is directory: %i)\n", szPath.c_str(),
             pInfo->IsDirectory);
  std::shared_ptr<const HTFList> pList;
  std::shared_ptr<ListDirEntry> pEntry;
  int bAddNames = 0;
  int nCode = OptimizedRW_GetListDir(szPath, &pList, &bAddNames, &pEntry);
  if (nCode != 0) {
    DebugPrint("\terror code = %i\n\n", nCode);
    return nCode;
  }
  // pList keeps the listing alive while it is walked, whatever other
  // threads do to the cache.
  int nReported = 0;
  for (const HTFItem& item : *pList) {
    if (IsPresentableName(item.szName)) {
      WIN32_FIND_DATAW data;
      ToFindData(item, &data);
      FillFindData(&data, pInfo);
      ++nReported;
    } else {
      DebugPrint("\tPolozka \"%s\" adresare \"%s\" ma nazev, ktery nelze zobrazit - vynechavam ji\n",
                 item.szName.c_str(), szPath.c_str());
    }
    if (bAddNames) {
      std::string szFull = DrivePathAppend(szPath, item.szName);
      if (!OptimizedRW_AddFileName(szFull, item, 0)) {  // replaces an older entry
        DebugPrint(
            "\tError - chyba pri vkladani cesty \"%s\" do sezn. nejcasteji dotazov. souboru\n\n",
            szFull.c_str());
        return -1;
      }
    }
  }
  if (bAddNames && pEntry) pEntry->bNamesAdded = 1;
  DebugPrint("\tOptimized FindFiles return %i entries in %s\n\n", nReported, szPath.c_str());
  return 0;
}
