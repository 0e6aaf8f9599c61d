/*
 * An in-memory drive whose plain callback functions fill a DOKAN_OPERATIONS table, all sharing one
 * process-wide Drive behind a single mutex. Each callback first logs a text line into the session
 * of its DokanFileInfo through Record. If a failure is injected for that operation and path, the
 * callback returns it and does not act. Objects are kept in a sorted map keyed by backslash paths
 * with "\" as the root, and only ResetTestDrive creates that root, so until it runs every create
 * below the root fails with ERROR_PATH_NOT_FOUND. Test helpers seed nodes and read back sessions,
 * and MountedDrive runs DokanMain on its own thread.
 */
#include "tests/platform/test_drive.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/filetime_unix.h"
#include "platform/mount_point.h"

namespace {

// Context given to directories and to opens without read or write data access. SetEndOfFile
// refuses it, while Cleanup, ReadFile and WriteFile refuse only 0.
constexpr uint64_t kReservedHandle = 199999999;

// One file or folder. The size of szData is the file size, and the three times are whole 64-bit
// FILETIME counts that are split only when handed out.
struct Node {
  bool bDir = false;
  std::string szData;
  DWORD nAttributes = FILE_ATTRIBUTE_NORMAL;
  uint64_t ftCreation = 0;
  uint64_t ftAccess = 0;
  uint64_t ftWrite = 0;
};

// Session indices in active stay valid because sessions only grows, until ResetTestDrive or
// ClearTestSessions empties both maps together. nRunning and nMaxRunning count only
// GetFileInformation calls that are in their delay.
struct Drive {
  std::mutex mutex;  // guards everything below
  std::map<std::string, Node> nodes;
  std::map<std::string, int> failures;  // "<operation> <path>" -> result
  std::vector<DriveSession> sessions;
  std::map<const DokanFileInfo*, size_t> active;  // open DokanFileInfo -> session
  uint64_t nNextHandle = 1000;
  int nUnmounts = 0;
  int nInfoDelayMs = 0;
  int nRunning = 0;
  int nMaxRunning = 0;
};

// A function-local static gives the plain functions of the table one shared drive, built on first
// use.
Drive& TheDrive() {
  static Drive drive;
  return drive;
}

// Digits are produced least significant first and inserted at the front, with no leading zeros.
// For example 128 gives "0" and then "8", so the result is "0x80", and 0 gives "0x0".
std::string Hex(uint64_t a_nValue) {
  const char* szDigits = "0123456789abcdef";
  std::string szText;
  do {
    szText.insert(szText.begin(), szDigits[a_nValue % 16]);
    a_nValue /= 16;
  } while (a_nValue != 0);
  return "0x" + szText;
}

enum class Kind { kOpen, kCall, kClose };

// Records a call and gives the injected result for it (1 when none).
int Record(Drive& a_drive, const DokanFileInfo* a_pInfo, Kind a_nKind, const std::string& a_szOp,
           const std::string& a_szPath, const std::string& a_szText) {
  // An open always starts a fresh session, even when this DokanFileInfo already had one. Any other
  // call on an unknown DokanFileInfo, such as GetDiskFreeSpace, also starts one. The injected
  // result is looked up only after logging, so failed calls still appear. Callers treat any result
  // of 0 or below as the answer, so injecting 0 makes an operation report success without acting.
  auto it = a_drive.active.find(a_pInfo);
  if (a_nKind == Kind::kOpen || it == a_drive.active.end()) {
    a_drive.sessions.push_back(DriveSession{});
    a_drive.active[a_pInfo] = a_drive.sessions.size() - 1;
    it = a_drive.active.find(a_pInfo);
  }
  DriveSession& session = a_drive.sessions[it->second];
  session.calls.push_back(a_szText);
  if (a_nKind == Kind::kClose) {
    session.bClosed = true;
    a_drive.active.erase(it);
  }
  auto failure = a_drive.failures.find(a_szOp + " " + a_szPath);
  return failure == a_drive.failures.end() ? 1 : failure->second;
}

// "\a\b" gives "\a", and "\a" gives "\" because its only backslash is at position 0.
std::string ParentOf(const std::string& a_szPath) {
  size_t nSlash = a_szPath.rfind('\\');
  return nSlash == 0 ? "\\" : a_szPath.substr(0, nSlash);
}

std::string NameOf(const std::string& a_szPath) {
  return a_szPath.substr(a_szPath.rfind('\\') + 1);
}

// Only the first key sorting after a_szPath is checked. It counts as a child when it begins with
// the path plus a backslash, and for the root any key after "\" does.
bool HasChildren(Drive& a_drive, const std::string& a_szPath) {
  std::string szPrefix = a_szPath == "\\" ? "\\" : a_szPath + "\\";
  auto it = a_drive.nodes.upper_bound(a_szPath);
  return it != a_drive.nodes.end() && it->first.compare(0, szPrefix.size(), szPrefix) == 0;
}

// The lead byte sets the sequence length and its payload bits, and each following byte adds 6
// bits. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Code points from 0x10000 become a
// surrogate pair: U+1F600 gives 0xD83D and 0xDE00. A sequence cut off at the end uses only the
// bytes that are present.
std::u16string Utf16Of(const std::string& a_szText) {
  std::u16string szResult;
  for (size_t i = 0; i < a_szText.size();) {
    unsigned char c = static_cast<unsigned char>(a_szText[i]);
    uint32_t nCode = c;
    size_t nLength = 1;
    if (c >= 0xF0) {
      nCode = c & 0x07;
      nLength = 4;
    } else if (c >= 0xE0) {
      nCode = c & 0x0F;
      nLength = 3;
    } else if (c >= 0xC0) {
      nCode = c & 0x1F;
      nLength = 2;
    }
    for (size_t k = 1; k < nLength && i + k < a_szText.size(); ++k) {
      nCode = (nCode << 6) | (static_cast<unsigned char>(a_szText[i + k]) & 0x3F);
    }
    i += nLength;
    if (nCode >= 0x10000) {
      szResult += static_cast<char16_t>(0xD800 + ((nCode - 0x10000) >> 10));
      szResult += static_cast<char16_t>(0xDC00 + ((nCode - 0x10000) & 0x3FF));
    } else {
      szResult += static_cast<char16_t>(nCode);
    }
  }
  return szResult;
}

FILETIME SplitFileTime(uint64_t a_nValue) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(a_nValue & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(a_nValue >> 32);
  return ft;
}

uint64_t JoinFileTime(const FILETIME& a_ft) {
  return (static_cast<uint64_t>(a_ft.dwHighDateTime) << 32) | a_ft.dwLowDateTime;
}

// A null time, which means "leave unchanged", is logged as "null" so it stays distinct from a time
// of 0.
std::string FileTimeText(const FILETIME* a_pTime) {
  return a_pTime == nullptr ? "null" : std::to_string(JoinFileTime(*a_pTime));
}

// ---- The operations -------------------------------------------------------

// Ends the session of an open that failed: no Cleanup or CloseFile follows.
int EndFailedOpen(Drive& a_drive, const DokanFileInfo* a_pInfo, int a_nResult) {
  // Only a negative result closes the session that Record opened. Success, or an injected 0,
  // leaves it active for the Cleanup and CloseFile that follow.
  auto it = a_drive.active.find(a_pInfo);
  if (a_nResult < 0 && it != a_drive.active.end()) {
    a_drive.sessions[it->second].bClosed = true;
    a_drive.active.erase(it);
  }
  return a_nResult;
}

int CreateFileBody(Drive& drive, const char* a_szPath, DWORD a_nAccess, DWORD a_nShare,
                   DWORD a_nDisposition, DWORD a_nFlags, DokanFileInfo* a_pInfo) {
  std::string szPath = a_szPath;
  int nInjected =
      Record(drive, a_pInfo, Kind::kOpen, "CreateFile", szPath,
             "CreateFile " + szPath + " access=" + Hex(a_nAccess) + " share=" + Hex(a_nShare) +
                 " disp=" + std::to_string(a_nDisposition) + " flags=" + Hex(a_nFlags) +
                 " dir=" + std::to_string(a_pInfo->IsDirectory));
  // An injected result returns before the node map is touched.
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  // An existing directory opens under any disposition and is marked as a directory, so later calls
  // see IsDirectory set.
  if (it != drive.nodes.end() && it->second.bDir) {
    a_pInfo->IsDirectory = 1;
    a_pInfo->Context = kReservedHandle;
    return 0;
  }
  // A missing file needs an existing parent folder. OPEN_EXISTING and TRUNCATE_EXISTING then fail,
  // and every other disposition creates an empty file.
  if (it == drive.nodes.end()) {
    auto parent = drive.nodes.find(ParentOf(szPath));
    if (parent == drive.nodes.end() || !parent->second.bDir) return -ERROR_PATH_NOT_FOUND;
    if (a_nDisposition == OPEN_EXISTING || a_nDisposition == TRUNCATE_EXISTING) {
      return -ERROR_FILE_NOT_FOUND;
    }
    drive.nodes[szPath] = Node{};
  } else if (a_nDisposition == CREATE_NEW) {
    return -ERROR_FILE_EXISTS;
  } else if (a_nDisposition == CREATE_ALWAYS) {
    // CREATE_ALWAYS empties an existing file, while other dispositions keep its content.
    it->second.szData.clear();
  }
  bool bDataAccess = (a_nAccess & (FILE_READ_DATA | FILE_WRITE_DATA)) != 0;
  // Only opens that read or write data get a new unique handle, counting up from 1000. Other
  // opens, such as an attributes-only open, get kReservedHandle.
  a_pInfo->Context = bDataAccess ? drive.nNextHandle++ : kReservedHandle;
  return 0;
}

int OpCreateFile(const char* a_szPath, DWORD a_nAccess, DWORD a_nShare, DWORD a_nDisposition,
                 DWORD a_nFlags, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  // The lock is held across the body and EndFailedOpen, so no other call sees the session
  // half-ended.
  std::lock_guard<std::mutex> lock(drive.mutex);
  return EndFailedOpen(
      drive, a_pInfo,
      CreateFileBody(drive, a_szPath, a_nAccess, a_nShare, a_nDisposition, a_nFlags, a_pInfo));
}

int OpenDirectoryBody(Drive& drive, const char* a_szPath, DokanFileInfo* a_pInfo) {
  std::string szPath = a_szPath;
  int nInjected =
      Record(drive, a_pInfo, Kind::kOpen, "OpenDirectory", szPath,
             "OpenDirectory " + szPath + " dir=" + std::to_string(a_pInfo->IsDirectory));
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  if (it == drive.nodes.end()) return -ERROR_FILE_NOT_FOUND;
  // A path that names a file answers ERROR_DIRECTORY, not "not found".
  if (!it->second.bDir) return -ERROR_DIRECTORY;
  a_pInfo->Context = kReservedHandle;
  return 0;
}

int OpOpenDirectory(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  return EndFailedOpen(drive, a_pInfo, OpenDirectoryBody(drive, a_szPath, a_pInfo));
}

int CreateDirectoryBody(Drive& drive, const char* a_szPath, DokanFileInfo* a_pInfo) {
  std::string szPath = a_szPath;
  int nInjected =
      Record(drive, a_pInfo, Kind::kOpen, "CreateDirectory", szPath,
             "CreateDirectory " + szPath + " dir=" + std::to_string(a_pInfo->IsDirectory));
  if (nInjected <= 0) return nInjected;
  // Any existing object at the path fails, and this is checked before the parent, so an existing
  // path reports ALREADY_EXISTS even when its parent is missing.
  if (drive.nodes.count(szPath) != 0) return -ERROR_ALREADY_EXISTS;
  auto parent = drive.nodes.find(ParentOf(szPath));
  if (parent == drive.nodes.end() || !parent->second.bDir) return -ERROR_PATH_NOT_FOUND;
  Node node;
  node.bDir = true;
  node.nAttributes = FILE_ATTRIBUTE_DIRECTORY;
  drive.nodes[szPath] = node;
  return 0;
}

int OpCreateDirectory(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  return EndFailedOpen(drive, a_pInfo, CreateDirectoryBody(drive, a_szPath, a_pInfo));
}

int OpCleanup(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "Cleanup", szPath,
                         "Cleanup " + szPath + " delete=" + std::to_string(a_pInfo->DeleteOnClose));
  if (nInjected <= 0) return nInjected;
  // A file without a handle answers -1, as the real drive layer does. Clearing Context next makes
  // a second Cleanup of the same file answer -1 as well.
  if (a_pInfo->Context == 0 && a_pInfo->IsDirectory == 0) return -1;
  a_pInfo->Context = 0;
  if (a_pInfo->DeleteOnClose == 0) return 0;
  // Deletion happens here, for DeleteOnClose opens only. A folder that still has children is kept
  // and reported as not empty.
  if (HasChildren(drive, szPath)) return -ERROR_DIR_NOT_EMPTY;
  if (drive.nodes.erase(szPath) == 0) return -ERROR_FILE_NOT_FOUND;
  return 0;
}

