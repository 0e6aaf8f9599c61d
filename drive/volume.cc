// The operation table, the two volume queries with the shared disk
// information, and the operations that only answer.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "cache/cleanup.h"
#include "cache/optimized_rw.h"
#include "drive/drive_ops.h"
#include "drive/drive_util.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "transport/encodings.h"

namespace {

// The disk information behind both volume queries. A fetch runs without
// the lock and stores its result whole, so a reader never sees half of it.
struct DiskInfo {
  std::string VolumeName;
  uint64_t FreeBytesAvailable = 0;
  uint64_t TotalNumberOfBytes = 0;
  uint64_t TotalNumberOfFreeBytes = 0;
  int64_t tValidUntil = 0;  // 0: holds no valid data
};

std::mutex g_diskMutex;               // guards g_pDiskInfo and its fields
std::unique_ptr<DiskInfo> g_pDiskInfo;  // created by the first volume query

constexpr int64_t kDiskInfoLifetime = 60;

// Fetches the disk information and stores it. Returns the command's code.
int FetchDiskInfo(const char* a_szCaller, bool a_bFirst, int64_t a_nNow) {
  DebugPrint("\t%s: Volam fci HttpVesmoGetDiskInfo() (prve volani: %i, akt. cas: %lld)\n",
             a_szCaller, a_bFirst ? 1 : 0, static_cast<long long>(a_nNow));
  {
    std::lock_guard<std::mutex> lock(g_diskMutex);
    g_pDiskInfo->tValidUntil = 0;
  }
  DiskInfo fetched;
  int nCode = HttpVesmoGetDiskInfo(&fetched.FreeBytesAvailable, &fetched.TotalNumberOfBytes,
                                   &fetched.TotalNumberOfFreeBytes, &fetched.VolumeName);
  if (nCode != 0) {
    DebugPrint("\terror code = %i\n\n", nCode);
    return nCode;
  }
  fetched.tValidUntil = a_nNow + kDiskInfoLifetime;
  std::lock_guard<std::mutex> lock(g_diskMutex);
  *g_pDiskInfo = std::move(fetched);
  return 0;
}

// The disk information for a volume query: the record is created by the
// first query and fetched when it is first, or when a_fnStale says so;
// *a_pCopy gets the record as it then stands. Returns 0 or the fetch's code.
int CurrentDiskInfo(const char* a_szCaller, bool (*a_fnStale)(const DiskInfo&, int64_t),
                    DiskInfo* a_pCopy) {
  int64_t nNow = PlatformTime();
  bool bFirst = false;
  bool bFetch = false;
  {
    std::lock_guard<std::mutex> lock(g_diskMutex);
    bFirst = !g_pDiskInfo;
    if (bFirst) g_pDiskInfo = std::make_unique<DiskInfo>();
    bFetch = bFirst || a_fnStale(*g_pDiskInfo, nNow);
  }
  if (bFetch) {
    int nCode = FetchDiskInfo(a_szCaller, bFirst, nNow);
    if (nCode != 0) return nCode;
  }
  std::lock_guard<std::mutex> lock(g_diskMutex);
  *a_pCopy = *g_pDiskInfo;
  return 0;
}

// Copies a UTF-8 text into a wide buffer of a_nSize characters; a text
// that does not fit leaves the buffer empty.
void CopyWide(const std::string& a_szText, WCHAR* a_pBuffer, DWORD a_nSize) {
  if (a_pBuffer == nullptr || a_nSize == 0) return;
  std::u16string szWide;
  a_pBuffer[0] = 0;
  if (UTF8toUTF16(a_szText, &szWide) == 0 || szWide.size() >= a_nSize) return;
  std::copy(szWide.begin(), szWide.end(), a_pBuffer);
  a_pBuffer[szWide.size()] = 0;
}

bool InvalidHandle(const DokanFileInfo* a_pInfo) { return HandleOf(a_pInfo) == 0; }

}  // namespace

void FreeDiskInfo() {
  std::lock_guard<std::mutex> lock(g_diskMutex);
  g_pDiskInfo.reset();
}

