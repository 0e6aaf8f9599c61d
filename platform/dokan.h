// The file-system library interface the drive operations are written
// against: the mount options, the per-open record, the table of 23
// operations, DokanMain and DokanResetTimeout. Declared here from what the
// call sites need; platform/fuse_bridge.cc implements DokanMain over
// libfuse 3 and calls the operations in the sequences a Windows I/O
// manager would.
//
// Paths handed to the operations are UTF-8 drive paths in Windows form:
// "\" is the root, components are separated by backslashes.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

inline constexpr uint32_t DOKAN_OPTION_DEBUG = 1;       // libfuse debug output
inline constexpr uint32_t DOKAN_OPTION_STDERR = 2;      // library messages to stderr
inline constexpr uint32_t DOKAN_OPTION_KEEP_ALIVE = 8;  // auto_unmount
inline constexpr uint32_t DOKAN_OPTION_REMOVABLE = 32;  // no Linux meaning

// DokanMain results.
inline constexpr int DOKAN_SUCCESS = 0;
inline constexpr int DOKAN_ERROR = -1;
inline constexpr int DOKAN_DRIVE_LETTER_ERROR = -2;
inline constexpr int DOKAN_DRIVER_INSTALL_ERROR = -3;
inline constexpr int DOKAN_START_ERROR = -4;
inline constexpr int DOKAN_MOUNT_ERROR = -5;

struct DOKAN_OPTIONS {
  WCHAR DriveLetter = 0;      // 'a'..'z'
  uint16_t ThreadCount = 0;   // 0 lets the library choose
  uint32_t Options = 0;       // DOKAN_OPTION_* bits
  uint64_t GlobalContext = 0;
};

// One per open file or directory of the kernel; requests that come with a
// path only get a temporary one from the bridge.
struct DokanFileInfo {
  uint64_t Context = 0;       // the system's own: remote handle in the low half
  uint64_t DokanContext = 0;  // the bridge's own
  DOKAN_OPTIONS* DokanOptions = nullptr;
  uint32_t ProcessId = 0;
  uint8_t IsDirectory = 0;
  uint8_t DeleteOnClose = 0;
  uint8_t PagingIo = 0;
  uint8_t SynchronousIo = 0;
  uint8_t Nocache = 0;
  uint8_t WriteToEndOfFile = 0;
};

using PFillFindData = int (*)(WIN32_FIND_DATAW* a_pFindData, DokanFileInfo* a_pInfo);

struct DOKAN_OPERATIONS {
  int (*CreateFile)(const char* FileName, DWORD DesiredAccess, DWORD ShareMode,
                    DWORD CreationDisposition, DWORD FlagsAndAttributes,
                    DokanFileInfo* pInfo) = nullptr;
  int (*OpenDirectory)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*CreateDirectory)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*Cleanup)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*CloseFile)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*ReadFile)(const char* FileName, void* Buffer, DWORD BufferLength,
                  DWORD* ReadLength, int64_t Offset, DokanFileInfo* pInfo) = nullptr;
  int (*WriteFile)(const char* FileName, const void* Buffer, DWORD NumberOfBytesToWrite,
                   DWORD* NumberOfBytesWritten, int64_t Offset,
                   DokanFileInfo* pInfo) = nullptr;
  int (*FlushFileBuffers)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*GetFileInformation)(const char* FileName, BY_HANDLE_FILE_INFORMATION* pBuffer,
                            DokanFileInfo* pInfo) = nullptr;
  int (*FindFiles)(const char* PathName, PFillFindData FillFindData,
                   DokanFileInfo* pInfo) = nullptr;
  int (*FindFilesWithPattern)(const char* PathName, const char* SearchPattern,
                              PFillFindData FillFindData, DokanFileInfo* pInfo) = nullptr;
  int (*SetFileAttributes)(const char* FileName, DWORD FileAttributes,
                           DokanFileInfo* pInfo) = nullptr;
  int (*SetFileTime)(const char* FileName, const FILETIME* CreationTime,
                     const FILETIME* LastAccessTime, const FILETIME* LastWriteTime,
                     DokanFileInfo* pInfo) = nullptr;
  int (*DeleteFile)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*DeleteDirectory)(const char* FileName, DokanFileInfo* pInfo) = nullptr;
  int (*MoveFile)(const char* ExistingFileName, const char* NewFileName,
                  int ReplaceIfExisting, DokanFileInfo* pInfo) = nullptr;
  int (*SetEndOfFile)(const char* FileName, int64_t ByteOffset,
                      DokanFileInfo* pInfo) = nullptr;
  int (*SetAllocationSize)(const char* FileName, int64_t AllocSize,
                           DokanFileInfo* pInfo) = nullptr;
  int (*LockFile)(const char* FileName, int64_t ByteOffset, int64_t Length,
                  DokanFileInfo* pInfo) = nullptr;
  int (*UnlockFile)(const char* FileName, int64_t ByteOffset, int64_t Length,
                    DokanFileInfo* pInfo) = nullptr;
  int (*GetDiskFreeSpace)(uint64_t* pFreeBytesAvailable, uint64_t* pTotalNumberOfBytes,
                          uint64_t* pTotalNumberOfFreeBytes, DokanFileInfo* pInfo) = nullptr;
  int (*GetVolumeInformation)(WCHAR* VolumeNameBuffer, DWORD VolumeNameSize,
                              DWORD* VolumeSerialNumber, DWORD* MaximumComponentLength,
                              DWORD* FileSystemFlags, WCHAR* FileSystemNameBuffer,
                              DWORD FileSystemNameSize, DokanFileInfo* pInfo) = nullptr;
  int (*Unmount)(DokanFileInfo* pInfo) = nullptr;
};

// Mounts the drive of a_pOptions->DriveLetter at MountPointForDrive()
// (platform/mount_point.h), serves it with the table until it is unmounted
// (fusermount3 -u, umount, SIGINT, SIGTERM) and returns 0, or a negative
// DOKAN_* result: -2 for a letter outside a-z, -3 without /dev/fuse or
// fusermount3, -5 when the mount point cannot be mounted, -1 otherwise.
// With the console hidden it detaches from the terminal once mounted. Main
// thread only (signals must reach the thread that runs it).
[[nodiscard]] int DokanMain(DOKAN_OPTIONS* a_pOptions, DOKAN_OPERATIONS* a_pOperations);

// Asks for a_nMilliseconds more for the operation in progress. FUSE has no
// per-request time-out, so this always succeeds (returns non-zero).
int DokanResetTimeout(DWORD a_nMilliseconds, DokanFileInfo* a_pInfo);