int OpCloseFile(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  // Record ends the session before the injected result is checked, so even a failing CloseFile
  // marks it closed.
  int nInjected = Record(drive, a_pInfo, Kind::kClose, "CloseFile", szPath, "CloseFile " + szPath);
  if (nInjected <= 0) return nInjected;
  a_pInfo->Context = 0;
  return 0;
}

int OpReadFile(const char* a_szPath, void* a_pBuffer, DWORD a_nLength, DWORD* a_pRead,
               int64_t a_nOffset, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "ReadFile", szPath,
                         "ReadFile " + szPath + " off=" + std::to_string(a_nOffset));
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  // Data is found by path, and the handle only has to be nonzero.
  if (it == drive.nodes.end() || a_pInfo->Context == 0) return -ERROR_INVALID_HANDLE;
  const std::string& szData = it->second.szData;
  // An offset past the end clamps to the size, so the read returns 0 bytes. For example, with
  // "hello" at offset 3 and length 10, the read starts at 3 and returns 2 bytes.
  size_t nStart = std::min<size_t>(static_cast<size_t>(a_nOffset), szData.size());
  size_t nCount = std::min<size_t>(a_nLength, szData.size() - nStart);
  std::memcpy(a_pBuffer, szData.data() + nStart, nCount);
  *a_pRead = static_cast<DWORD>(nCount);
  return 0;
}

