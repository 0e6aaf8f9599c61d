// The drive operations: the 23 entries of the operation table that the
// file-system bridge calls on its worker threads, mapped onto the transfer
// cache and the remote command set.
//
// Every operation with a path first copies it through GetFilePath (which
// refuses requests of another user), writes its trace through DebugPrint
// and returns 0 or a negated Windows error number (-1 for its own
// refusals). The per-open DokanFileInfo::Context holds the remote handle in
// its low 32 bits: 0 for none, RESERVED_FILE_HANDLE for directories and
// attribute-only opens. Operations keep no lock of their own beyond the
// disk-information record's.
#pragma once

#include <cstdint>

#include "platform/dokan.h"

// Fills the table in the library's slot order (FindFilesWithPattern empty).
void FillDriveOperations(DOKAN_OPERATIONS* a_pOperations);

// Releases the disk-information record (at the end of the run).
void FreeDiskInfo();

// Opening and creating.
int CreateFile(const char* FileName, DWORD DesiredAccess, DWORD ShareMode,
               DWORD CreationDisposition, DWORD FlagsAndAttributes, DokanFileInfo* pInfo);
int OpenDirectory(const char* FileName, DokanFileInfo* pInfo);
int CreateDirectory(const char* FileName, DokanFileInfo* pInfo);

// Closing, moving and truncation.
int Cleanup(const char* FileName, DokanFileInfo* pInfo);
int CloseFile(const char* FileName, DokanFileInfo* pInfo);
int MoveFile(const char* FileName, const char* NewFileName, int ReplaceIfExisting,
             DokanFileInfo* pInfo);
int SetEndOfFile(const char* FileName, int64_t ByteOffset, DokanFileInfo* pInfo);
int SetAllocationSize(const char* FileName, int64_t AllocSize, DokanFileInfo* pInfo);

// Reading and writing.
int OptimizedMirrorReadFile(const char* FileName, void* Buffer, DWORD BufferLength,
                            DWORD* ReadLength, int64_t Offset, DokanFileInfo* pInfo);
int OptimizedMirrorReadFileForRW(const char* FileName, void* Buffer, DWORD BufferLength,
                                 DWORD* ReadLength, int64_t Offset, DokanFileInfo* pInfo);
int OptimizedMirrorWriteFile(const char* FileName, const void* Buffer, DWORD NumberOfBytesToWrite,
                             DWORD* NumberOfBytesWritten, int64_t Offset, DokanFileInfo* pInfo);
int OptimizedMirrorWriteFileForRW(const char* FileName, const void* Buffer,
                                  DWORD NumberOfBytesToWrite, DWORD* NumberOfBytesWritten,
                                  int64_t Offset, DokanFileInfo* pInfo);

// Information and enumeration.
int GetFileInformation(const char* FileName, BY_HANDLE_FILE_INFORMATION* pBuffer,
                       DokanFileInfo* pInfo);
int FindFiles(const char* PathName, PFillFindData FillFindData, DokanFileInfo* pInfo);

// Volume queries and the operations that only answer.
int GetDiskFreeSpace(uint64_t* pFreeBytesAvailable, uint64_t* pTotalNumberOfBytes,
                     uint64_t* pTotalNumberOfFreeBytes, DokanFileInfo* pInfo);
int GetVolumeInformation(WCHAR* VolumeNameBuffer, DWORD VolumeNameSize, DWORD* VolumeSerialNumber,
                         DWORD* MaximumComponentLength, DWORD* FileSystemFlags,
                         WCHAR* FileSystemNameBuffer, DWORD FileSystemNameSize,
                         DokanFileInfo* pInfo);
int FlushFileBuffers(const char* FileName, DokanFileInfo* pInfo);
int SetFileAttributes(const char* FileName, DWORD FileAttributes, DokanFileInfo* pInfo);
int SetFileTime(const char* FileName, const FILETIME* CreationTime, const FILETIME* LastAccessTime,
                const FILETIME* LastWriteTime, DokanFileInfo* pInfo);
int DeleteFile(const char* FileName, DokanFileInfo* pInfo);
int DeleteDirectory(const char* FileName, DokanFileInfo* pInfo);
int LockFile(const char* FileName, int64_t ByteOffset, int64_t Length, DokanFileInfo* pInfo);
int UnlockFile(const char* FileName, int64_t ByteOffset, int64_t Length, DokanFileInfo* pInfo);
int Unmount(DokanFileInfo* pInfo);
