// The remote command set: one function per command of the server script,
// each one exchange whose query names the command and carries the current
// session text. Safe to call from any thread; the only shared value written
// is nMaxHandle, which the open commands raise atomically.
//
// Results: 0 success; -123 when a path cannot be converted or the query
// would not fit (nothing is sent); -13 when an answer cannot be parsed;
// otherwise the exchange's code (minus a network error, an HTTP status or
// the server's error number; -2 and -3 mean that the object does not exist).
// Paths are drive paths in Windows form ("\dir\file.txt").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "protocol/htfitem.h"

// Codes at or below are network errors (the platform's internet error
// numbers, negated), which are worth repeating.
inline constexpr int kNetworkErrorLimit = -12000;

// The listing of a directory.
[[nodiscard]] int HttpVesmoListDir(const std::string& a_szPath, std::vector<HTFItem>* a_pList);

// Opens an existing file for reading; the handle and (optionally) the file's entry.
[[nodiscard]] int HttpVesmoOpenExistFile(const std::string& a_szPath, DWORD a_dwFlagsAndAttributes,
                                         uint32_t* a_pHandle, HTFItem* a_pItem);

// Opens for writing: CREATE_NEW (1) adds submode=new; any other value creates
// or truncates.
[[nodiscard]] int HttpVesmoOpenFileForWrite(const std::string& a_szPath, DWORD a_dwDisposition,
                                            DWORD a_dwFlagsAndAttributes, uint32_t* a_pHandle,
                                            HTFItem* a_pItem);

// Opens for reading and writing (created when missing, content kept).
[[nodiscard]] int HttpVesmoOpenFileForReadWrite(const std::string& a_szPath,
                                                DWORD a_dwFlagsAndAttributes,
                                                uint32_t* a_pHandle, HTFItem* a_pItem);

// Reads up to a_nLength bytes at a_nPos: the bytes as the server sent them.
[[nodiscard]] int HttpVesmoReadFile(uint32_t a_nHandle, uint32_t a_nPos, uint32_t a_nLength,
                                    std::vector<char>* a_pBytes, uint32_t* a_pCount);

// Writes a_nLength bytes at a_nPos; *a_pWritten is the count the server
// reports, which may differ from the length sent.
[[nodiscard]] int HttpVesmoWriteFile(uint32_t a_nHandle, uint32_t a_nPos, uint32_t a_nLength,
                                     const void* a_pData, uint32_t* a_pWritten);

[[nodiscard]] int HttpVesmoCloseFile(uint32_t a_nHandle);

// The entry of a path. For a directory whose answer carries its children,
// *a_pChildren gets them and *a_pHasChildren is set (both optional).
[[nodiscard]] int HttpVesmoGetFileInfoByName(const std::string& a_szPath, HTFItem* a_pItem,
                                             std::vector<HTFItem>* a_pChildren,
                                             bool* a_pHasChildren);

[[nodiscard]] int HttpVesmoGetFileInfoByHandle(uint32_t a_nHandle, HTFItem* a_pItem);
[[nodiscard]] int HttpVesmoMakeDir(const std::string& a_szPath);
[[nodiscard]] int HttpVesmoDelete(const std::string& a_szPath);
// Any non-zero a_bReplace is sent as replace=1.
[[nodiscard]] int HttpVesmoMove(const std::string& a_szPath, const std::string& a_szNewPath,
                                int a_bReplace);
// Sets the length of an open file to a_nLength.
[[nodiscard]] int HttpVesmoSetEndOfFile(uint32_t a_nHandle, uint32_t a_nLength);

// Free bytes for the user, total bytes, total free bytes and the volume name
// (each optional).
[[nodiscard]] int HttpVesmoGetDiskInfo(uint64_t* a_pFreeBytesAvailable,
                                       uint64_t* a_pTotalNumberOfBytes,
                                       uint64_t* a_pTotalNumberOfFreeBytes,
                                       std::string* a_pVolumeName);