int OpWriteFile(const char* a_szPath, const void* a_pBuffer, DWORD a_nLength, DWORD* a_pWritten,
                int64_t a_nOffset, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "WriteFile", szPath,
                         "WriteFile " + szPath + " off=" + std::to_string(a_nOffset) +
                             " len=" + std::to_string(a_nLength));
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  if (it == drive.nodes.end() || a_pInfo->Context == 0) return -ERROR_INVALID_HANDLE;
  std::string& szData = it->second.szData;
  size_t nEnd = static_cast<size_t>(a_nOffset) + a_nLength;
  // A write past the end grows the data with zero bytes. For example, a 2-byte file written with 3
  // bytes at offset 5 becomes 8 bytes long, with bytes 2 to 4 zero.
  if (szData.size() < nEnd) szData.resize(nEnd);
  std::memcpy(szData.data() + a_nOffset, a_pBuffer, a_nLength);
  *a_pWritten = a_nLength;
  return 0;
}

int OpFlushFileBuffers(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected =
      Record(drive, a_pInfo, Kind::kCall, "FlushFileBuffers", szPath, "FlushFileBuffers " + szPath);
  // Flushing only records the call and answers success or the injected result.
  return nInjected <= 0 ? nInjected : 0;
}

int OpGetFileInformation(const char* a_szPath, BY_HANDLE_FILE_INFORMATION* a_pData,
                         DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  int nDelayMs = 0;
  {
    std::lock_guard<std::mutex> lock(drive.mutex);
    nDelayMs = drive.nInfoDelayMs;
    // The running count rises before the unlocked sleep, so overlapping calls raise nMaxRunning
    // above 1. The call is logged only after the delay, so log order follows completion.
    drive.nMaxRunning = std::max(drive.nMaxRunning, ++drive.nRunning);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
  std::lock_guard<std::mutex> lock(drive.mutex);
  --drive.nRunning;
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "GetFileInformation", szPath,
                         "GetFileInformation " + szPath);
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  if (it == drive.nodes.end()) return -ERROR_FILE_NOT_FOUND;
  const Node& node = it->second;
  // Folders always report FILE_ATTRIBUTE_DIRECTORY, whatever attributes were stored.
  a_pData->dwFileAttributes = node.bDir ? FILE_ATTRIBUTE_DIRECTORY : node.nAttributes;
  a_pData->ftCreationTime = SplitFileTime(node.ftCreation);
  a_pData->ftLastAccessTime = SplitFileTime(node.ftAccess);
  a_pData->ftLastWriteTime = SplitFileTime(node.ftWrite);
  a_pData->nFileSizeHigh = static_cast<DWORD>(node.szData.size() >> 32);
  a_pData->nFileSizeLow = static_cast<DWORD>(node.szData.size() & 0xFFFFFFFFu);
  return 0;
}