int GetDiskFreeSpace(uint64_t* pFreeBytesAvailable, uint64_t* pTotalNumberOfBytes,
                     uint64_t* pTotalNumberOfFreeBytes, DokanFileInfo* pInfo) {
  (void)pInfo;
  DebugPrint("GetDiskFreeSpace:\n");
  // Free space is fetched again once the record is older than a minute.
  DiskInfo info;
  int nCode = CurrentDiskInfo(
      "GetDiskFreeSpace",
      [](const DiskInfo& a_info, int64_t a_nNow) { return a_nNow > a_info.tValidUntil; }, &info);
  if (nCode != 0) return nCode;
  *pFreeBytesAvailable = info.FreeBytesAvailable;
  *pTotalNumberOfBytes = info.TotalNumberOfBytes;
  *pTotalNumberOfFreeBytes = info.TotalNumberOfFreeBytes;
  DebugPrint(
      "\tGetDiskFreeSpace vraci: FreeBytesAvailable=%llu, TotalNumberOfBytes=%llu, "
      "TotalNumberOfFreeBytes=%llu\n\n",
      static_cast<unsigned long long>(*pFreeBytesAvailable),
      static_cast<unsigned long long>(*pTotalNumberOfBytes),
      static_cast<unsigned long long>(*pTotalNumberOfFreeBytes));
  return 0;
}

int GetVolumeInformation(WCHAR* VolumeNameBuffer, DWORD VolumeNameSize, DWORD* VolumeSerialNumber,
                         DWORD* MaximumComponentLength, DWORD* FileSystemFlags,
                         WCHAR* FileSystemNameBuffer, DWORD FileSystemNameSize,
                         DokanFileInfo* pInfo) {
  (void)pInfo;
  DebugPrint("GetVolumeInformation:\n");
  // The volume name, once fetched, serves until a fetch fails.
  DiskInfo info;
  int nCode = CurrentDiskInfo(
      "GetVolumeInformation",
      [](const DiskInfo& a_info, int64_t) { return a_info.tValidUntil == 0; }, &info);
  if (nCode != 0) return nCode;
  const std::string& szVolumeName = info.VolumeName;
  CopyWide(szVolumeName, VolumeNameBuffer, VolumeNameSize);
  if (VolumeSerialNumber != nullptr) *VolumeSerialNumber = 0x19831116;
  if (MaximumComponentLength != nullptr) *MaximumComponentLength = 255;
  if (FileSystemFlags != nullptr) {
    *FileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES |
                       FILE_UNICODE_ON_DISK | FILE_SUPPORTS_REMOTE_STORAGE;
  }
  CopyWide("dokan", FileSystemNameBuffer, FileSystemNameSize);
  DebugPrint(
      "\tGetVolumeInformation vraci: VolumeNameBuffer=%s (pocet znaku nazvu max: %u), "
      "FileSystemNameBuffer=%s (pocet znaku nazvu max: %u)\n\n",
      VolumeNameBuffer != nullptr && VolumeNameBuffer[0] != 0 ? szVolumeName.c_str() : "",
      VolumeNameSize, FileSystemNameBuffer != nullptr ? "dokan" : "", FileSystemNameSize);
  return 0;
}

// Writes back what is pending on the open, so that close(2) and fsync(2)
// report a failed upload instead of leaving the data only local.
int FlushFileBuffers(const char* FileName, DokanFileInfo* pInfo) {
  std::string szPath;
  (void)GetFilePath(&szPath, FileName);
  const uint32_t nHandle = HandleOf(pInfo);
  DebugPrint("FlushFileBuffers : %s\n", szPath.c_str());
  if (nHandle == 0) {
    DebugPrint("\tinvalid handle, ale to nicemu nevadi\n\n");
    return 0;
  }
  if (nHandle == RESERVED_FILE_HANDLE) {
    DebugPrint("\n");
    return 0;
  }
  int nCode = OptimizedRW_CommitFile(nHandle, pInfo);
  if (nCode != 0) {
    DebugPrint("\terror code = %i\n\n", nCode);
    return nCode;
  }
  DebugPrint("\n");
  return 0;
}

int SetFileAttributes(const char* FileName, DWORD FileAttributes, DokanFileInfo* pInfo) {
  (void)FileAttributes;
  (void)pInfo;
  std::string szPath;
  (void)GetFilePath(&szPath, FileName);
  DebugPrint("SetFileAttributes %s\n", szPath.c_str());
  DebugPrint("\tNic se nevola, ale bude to treba jeste implementovat\n\n");
  return 0;
}