int OpFindFiles(const char* a_szPath, PFillFindData a_fnFill, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::vector<WIN32_FIND_DATAW> entries;
  {
    std::lock_guard<std::mutex> lock(drive.mutex);
    std::string szPath = a_szPath;
    int nInjected = Record(drive, a_pInfo, Kind::kCall, "FindFiles", szPath, "FindFiles " + szPath);
    if (nInjected <= 0) return nInjected;
    for (const auto& [szChild, node] : drive.nodes) {
      // The root is skipped because its own parent computes to "\", which would list it inside
      // itself.
      if (szChild == "\\" || ParentOf(szChild) != szPath) continue;
      WIN32_FIND_DATAW data;
      data.dwFileAttributes = node.bDir ? FILE_ATTRIBUTE_DIRECTORY : node.nAttributes;
      data.ftCreationTime = SplitFileTime(node.ftCreation);
      data.ftLastAccessTime = SplitFileTime(node.ftAccess);
      data.ftLastWriteTime = SplitFileTime(node.ftWrite);
      data.nFileSizeLow = static_cast<DWORD>(node.szData.size());
      std::u16string szName = Utf16Of(NameOf(szChild));
      // Names longer than kMaxPathW - 1 UTF-16 units are cut to that length.
      std::copy_n(szName.begin(), std::min<size_t>(szName.size(), kMaxPathW - 1), data.cFileName);
      entries.push_back(data);
    }
  }
  // The fill callback runs after the mutex is released, so a callback is never called with the
  // drive locked.
  for (WIN32_FIND_DATAW& data : entries) a_fnFill(&data, a_pInfo);
  return 0;
}

int OpSetFileAttributes(const char* a_szPath, DWORD a_nAttributes, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "SetFileAttributes", szPath,
                         "SetFileAttributes " + szPath + " attrs=" + Hex(a_nAttributes));
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  if (it == drive.nodes.end()) return -ERROR_FILE_NOT_FOUND;
  // Attributes are stored only for files, but the call is logged and succeeds for folders too.
  if (!it->second.bDir) it->second.nAttributes = a_nAttributes;
  return 0;
}

int OpSetFileTime(const char* a_szPath, const FILETIME* a_pCreation, const FILETIME* a_pAccess,
                  const FILETIME* a_pWrite, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "SetFileTime", szPath,
                         "SetFileTime " + szPath + " c=" + FileTimeText(a_pCreation) +
                             " a=" + FileTimeText(a_pAccess) + " w=" + FileTimeText(a_pWrite));
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  if (it == drive.nodes.end()) return -ERROR_FILE_NOT_FOUND;
  // A null time pointer leaves that time unchanged.
  if (a_pCreation != nullptr) it->second.ftCreation = JoinFileTime(*a_pCreation);
  if (a_pAccess != nullptr) it->second.ftAccess = JoinFileTime(*a_pAccess);
  if (a_pWrite != nullptr) it->second.ftWrite = JoinFileTime(*a_pWrite);
  return 0;
}

int OpDeleteFile(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "DeleteFile", szPath, "DeleteFile " + szPath);
  // Nothing is removed here. Removal happens at Cleanup when DeleteOnClose is set.
  return nInjected <= 0 ? nInjected : 0;
}

int OpDeleteDirectory(const char* a_szPath, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected =
      Record(drive, a_pInfo, Kind::kCall, "DeleteDirectory", szPath, "DeleteDirectory " + szPath);
  return nInjected <= 0 ? nInjected : 0;
}