int SetFileTime(const char* FileName, const FILETIME* CreationTime, const FILETIME* LastAccessTime,
                const FILETIME* LastWriteTime, DokanFileInfo* pInfo) {
  (void)CreationTime;
  (void)LastAccessTime;
  (void)LastWriteTime;
  std::string szPath;
  (void)GetFilePath(&szPath, FileName);
  DebugPrint("SetFileTime %s\n", szPath.c_str());
  if (InvalidHandle(pInfo)) {
    DebugPrint("\tinvalid handle, ale to nevadi\n\n");
    return -1;
  }
  DebugPrint("\tNic se nevola, ale bude to treba jeste implementovat\n\n");
  return 0;
}

int DeleteFile(const char* FileName, DokanFileInfo* pInfo) {
  std::string szPath;
  (void)GetFilePath(&szPath, FileName);
  DebugPrint(
      "DeleteFile %s (DeleteOnClose: %i) (ale nic se nedela, smaze se to az pri cleanup)\n",
      szPath.c_str(), pInfo->DeleteOnClose != 0 ? 1 : 0);
  return 0;
}

int DeleteDirectory(const char* FileName, DokanFileInfo* pInfo) {
  (void)pInfo;
  std::string szPath;
  (void)GetFilePath(&szPath, FileName);
  DebugPrint("DeleteDirectory %s (ale nic se nedela, smaze se to az pri cleanup)\n",
             szPath.c_str());
  return 0;
}

namespace {

int LockOrUnlock(const char* a_szName, const char* FileName, DokanFileInfo* pInfo) {
  std::string szPath;
  (void)GetFilePath(&szPath, FileName);
  DebugPrint("%s %s\n", a_szName, szPath.c_str());
  if (InvalidHandle(pInfo)) {
    DebugPrint("\tinvalid handle\n\n");
    return -1;
  }
  DebugPrint("\tNic nedelam, rovnou vracim success\n");
  return 0;
}

}  // namespace

int LockFile(const char* FileName, int64_t ByteOffset, int64_t Length, DokanFileInfo* pInfo) {
  (void)ByteOffset;
  (void)Length;
  return LockOrUnlock("LockFile", FileName, pInfo);
}

int UnlockFile(const char* FileName, int64_t ByteOffset, int64_t Length, DokanFileInfo* pInfo) {
  (void)ByteOffset;
  (void)Length;
  return LockOrUnlock("UnlockFile", FileName, pInfo);
}

int Unmount(DokanFileInfo* pInfo) {
  (void)pInfo;
  DebugPrint("Unmount, nic nedelam\n\n");
  return 0;
}

void FillDriveOperations(DOKAN_OPERATIONS* a_pOperations) {
  *a_pOperations = DOKAN_OPERATIONS{};
  a_pOperations->CreateFile = CreateFile;
  a_pOperations->OpenDirectory = OpenDirectory;
  a_pOperations->CreateDirectory = CreateDirectory;
  a_pOperations->Cleanup = Cleanup;
  a_pOperations->CloseFile = CloseFile;
  a_pOperations->ReadFile = OptimizedMirrorReadFile;
  a_pOperations->WriteFile = OptimizedMirrorWriteFile;
  a_pOperations->FlushFileBuffers = FlushFileBuffers;
  a_pOperations->GetFileInformation = GetFileInformation;
  a_pOperations->FindFiles = FindFiles;
  a_pOperations->FindFilesWithPattern = nullptr;  // plain enumeration
  a_pOperations->SetFileAttributes = SetFileAttributes;
  a_pOperations->SetFileTime = SetFileTime;
  a_pOperations->DeleteFile = DeleteFile;
  a_pOperations->DeleteDirectory = DeleteDirectory;
  a_pOperations->MoveFile = MoveFile;
  a_pOperations->SetEndOfFile = SetEndOfFile;
  a_pOperations->SetAllocationSize = SetAllocationSize;
  a_pOperations->LockFile = LockFile;
  a_pOperations->UnlockFile = UnlockFile;
  a_pOperations->GetDiskFreeSpace = GetDiskFreeSpace;
  a_pOperations->GetVolumeInformation = GetVolumeInformation;
  a_pOperations->Unmount = Unmount;
}