int OpMoveFile(const char* a_szFrom, const char* a_szTo, int a_nReplace, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szFrom = a_szFrom;
  std::string szTo = a_szTo;
  int nInjected =
      Record(drive, a_pInfo, Kind::kCall, "MoveFile", szFrom,
             "MoveFile " + szFrom + " " + szTo + " replace=" + std::to_string(a_nReplace));
  // Like the real drive layer: the move ends the open's server side.
  a_pInfo->Context = 0;
  // Context is cleared before the injected result is checked, so even a failed move leaves the
  // open without a handle.
  if (nInjected <= 0) return nInjected;
  if (drive.nodes.count(szFrom) == 0) return -ERROR_FILE_NOT_FOUND;
  if (drive.nodes.count(szTo) != 0 && a_nReplace == 0) return -ERROR_ALREADY_EXISTS;
  std::map<std::string, Node> moved;
  for (auto it = drive.nodes.begin(); it != drive.nodes.end();) {
    // The object and everything below it move. "\a" to "\b" turns "\a\x" into "\b\x", while "\ab"
    // is left alone because the next character must be a backslash. Moved nodes are collected
    // first so the loop never meets the keys it inserts.
    if (it->first == szFrom || it->first.compare(0, szFrom.size() + 1, szFrom + "\\") == 0) {
      moved[szTo + it->first.substr(szFrom.size())] = it->second;
      it = drive.nodes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [szPath, node] : moved) drive.nodes[szPath] = node;
  return 0;
}

int OpSetEndOfFile(const char* a_szPath, int64_t a_nLength, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  std::string szPath = a_szPath;
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "SetEndOfFile", szPath,
                         "SetEndOfFile " + szPath + " " + std::to_string(a_nLength));
  if (nInjected <= 0) return nInjected;
  auto it = drive.nodes.find(szPath);
  // Resizing needs a data handle: both 0 and kReservedHandle answer -1.
  if (it == drive.nodes.end() || a_pInfo->Context == 0 || a_pInfo->Context == kReservedHandle) {
    return -1;
  }
  // Shrinking cuts the data, and growing pads it with zero bytes.
  it->second.szData.resize(static_cast<size_t>(a_nLength));
  return 0;
}

int OpGetDiskFreeSpace(uint64_t* a_pFree, uint64_t* a_pTotal, uint64_t* a_pTotalFree,
                       DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  // The path in the failure key is empty, so FailTestOperation("GetDiskFreeSpace", "") targets
  // this call.
  int nInjected = Record(drive, a_pInfo, Kind::kCall, "GetDiskFreeSpace", "", "GetDiskFreeSpace");
  if (nInjected <= 0) return nInjected;
  *a_pFree = 4ULL * 1024 * 1024 * 1024 + 5000;
  *a_pTotal = 10ULL * 1024 * 1024 * 1024 + 100;
  *a_pTotalFree = 5ULL * 1024 * 1024 * 1024 + 4095;
  return 0;
}

int OpGetVolumeInformation(WCHAR* a_szVolumeName, DWORD a_nVolumeNameSize, DWORD* a_pSerial,
                           DWORD* a_pMaxComponent, DWORD* a_pFlags, WCHAR* a_szFileSystemName,
                           DWORD a_nFileSystemNameSize, DokanFileInfo* a_pInfo) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  int nInjected =
      Record(drive, a_pInfo, Kind::kCall, "GetVolumeInformation", "", "GetVolumeInformation");
  if (nInjected <= 0) return nInjected;
  std::u16string szVolume = u"Test volume";
  std::u16string szFileSystem = u"dokan";
  // A name is copied only when the buffer holds the text plus its terminator. "Test volume" has 11
  // units, so it needs a size of at least 12, and a smaller buffer is left untouched.
  if (a_szVolumeName != nullptr && a_nVolumeNameSize > szVolume.size()) {
    std::copy(szVolume.begin(), szVolume.end(), a_szVolumeName);
    a_szVolumeName[szVolume.size()] = 0;
  }
  if (a_szFileSystemName != nullptr && a_nFileSystemNameSize > szFileSystem.size()) {
    std::copy(szFileSystem.begin(), szFileSystem.end(), a_szFileSystemName);
    a_szFileSystemName[szFileSystem.size()] = 0;
  }
  if (a_pSerial != nullptr) *a_pSerial = 0x19831116;
  if (a_pMaxComponent != nullptr) *a_pMaxComponent = 200;
  if (a_pFlags != nullptr) *a_pFlags = 0x107;
  return 0;
}

int OpUnmount(DokanFileInfo*) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  // Unmount calls are only counted, for TestUnmountCalls.
  ++drive.nUnmounts;
  return 0;
}

// Also used for UnlockFile; neither has any effect.
int OpLockFile(const char*, int64_t, int64_t, DokanFileInfo*) { return 0; }

int OpSetAllocationSize(const char*, int64_t, DokanFileInfo*) { return 0; }

// The condition is polled every 10 ms and checked once more when the time is up, so a condition
// that turns true at the last moment still counts.
bool WaitFor(const std::function<bool()>& a_fnDone, int a_nMs) {
  for (int nWaited = 0; nWaited < a_nMs; nWaited += 10) {
    if (a_fnDone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return a_fnDone();
}

}  // namespace

void ResetTestDrive() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  drive.nodes.clear();
  Node root;
  root.bDir = true;
  root.nAttributes = FILE_ATTRIBUTE_DIRECTORY;
  // The root folder is recreated here, so the drive is never left without "\". nNextHandle is not
  // reset, so handles keep rising across resets.
  drive.nodes["\\"] = root;
  drive.failures.clear();
  drive.sessions.clear();
  drive.active.clear();
  drive.nUnmounts = 0;
  drive.nInfoDelayMs = 0;
  drive.nRunning = 0;
  drive.nMaxRunning = 0;
}

// This overwrites any existing node and needs no parent, but FindFiles lists the file only under
// its exact parent path.
void AddTestFile(const std::string& a_szPath, const std::string& a_szContent, DWORD a_nAttributes) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  Node node;
  node.szData = a_szContent;
  node.nAttributes = a_nAttributes;
  drive.nodes[a_szPath] = node;
}

void AddTestDir(const std::string& a_szPath) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  Node node;
  node.bDir = true;
  node.nAttributes = FILE_ATTRIBUTE_DIRECTORY;
  drive.nodes[a_szPath] = node;
}

void SetTestTimes(const std::string& a_szPath, uint64_t a_nCreation, uint64_t a_nAccess,
                  uint64_t a_nWrite) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  // operator[] creates a default file node when the path is missing.
  Node& node = drive.nodes[a_szPath];
  node.ftCreation = a_nCreation;
  node.ftAccess = a_nAccess;
  node.ftWrite = a_nWrite;
}

bool TestNodeExists(const std::string& a_szPath) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  return drive.nodes.count(a_szPath) != 0;
}

std::string TestFileContent(const std::string& a_szPath) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  auto it = drive.nodes.find(a_szPath);
  // "<missing>" marks an absent object, distinct from an empty file.
  return it == drive.nodes.end() ? "<missing>" : it->second.szData;
}

void FailTestOperation(const std::string& a_szOperation, const std::string& a_szPath,
                       int a_nResult) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  // The key matches the format Record looks up. Setting it again replaces the result, and only
  // ResetTestDrive removes it.
  drive.failures[a_szOperation + " " + a_szPath] = a_nResult;
}

void SetTestInfoDelay(int a_nMs) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  drive.nInfoDelayMs = a_nMs;
}

int MaxConcurrentOperations() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  return drive.nMaxRunning;
}

int TestUnmountCalls() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  return drive.nUnmounts;
}

std::vector<DriveSession> TestSessions() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  // A copy taken under the lock, so callers can walk it while operations keep running.
  return drive.sessions;
}

void ClearTestSessions() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> lock(drive.mutex);
  drive.sessions.clear();
  // Clearing active together with sessions keeps indices valid; later calls on open infos then
  // start new sessions.
  drive.active.clear();
}

DriveSession WaitForSession(const std::string& a_szPrefix) {
  DriveSession found;
  WaitFor(
      [&] {
        // Only the first session whose first call matches is considered. Polling goes on until it
        // is closed or 5000 ms pass, and an unclosed match is still returned.
        for (const DriveSession& session : TestSessions()) {
          if (!session.calls.empty() && session.calls[0].rfind(a_szPrefix, 0) == 0) {
            found = session;
            return session.bClosed;
          }
        }
        return false;
      },
      5000);
  return found;
}

int CountCalls(const std::string& a_szPrefix) {
  int nCount = 0;
  for (const DriveSession& session : TestSessions()) {
    for (const std::string& szCall : session.calls) {
      // Calls are counted across every session, whatever position they have in it.
      if (szCall.rfind(a_szPrefix, 0) == 0) ++nCount;
    }
  }
  return nCount;
}

DOKAN_OPERATIONS TestOperations() {
  DOKAN_OPERATIONS ops;
  ops.CreateFile = &OpCreateFile;
  ops.OpenDirectory = &OpOpenDirectory;
  ops.CreateDirectory = &OpCreateDirectory;
  ops.Cleanup = &OpCleanup;
  ops.CloseFile = &OpCloseFile;
  ops.ReadFile = &OpReadFile;
  ops.WriteFile = &OpWriteFile;
  ops.FlushFileBuffers = &OpFlushFileBuffers;
  ops.GetFileInformation = &OpGetFileInformation;
  ops.FindFiles = &OpFindFiles;
  ops.SetFileAttributes = &OpSetFileAttributes;
  ops.SetFileTime = &OpSetFileTime;
  ops.DeleteFile = &OpDeleteFile;
  ops.DeleteDirectory = &OpDeleteDirectory;
  ops.MoveFile = &OpMoveFile;
  ops.SetEndOfFile = &OpSetEndOfFile;
  ops.SetAllocationSize = &OpSetAllocationSize;
  ops.LockFile = &OpLockFile;
  // One shared no-op serves both LockFile and UnlockFile.
  ops.UnlockFile = &OpLockFile;
  ops.GetDiskFreeSpace = &OpGetDiskFreeSpace;
  ops.GetVolumeInformation = &OpGetVolumeInformation;
  ops.Unmount = &OpUnmount;
  return ops;
}

uint64_t FileTimeOfUnix(int64_t a_nSeconds) {
  struct timespec ts {};
  ts.tv_sec = a_nSeconds;
  // The timespec has zero nanoseconds, so only whole seconds are converted.
  return JoinFileTime(TimespecToFileTime(ts));
}

// ---- MountedDrive -----------------------------------------------------------

MountedDrive::MountedDrive(WCHAR a_cLetter, uint16_t a_nThreads, uint32_t a_nOptions) {
  ::setenv("HOSTVOLUME_MOUNT_ROOT", m_root.Path().c_str(), 1);
  // The environment variable set just before places this mount point inside the temporary root.
  m_szMountPoint = MountPointForDrive(static_cast<char>(a_cLetter));
  m_options.DriveLetter = a_cLetter;
  m_options.ThreadCount = a_nThreads;
  m_options.Options = a_nOptions;
  m_operations = TestOperations();
  // DokanMain blocks until unmount. m_bEnded is atomic because the waiting loop below reads it
  // from this thread.
  m_thread = std::thread([this] {
    m_nResult = DokanMain(&m_options, &m_operations);
    m_bEnded = true;
  });
  // Mounted, and the loop serves requests (a stat waits for it).
  m_bUp = WaitFor([this] { return m_bEnded || IsMountPoint(m_szMountPoint); }, 10000) && !m_bEnded;
  struct stat st;
  // A stat through the mount succeeds only once the loop answers requests, so IsUp means the drive
  // is being served, not merely mounted.
  if (m_bUp) m_bUp = ::stat(m_szMountPoint.c_str(), &st) == 0;
}

MountedDrive::~MountedDrive() {
  // If the thread is not joinable, WaitForEnd has already joined it.
  if (!m_thread.joinable()) return;
  if (!m_bEnded && IsMountPoint(m_szMountPoint) && !UnmountWithHelper()) {
    // When the plain unmount fails, a lazy unmount detaches the mount so that join does not hang.
    RunProcess({"/usr/bin/fusermount3", "-u", "-z", m_szMountPoint});
  }
  m_thread.join();
}

std::string MountedDrive::Path(const std::string& a_szInside) const {
  // "a" and "/a" both give the mount point plus "/a", and "" gives the mount point with a trailing
  // slash.
  return a_szInside.empty() || a_szInside[0] != '/' ? m_szMountPoint + "/" + a_szInside
                                                    : m_szMountPoint + a_szInside;
}

int MountedDrive::WaitForEnd() {
  if (m_thread.joinable()) m_thread.join();
  // This stays -100 until DokanMain returns. Later calls return the same value without joining
  // again.
  return m_nResult;
}

bool MountedDrive::UnmountWithHelper() {
  return RunProcess({"/usr/bin/fusermount3", "-u", m_szMountPoint}).nExitCode == 0;
}
