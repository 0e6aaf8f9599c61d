// DokanMain over libfuse 3 (high-level API): the only file that includes
// <fuse.h>.
//
// Design note. Each FUSE request becomes the sequence of drive operations
// that the Windows I/O manager would make for the same request: a request
// that comes with a path only opens the object (CreateFile with the access
// the request needs), does its work and closes it again (Cleanup, then
// CloseFile) with a DokanFileInfo on the stack; a kernel open (open, create,
// opendir) owns an OpenRecord from the open until release/releasedir, and
// fuse_file_info::fh points at it. Results travel back as negated Windows
// error numbers and become errno in one switch (DokanResultToErrno).
//
// Threads. libfuse calls these functions on its worker threads. BridgeState
// is constant from the mount to the unmount; the only state that changes is
// each open's OpenRecord, and requests on one open run one at a time under
// the record's mutex, as on a Windows file object opened for synchronous
// I/O: the drive layer keeps per-open windows that are not made for parallel
// requests on the same open (the kernel's read-ahead would send them).
// Requests on different opens and path-only requests run in parallel.
#define FUSE_USE_VERSION 314
#include "platform/fuse_bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/dokan.h"
#include "platform/env.h"
#include "platform/filetime_unix.h"
#include "platform/mount_point.h"
#include "platform/unique_fd.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Result of an empty slot of the operation table that has work to do.
constexpr int kMissingOperation = -ERROR_INVALID_FUNCTION;
// Block size reported by statfs; the space figures are counted in it.
constexpr uint64_t kBlockSize = 4096;
// Volume and file-system name buffers handed to GetVolumeInformation.
constexpr DWORD kVolumeNameChars = 256;

// The mount's constants, set before the mount and read by every worker.
struct BridgeState {
  const DOKAN_OPERATIONS* pOperations = nullptr;
  DOKAN_OPTIONS* pOptions = nullptr;
  uid_t nUid = 0;  // owner shown for every object: the mounting user
  gid_t nGid = 0;
};

struct DirEntry {
  std::string szName;  // UTF-8, never ".", ".." or holding '/' or '\'
  struct stat st {};
};

// One kernel open of a file or directory.
struct OpenRecord {
  std::mutex mutex;  // one request at a time on this open; guards the fields below
  DokanFileInfo info;
  std::string szPath;  // last drive path seen; libfuse gives none once the file was unlinked
  std::vector<DirEntry> entries;  // the listing of an open directory, taken at offset 0
};

// Where FindFiles' fill function puts the entries (through DokanContext).
struct Collector {
  std::vector<DirEntry>* pEntries = nullptr;
  uid_t nUid = 0;
  gid_t nGid = 0;
};

// The frame of one request: the requesting user is set for the thread (the
// drive layer checks it) for the duration of the request.
class RequestScope {
 public:
  RequestScope() : m_pContext(fuse_get_context()) {
    SetRequestUidForThread(static_cast<long>(m_pContext->uid));
  }
  ~RequestScope() { SetRequestUidForThread(-1); }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  const BridgeState& State() const {
    return *static_cast<const BridgeState*>(m_pContext->private_data);
  }
  uint32_t Pid() const { return static_cast<uint32_t>(m_pContext->pid); }
  // A fresh record for a request that comes with a path only.
  DokanFileInfo TempInfo() const {
    DokanFileInfo info;
    info.ProcessId = Pid();
    info.DokanOptions = State().pOptions;
    return info;
  }

 private:
  fuse_context* m_pContext;
};

// Calls one slot of the operation table; an empty slot gives a_nIfEmpty.
template <typename Fn, typename... Args>
int Call(Fn* a_pfn, int a_nIfEmpty, Args... a_args) {
  return a_pfn != nullptr ? a_pfn(a_args...) : a_nIfEmpty;
}

// The value a FUSE operation returns for an operation result.
int ToFuse(int a_nResult) { return a_nResult < 0 ? -DokanResultToErrno(a_nResult) : 0; }

void LogFailure(const char* a_szWhat, const std::string& a_szPath, int a_nResult) {
  fuse_log(FUSE_LOG_ERR, "hostvolume: %s of %s failed (%d)\n", a_szWhat, a_szPath.c_str(),
           a_nResult);
}

// Cleanup, then CloseFile, as when the last handle of a Windows file object
// is closed; CloseFile comes even after a failed Cleanup. The result is the
// first failure.
int CloseOpen(const BridgeState& a_state, const std::string& a_szPath, DokanFileInfo* a_pInfo) {
  const DOKAN_OPERATIONS& ops = *a_state.pOperations;
  int nCleanup = Call(ops.Cleanup, 0, a_szPath.c_str(), a_pInfo);
  int nClose = Call(ops.CloseFile, 0, a_szPath.c_str(), a_pInfo);
  return nCleanup < 0 ? nCleanup : nClose;
}

// Closes an open whose closing has no work of its own to report (the
// request's work is done); a failure is only logged.
void CloseQuietly(const BridgeState& a_state, const std::string& a_szPath, DokanFileInfo* a_pInfo) {
  int nResult = CloseOpen(a_state, a_szPath, a_pInfo);
  if (nResult < 0) LogFailure("closing", a_szPath, nResult);
}

// The records of the opens the kernel holds now. The loop may end (an
// unmount by signal) with files still open; their records are closed and
// freed after it, so nothing pending stays behind.
std::mutex g_openRecordsMutex;  // guards g_openRecords
std::unordered_map<OpenRecord*, std::unique_ptr<OpenRecord>> g_openRecords;

// Keeps a new open's record; the result goes into fuse_file_info::fh.
uintptr_t AdoptRecord(std::unique_ptr<OpenRecord> a_pRecord) {
  OpenRecord* pRecord = a_pRecord.get();
  std::lock_guard<std::mutex> lock(g_openRecordsMutex);
  g_openRecords.emplace(pRecord, std::move(a_pRecord));
  return reinterpret_cast<uintptr_t>(pRecord);
}

// Takes the record of an open back at its release.
std::unique_ptr<OpenRecord> TakeRecord(OpenRecord* a_pRecord) {
  std::lock_guard<std::mutex> lock(g_openRecordsMutex);
  auto it = g_openRecords.find(a_pRecord);
  if (it == g_openRecords.end()) return nullptr;
  std::unique_ptr<OpenRecord> pRecord = std::move(it->second);
  g_openRecords.erase(it);
  return pRecord;
}

// Closes the opens the kernel never released (after the loop has ended).
void CloseRemainingOpens(const BridgeState& a_state) {
  std::unordered_map<OpenRecord*, std::unique_ptr<OpenRecord>> remaining;
  {
    std::lock_guard<std::mutex> lock(g_openRecordsMutex);
    remaining.swap(g_openRecords);
  }
  for (auto& [pKey, pRecord] : remaining) CloseQuietly(a_state, pRecord->szPath, &pRecord->info);
}

OpenRecord* RecordOf(const fuse_file_info* a_pFi) {
  return reinterpret_cast<OpenRecord*>(static_cast<uintptr_t>(a_pFi->fh));
}

// The drive path of a request on an open: the kernel's path when libfuse
// gives one, else the last one seen. Called under the record's mutex.
int OpenPath(const char* a_szPath, OpenRecord* a_pRecord, std::string* a_pDrivePath) {
  if (a_szPath == nullptr) {
    *a_pDrivePath = a_pRecord->szPath;
    return 0;
  }
  int nResult = DrivePathFromKernel(a_szPath, a_pDrivePath);
  if (nResult == 0) a_pRecord->szPath = *a_pDrivePath;
  return nResult;
}

// Runs a_fn(state, path, record) for a request on an open, under the
// record's mutex; a_fn returns what the FUSE operation returns.
template <typename Fn>
int OnOpen(const char* a_szPath, fuse_file_info* a_pFi, Fn&& a_fn) {
  RequestScope scope;
  OpenRecord* pRecord = RecordOf(a_pFi);
  std::lock_guard<std::mutex> lock(pRecord->mutex);
  std::string szPath;
  if (int nResult = OpenPath(a_szPath, pRecord, &szPath); nResult != 0) return nResult;
  pRecord->info.ProcessId = scope.Pid();
  return a_fn(scope.State(), szPath, pRecord);
}

DWORD AccessOfOpenFlags(int a_nFlags) {
  switch (a_nFlags & O_ACCMODE) {
    case O_RDONLY:
      return FILE_READ_DATA;
    case O_WRONLY:
      return FILE_WRITE_DATA;
    default:
      return FILE_READ_DATA | FILE_WRITE_DATA;
  }
}

// ---- Attributes ----------------------------------------------------------

// Runs a_fn(state, path, info) on the request's open when it has one, else
// between an open of the path (CreateFile with a_dwAccess and a_dwFlags)
// and its closing. a_fn returns an operation result. With a_bCloseCounts a
// failed closing fails the request too: the change reaches the server only
// when the open is closed.
template <typename Fn>
int OnOpenOrPath(const char* a_szPath, fuse_file_info* a_pFi, DWORD a_dwAccess, DWORD a_dwFlags,
                 bool a_bCloseCounts, Fn&& a_fn) {
  if (a_pFi != nullptr) {
    return OnOpen(
        a_szPath, a_pFi,
        [&](const BridgeState& a_state, const std::string& a_szDrivePath, OpenRecord* a_pRecord) {
          return ToFuse(a_fn(a_state, a_szDrivePath, &a_pRecord->info));
        });
  }
  RequestScope scope;
  const BridgeState& state = scope.State();
  std::string szPath;
  if (int nResult = DrivePathFromKernel(a_szPath, &szPath); nResult != 0) return nResult;
  DokanFileInfo info = scope.TempInfo();
  int nResult = Call(state.pOperations->CreateFile, kMissingOperation, szPath.c_str(), a_dwAccess,
                     kShareAll, OPEN_EXISTING, a_dwFlags, &info);
  if (nResult < 0) return ToFuse(nResult);
  nResult = a_fn(state, szPath, &info);
  if (!a_bCloseCounts) {
    CloseQuietly(state, szPath, &info);
    return ToFuse(nResult);
  }
  int nClose = CloseOpen(state, szPath, &info);
  return ToFuse(nResult < 0 ? nResult : nClose);
}

int BridgeGetattr(const char* a_szPath, struct stat* a_pStat, fuse_file_info* a_pFi) {
  return OnOpenOrPath(
      a_szPath, a_pFi, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS, false,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, DokanFileInfo* a_pInfo) {
        BY_HANDLE_FILE_INFORMATION data;
        int nResult = Call(a_state.pOperations->GetFileInformation, kMissingOperation,
                           a_szDrivePath.c_str(), &data, a_pInfo);
        if (nResult >= 0) FileInformationToStat(data, a_state.nUid, a_state.nGid, a_pStat);
        return nResult;
      });
}

// Runs an attribute change: on the open when the request has one, else
// between an attribute-only open of the path and its closing.
template <typename Fn>
int ChangeAttributes(const char* a_szPath, fuse_file_info* a_pFi, Fn&& a_fn) {
  return OnOpenOrPath(a_szPath, a_pFi, FILE_WRITE_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS, false,
                      a_fn);
}

// The FILETIME argument of SetFileTime for one timespec of utimensat:
// null for UTIME_OMIT (leave the time as it is), the current time for
// UTIME_NOW.
const FILETIME* FileTimeArgument(const struct timespec* a_pTime, FILETIME* a_pStorage) {
  struct timespec now {};
  if (a_pTime == nullptr || a_pTime->tv_nsec == UTIME_NOW) {
    clock_gettime(CLOCK_REALTIME, &now);
    a_pTime = &now;
  } else if (a_pTime->tv_nsec == UTIME_OMIT) {
    return nullptr;
  }
  *a_pStorage = TimespecToFileTime(*a_pTime);
  return a_pStorage;
}

int BridgeUtimens(const char* a_szPath, const struct timespec a_times[2], fuse_file_info* a_pFi) {
  FILETIME ftAccess, ftWrite;
  const FILETIME* pAccess = FileTimeArgument(a_times != nullptr ? &a_times[0] : nullptr, &ftAccess);
  const FILETIME* pWrite = FileTimeArgument(a_times != nullptr ? &a_times[1] : nullptr, &ftWrite);
  return ChangeAttributes(
      a_szPath, a_pFi,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, DokanFileInfo* a_pInfo) {
        return Call(a_state.pOperations->SetFileTime, kMissingOperation, a_szDrivePath.c_str(),
                    static_cast<const FILETIME*>(nullptr), pAccess, pWrite, a_pInfo);
      });
}

int BridgeChmod(const char* a_szPath, mode_t a_nMode, fuse_file_info* a_pFi) {
  // Windows knows one permission: read-only, when nobody may write.
  DWORD nAttributes = (a_nMode & 0222) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return ChangeAttributes(
      a_szPath, a_pFi,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, DokanFileInfo* a_pInfo) {
        return Call(a_state.pOperations->SetFileAttributes, kMissingOperation,
                    a_szDrivePath.c_str(), nAttributes, a_pInfo);
      });
}

int BridgeNoLinks(const char*, const char*) {
  // The server knows no links.
  return -EPERM;
}

int BridgeChown(const char*, uid_t a_nUid, gid_t a_nGid, fuse_file_info*) {
  // Every object belongs to the mounting user and nothing else can be
  // stored; a change to the owner shown already (cp -p, tar) is no change.
  RequestScope scope;
  const BridgeState& state = scope.State();
  bool bSameUser = a_nUid == static_cast<uid_t>(-1) || a_nUid == state.nUid;
  bool bSameGroup = a_nGid == static_cast<gid_t>(-1) || a_nGid == state.nGid;
  return bSameUser && bSameGroup ? 0 : -EPERM;
}

// ---- Directories ---------------------------------------------------------

int CollectFindData(WIN32_FIND_DATAW* a_pData, DokanFileInfo* a_pInfo) {
  if (a_pData == nullptr || a_pInfo == nullptr || a_pInfo->DokanContext == 0) return 1;
  auto* pCollector = reinterpret_cast<Collector*>(static_cast<uintptr_t>(a_pInfo->DokanContext));
  DirEntry entry;
  entry.szName = Utf16NameToUtf8(a_pData->cFileName, kMaxPathW);
  // Names the kernel refuses ('/'), that the bridge adds itself, or that no
  // path could reach again ('\') are left out.
  if (entry.szName.empty() || entry.szName == "." || entry.szName == ".." ||
      entry.szName.find_first_of("/\\") != std::string::npos) {
    return 0;
  }
  FindDataToStat(*a_pData, pCollector->nUid, pCollector->nGid, &entry.st);
  pCollector->pEntries->push_back(std::move(entry));
  return 0;
}

int BridgeOpendir(const char* a_szPath, fuse_file_info* a_pFi) {
  RequestScope scope;
  const BridgeState& state = scope.State();
  auto pRecord = std::make_unique<OpenRecord>();
  if (int nResult = DrivePathFromKernel(a_szPath, &pRecord->szPath); nResult != 0) return nResult;
  pRecord->info = scope.TempInfo();
  pRecord->info.IsDirectory = 1;
  int nResult = Call(state.pOperations->OpenDirectory, kMissingOperation, pRecord->szPath.c_str(),
                     &pRecord->info);
  if (nResult < 0) return ToFuse(nResult);
  a_pFi->fh = AdoptRecord(std::move(pRecord));
  return 0;
}

int BridgeReaddir(const char* a_szPath, void* a_pBuffer, fuse_fill_dir_t a_fnFill, off_t a_nOffset,
                  fuse_file_info* a_pFi, fuse_readdir_flags a_nFlags) {
  return OnOpen(
      a_szPath, a_pFi,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, OpenRecord* a_pRecord) {
        // Listing is a server request: it is made when a pass over the
        // directory starts (offset 0, also after a rewind) and the later
        // offsets are served from the record.
        if (a_nOffset == 0) {
          std::vector<DirEntry> entries;
          Collector collector{&entries, a_state.nUid, a_state.nGid};
          a_pRecord->info.DokanContext = reinterpret_cast<uintptr_t>(&collector);
          int nResult = Call(a_state.pOperations->FindFiles, kMissingOperation,
                             a_szDrivePath.c_str(), &CollectFindData, &a_pRecord->info);
          a_pRecord->info.DokanContext = 0;
          if (nResult < 0) return ToFuse(nResult);
          a_pRecord->entries = std::move(entries);
        }
        struct stat dirStat {};
        dirStat.st_mode = S_IFDIR | 0755;
        auto nFill = (a_nFlags & FUSE_READDIR_PLUS) != 0 ? FUSE_FILL_DIR_PLUS
                                                         : static_cast<fuse_fill_dir_flags>(0);
        const std::vector<DirEntry>& entries = a_pRecord->entries;
        // Offsets: 0 ".", 1 "..", 2 + i the i-th entry; each entry carries
        // the offset of the next one.
        for (off_t nIndex = std::max<off_t>(a_nOffset, 0);
             nIndex < static_cast<off_t>(entries.size()) + 2; ++nIndex) {
          // "." and ".." go without attributes: libfuse looks no dot
          // entry up, and with "plus" it would hand them to the kernel
          // with inode 0, which readdir(3) skips.
          int nFull = 0;
          if (nIndex < 2) {
            nFull = a_fnFill(a_pBuffer, nIndex == 0 ? "." : "..", &dirStat, nIndex + 1,
                             static_cast<fuse_fill_dir_flags>(0));
          } else {
            const DirEntry& entry = entries[static_cast<size_t>(nIndex - 2)];
            nFull = a_fnFill(a_pBuffer, entry.szName.c_str(), &entry.st, nIndex + 1, nFill);
          }
          if (nFull != 0) break;
        }
        return 0;
      });
}

// Closes an open at release/releasedir and frees its record. The kernel
// cannot be told of a failure any more; it is logged.
int ReleaseOpen(const char* a_szPath, fuse_file_info* a_pFi) {
  std::unique_ptr<OpenRecord> pRecord = TakeRecord(RecordOf(a_pFi));
  a_pFi->fh = 0;
  if (!pRecord) return 0;
  RequestScope scope;
  std::lock_guard<std::mutex> lock(pRecord->mutex);
  std::string szPath;
  if (OpenPath(a_szPath, pRecord.get(), &szPath) != 0) szPath = pRecord->szPath;
  pRecord->info.ProcessId = scope.Pid();
  CloseQuietly(scope.State(), szPath, &pRecord->info);
  return 0;
}

int BridgeReleasedir(const char* a_szPath, fuse_file_info* a_pFi) {
  return ReleaseOpen(a_szPath, a_pFi);
}

int BridgeMkdir(const char* a_szPath, mode_t) {
  RequestScope scope;
  const BridgeState& state = scope.State();
  std::string szPath;
  if (int nResult = DrivePathFromKernel(a_szPath, &szPath); nResult != 0) return nResult;
  DokanFileInfo info = scope.TempInfo();
  info.IsDirectory = 1;
  int nResult = Call(state.pOperations->CreateDirectory, kMissingOperation, szPath.c_str(), &info);
  if (nResult < 0) return ToFuse(nResult);
  CloseQuietly(state, szPath, &info);
  return 0;
}

// Deletion as Windows makes it: open for delete, agree to the deletion
// (DeleteFile / DeleteDirectory), mark the open delete-on-close; the object
// goes at Cleanup. The result is the first failure, Cleanup's included.
int DeletePath(const char* a_szPath, bool a_bDirectory) {
  RequestScope scope;
  const BridgeState& state = scope.State();
  const DOKAN_OPERATIONS& ops = *state.pOperations;
  std::string szPath;
  if (int nResult = DrivePathFromKernel(a_szPath, &szPath); nResult != 0) return nResult;
  DokanFileInfo info = scope.TempInfo();
  info.IsDirectory = a_bDirectory ? 1 : 0;
  int nResult =
      Call(ops.CreateFile, kMissingOperation, szPath.c_str(), DELETE | FILE_READ_ATTRIBUTES,
           kShareAll, OPEN_EXISTING, a_bDirectory ? FILE_FLAG_BACKUP_SEMANTICS : 0, &info);
  if (nResult < 0) return ToFuse(nResult);
  int nErrno = 0;
  if (!a_bDirectory && info.IsDirectory != 0) {
    // The kernel took it for a file, but it is a directory now.
    nErrno = -EISDIR;
  } else {
    nResult = a_bDirectory ? Call(ops.DeleteDirectory, 0, szPath.c_str(), &info)
                           : Call(ops.DeleteFile, 0, szPath.c_str(), &info);
    if (nResult >= 0) info.DeleteOnClose = 1;
  }
  int nClose = CloseOpen(state, szPath, &info);
  if (nErrno != 0) return nErrno;
  return ToFuse(nResult < 0 ? nResult : nClose);
}

int BridgeUnlink(const char* a_szPath) { return DeletePath(a_szPath, false); }

int BridgeRmdir(const char* a_szPath) { return DeletePath(a_szPath, true); }

int BridgeRename(const char* a_szFrom, const char* a_szTo, unsigned int a_nFlags) {
  // The server can only move one object (RENAME_EXCHANGE swaps two).
  if ((a_nFlags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  RequestScope scope;
  const BridgeState& state = scope.State();
  std::string szFrom, szTo;
  if (int nResult = DrivePathFromKernel(a_szFrom, &szFrom); nResult != 0) return nResult;
  if (int nResult = DrivePathFromKernel(a_szTo, &szTo); nResult != 0) return nResult;
  DokanFileInfo info = scope.TempInfo();
  int nResult = Call(state.pOperations->CreateFile, kMissingOperation, szFrom.c_str(),
                     DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, &info);
  if (nResult < 0) return ToFuse(nResult);
  int nReplace = (a_nFlags & RENAME_NOREPLACE) != 0 ? 0 : 1;
  nResult = Call(state.pOperations->MoveFile, kMissingOperation, szFrom.c_str(), szTo.c_str(),
                 nReplace, &info);
  // A move ends the server side of the open, so the Cleanup that follows
  // finds no handle and says so; only the move's result counts.
  CloseOpen(state, szFrom, &info);
  return ToFuse(nResult);
}

// ---- Files ---------------------------------------------------------------

int OpenFile(const char* a_szPath, fuse_file_info* a_pFi, DWORD a_nDisposition,
             DWORD a_nFlagsAndAttributes) {
  RequestScope scope;
  const BridgeState& state = scope.State();
  auto pRecord = std::make_unique<OpenRecord>();
  if (int nResult = DrivePathFromKernel(a_szPath, &pRecord->szPath); nResult != 0) return nResult;
  pRecord->info = scope.TempInfo();
  pRecord->info.SynchronousIo = 1;
  int nResult = Call(state.pOperations->CreateFile, kMissingOperation, pRecord->szPath.c_str(),
                     AccessOfOpenFlags(a_pFi->flags), kShareAll, a_nDisposition,
                     a_nFlagsAndAttributes, &pRecord->info);
  if (nResult < 0) return ToFuse(nResult);
  a_pFi->fh = AdoptRecord(std::move(pRecord));
  return 0;
}

int BridgeOpen(const char* a_szPath, fuse_file_info* a_pFi) {
  return OpenFile(a_szPath, a_pFi, (a_pFi->flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_EXISTING,
                  0);
}

int BridgeCreate(const char* a_szPath, mode_t, fuse_file_info* a_pFi) {
  DWORD nDisposition = OPEN_ALWAYS;
  if ((a_pFi->flags & O_EXCL) != 0) {
    nDisposition = CREATE_NEW;
  } else if ((a_pFi->flags & O_TRUNC) != 0) {
    nDisposition = CREATE_ALWAYS;
  }
  return OpenFile(a_szPath, a_pFi, nDisposition, FILE_ATTRIBUTE_NORMAL);
}

DWORD TransferLength(size_t a_nSize) {
  return static_cast<DWORD>(std::min<size_t>(a_nSize, INT_MAX));
}

int BridgeRead(const char* a_szPath, char* a_pBuffer, size_t a_nSize, off_t a_nOffset,
               fuse_file_info* a_pFi) {
  return OnOpen(
      a_szPath, a_pFi,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, OpenRecord* a_pRecord) {
        DWORD nLength = TransferLength(a_nSize);
        DWORD nDone = 0;
        int nResult = Call(a_state.pOperations->ReadFile, kMissingOperation, a_szDrivePath.c_str(),
                           static_cast<void*>(a_pBuffer), nLength, &nDone,
                           static_cast<int64_t>(a_nOffset), &a_pRecord->info);
        if (nResult < 0) return ToFuse(nResult);
        return static_cast<int>(std::min(nDone, nLength));
      });
}

int BridgeWrite(const char* a_szPath, const char* a_pBuffer, size_t a_nSize, off_t a_nOffset,
                fuse_file_info* a_pFi) {
  return OnOpen(
      a_szPath, a_pFi,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, OpenRecord* a_pRecord) {
        DWORD nLength = TransferLength(a_nSize);
        DWORD nDone = 0;
        int nResult = Call(a_state.pOperations->WriteFile, kMissingOperation, a_szDrivePath.c_str(),
                           static_cast<const void*>(a_pBuffer), nLength, &nDone,
                           static_cast<int64_t>(a_nOffset), &a_pRecord->info);
        if (nResult < 0) return ToFuse(nResult);
        return static_cast<int>(std::min(nDone, nLength));
      });
}

int FlushOpen(const char* a_szPath, fuse_file_info* a_pFi) {
  return OnOpen(
      a_szPath, a_pFi,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, OpenRecord* a_pRecord) {
        return ToFuse(Call(a_state.pOperations->FlushFileBuffers, 0, a_szDrivePath.c_str(),
                           &a_pRecord->info));
      });
}

int BridgeFlush(const char* a_szPath, fuse_file_info* a_pFi) { return FlushOpen(a_szPath, a_pFi); }

int BridgeFsync(const char* a_szPath, int, fuse_file_info* a_pFi) {
  return FlushOpen(a_szPath, a_pFi);
}

int BridgeRelease(const char* a_szPath, fuse_file_info* a_pFi) {
  return ReleaseOpen(a_szPath, a_pFi);
}

int BridgeTruncate(const char* a_szPath, off_t a_nSize, fuse_file_info* a_pFi) {
  if (a_nSize < 0) return -EINVAL;
  // By path the new length reaches the server when the open is closed.
  return OnOpenOrPath(
      a_szPath, a_pFi, FILE_WRITE_DATA, 0, true,
      [&](const BridgeState& a_state, const std::string& a_szDrivePath, DokanFileInfo* a_pInfo) {
        return Call(a_state.pOperations->SetEndOfFile, kMissingOperation, a_szDrivePath.c_str(),
                    static_cast<int64_t>(a_nSize), a_pInfo);
      });
}

// ---- Volume --------------------------------------------------------------

int BridgeStatfs(const char*, struct statvfs* a_pStat) {
  RequestScope scope;
  const BridgeState& state = scope.State();
  DokanFileInfo info = scope.TempInfo();
  uint64_t nFree = 0, nTotal = 0, nTotalFree = 0;
  int nResult = Call(state.pOperations->GetDiskFreeSpace, kMissingOperation, &nFree, &nTotal,
                     &nTotalFree, &info);
  if (nResult < 0) return ToFuse(nResult);
  WCHAR szVolumeName[kVolumeNameChars] = {};
  WCHAR szFileSystemName[kVolumeNameChars] = {};
  DWORD nSerial = 0, nMaxComponent = 0, nFileSystemFlags = 0;
  nResult = Call(state.pOperations->GetVolumeInformation, kMissingOperation, szVolumeName,
                 kVolumeNameChars, &nSerial, &nMaxComponent, &nFileSystemFlags, szFileSystemName,
                 kVolumeNameChars, &info);
  if (nResult < 0) return ToFuse(nResult);
  *a_pStat = {};
  a_pStat->f_bsize = kBlockSize;
  a_pStat->f_frsize = kBlockSize;
  a_pStat->f_blocks = nTotal / kBlockSize;
  a_pStat->f_bfree = nTotalFree / kBlockSize;
  a_pStat->f_bavail = nFree / kBlockSize;
  a_pStat->f_namemax = nMaxComponent != 0 ? nMaxComponent : 255;
  return 0;
}

void* BridgeInit(fuse_conn_info* a_pConn, fuse_config* a_pConfig) {
  // An unlinked open file is deleted at once; libfuse would otherwise
  // rename it to .fuse_hidden* on the server until it is closed.
  a_pConfig->hard_remove = 1;
  a_pConfig->use_ino = 0;
  // The server's files change behind our back: keep the 1 s attribute and
  // entry time-outs and no kernel_cache. O_TRUNC arrives with the open, so
  // it becomes CREATE_ALWAYS rather than a separate truncation.
  if ((a_pConn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) a_pConn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // Reads of one open run one at a time anyway (the record's mutex); with
  // synchronous reads the kernel's read-ahead also comes in file order
  // instead of as parallel requests that reach the drive shuffled, which
  // would defeat the drive layer's block read-ahead window.
  a_pConn->want &= ~static_cast<unsigned>(FUSE_CAP_ASYNC_READ);
  return fuse_get_context()->private_data;
}

void BridgeDestroy(void* a_pPrivateData) {
  const auto* pState = static_cast<const BridgeState*>(a_pPrivateData);
  if (pState == nullptr) return;
  DokanFileInfo info;
  info.DokanOptions = pState->pOptions;
  Call(pState->pOperations->Unmount, 0, &info);
}

fuse_operations BridgeOperations() {
  fuse_operations ops{};
  ops.getattr = &BridgeGetattr;
  ops.mkdir = &BridgeMkdir;
  ops.unlink = &BridgeUnlink;
  ops.rmdir = &BridgeRmdir;
  ops.rename = &BridgeRename;
  ops.link = &BridgeNoLinks;
  ops.symlink = &BridgeNoLinks;
  ops.chmod = &BridgeChmod;
  ops.chown = &BridgeChown;
  ops.truncate = &BridgeTruncate;
  ops.open = &BridgeOpen;
  ops.read = &BridgeRead;
  ops.write = &BridgeWrite;
  ops.statfs = &BridgeStatfs;
  ops.flush = &BridgeFlush;
  ops.release = &BridgeRelease;
  ops.fsync = &BridgeFsync;
  ops.opendir = &BridgeOpendir;
  ops.readdir = &BridgeReaddir;
  ops.releasedir = &BridgeReleasedir;
  ops.init = &BridgeInit;
  ops.destroy = &BridgeDestroy;
  ops.create = &BridgeCreate;
  ops.utimens = &BridgeUtimens;
  return ops;
}

// ---- Mounting ------------------------------------------------------------

// The drive letter in lower case, or 0 outside a-z (upper case accepted).
char DriveLetterOf(WCHAR a_cLetter) {
  if (a_cLetter >= u'A' && a_cLetter <= u'Z') return static_cast<char>(a_cLetter - u'A' + 'a');
  if (a_cLetter >= u'a' && a_cLetter <= u'z') return static_cast<char>(a_cLetter);
  return 0;
}

bool IsExecutable(const std::string& a_szPath) {
  struct stat st;
  return ::stat(a_szPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(a_szPath.c_str(), X_OK) == 0;
}

// True when the FUSE device and the mount helper are there (libfuse looks
// for the helper in /usr/bin and then on PATH).
bool FuseIsInstalled() {
  struct stat st;
  if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (IsExecutable("/usr/bin/fusermount3") || IsExecutable("/bin/fusermount3")) return true;
  std::string szPath;
  if (!GetEnvVar("PATH", &szPath)) return false;
  size_t nStart = 0;
  while (nStart <= szPath.size()) {
    size_t nEnd = szPath.find(':', nStart);
    if (nEnd == std::string::npos) nEnd = szPath.size();
    std::string szDir = szPath.substr(nStart, nEnd - nStart);
    if (!szDir.empty() && IsExecutable(JoinLocalPath(szDir, "fusermount3"))) return true;
    nStart = nEnd + 1;
  }
  return false;
}

// Leaves the terminal and goes on in the background. The working folder is
// kept: relative paths of the settings (a temporary folder "TEMP") must go
// on meaning what they meant at start.
bool DetachFromTerminal() {
  UniqueFd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fuse_daemonize(0) != 0) return false;
  if (cwd.IsOpen() && ::fchdir(cwd.Get()) != 0) {
    fuse_log(FUSE_LOG_WARNING, "hostvolume: cannot return to the working folder\n");
  }
  return true;
}

struct FuseArgsOwner {
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  ~FuseArgsOwner() { fuse_opt_free_args(&args); }
};

struct FuseDeleter {
  void operator()(fuse* a_pFuse) const { fuse_destroy(a_pFuse); }
};

struct LoopConfigDeleter {
  void operator()(fuse_loop_config* a_pConfig) const { fuse_loop_cfg_destroy(a_pConfig); }
};

// Unmounts at the end of the scope (after a normal unmount this is a no-op).
struct MountOwner {
  fuse* pFuse;
  ~MountOwner() { fuse_unmount(pFuse); }
};

struct SignalHandlersOwner {
  fuse_session* pSession;
  ~SignalHandlersOwner() { fuse_remove_signal_handlers(pSession); }
};

}  // namespace

int DokanMain(DOKAN_OPTIONS* a_pOptions, DOKAN_OPERATIONS* a_pOperations) {
  if (a_pOptions == nullptr || a_pOperations == nullptr) return DOKAN_ERROR;
  char cLetter = DriveLetterOf(a_pOptions->DriveLetter);
  if (cLetter == 0) return DOKAN_DRIVE_LETTER_ERROR;
  if (!FuseIsInstalled()) return DOKAN_DRIVER_INSTALL_ERROR;
  std::string szMountPoint = MountPointForDrive(cLetter);
  // A mount point that is mounted already is not touched (it may be dead).
  if (szMountPoint.empty() || IsMountPoint(szMountPoint) || !EnsureMountPoint(szMountPoint)) {
    return DOKAN_MOUNT_ERROR;
  }

  BridgeState state;
  state.pOperations = a_pOperations;
  state.pOptions = a_pOptions;
  state.nUid = ::getuid();
  state.nGid = ::getgid();

  std::string szMountOptions = "fsname=hostvolume,subtype=vesmo";
  if ((a_pOptions->Options & DOKAN_OPTION_KEEP_ALIVE) != 0) szMountOptions += ",auto_unmount";
  std::vector<std::string> arguments = {"hostvolume", "-o", szMountOptions};
  if ((a_pOptions->Options & DOKAN_OPTION_DEBUG) != 0) arguments.push_back("-d");
  std::vector<char*> argv;
  for (std::string& szArgument : arguments) argv.push_back(szArgument.data());
  argv.push_back(nullptr);
  FuseArgsOwner args;
  args.args = FUSE_ARGS_INIT(static_cast<int>(arguments.size()), argv.data());

  fuse_operations operations = BridgeOperations();
  std::unique_ptr<fuse, FuseDeleter> pFuse(
      fuse_new(&args.args, &operations, sizeof operations, &state));
  if (pFuse == nullptr) return DOKAN_ERROR;
  if (fuse_mount(pFuse.get(), szMountPoint.c_str()) != 0) return DOKAN_MOUNT_ERROR;
  MountOwner mount{pFuse.get()};
  if (IsConsoleHidden() && !DetachFromTerminal()) return DOKAN_ERROR;
  fuse_session* pSession = fuse_get_session(pFuse.get());
  if (fuse_set_signal_handlers(pSession) != 0) return DOKAN_ERROR;
  SignalHandlersOwner signalHandlers{pSession};

  std::unique_ptr<fuse_loop_config, LoopConfigDeleter> pLoopConfig(fuse_loop_cfg_create());
  if (pLoopConfig == nullptr) return DOKAN_ERROR;
  if (a_pOptions->ThreadCount > 0) {
    fuse_loop_cfg_set_max_threads(pLoopConfig.get(), a_pOptions->ThreadCount);
    fuse_loop_cfg_set_idle_threads(pLoopConfig.get(), a_pOptions->ThreadCount);
  }
  int nLoopResult = fuse_loop_mt(pFuse.get(), pLoopConfig.get());
  CloseRemainingOpens(state);
  // The loop ends with 0 when the file system was unmounted from outside,
  // and with the signal's number after SIGINT, SIGTERM or SIGHUP; both are
  // a normal end, and the unmount follows here.
  bool bNormalEnd =
      nLoopResult == 0 || nLoopResult == SIGINT || nLoopResult == SIGTERM || nLoopResult == SIGHUP;
  return bNormalEnd ? DOKAN_SUCCESS : DOKAN_ERROR;
}

int DokanResetTimeout(DWORD, DokanFileInfo*) {
  // FUSE has no per-request time-out to extend.
  return 1;
}

// ---- Helpers without FUSE ------------------------------------------------

namespace {

// Length of the UTF-8 sequence at a_szText[a_nPos], or 0 when it is not a
// valid one (overlong forms, surrogates and code points past U+10FFFF too).
size_t Utf8SequenceLength(std::string_view a_szText, size_t a_nPos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(a_szText[i]); };
  unsigned char c = byte(a_nPos);
  if (c < 0x80) return 1;
  size_t nLength = 0;
  uint32_t nCode = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    nLength = 2;
    nCode = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    nLength = 3;
    nCode = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    nLength = 4;
    nCode = c & 0x07;
  } else {
    return 0;
  }
  if (a_nPos + nLength > a_szText.size()) return 0;
  for (size_t i = 1; i < nLength; ++i) {
    unsigned char cNext = byte(a_nPos + i);
    if ((cNext & 0xC0) != 0x80) return 0;
    nCode = (nCode << 6) | (cNext & 0x3F);
  }
  if ((nLength == 3 && nCode < 0x800) || (nLength == 4 && nCode < 0x10000)) return 0;
  if (nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return 0;
  return nLength;
}

void AppendUtf8(uint32_t a_nCode, std::string* a_pText) {
  if (a_nCode < 0x80) {
    *a_pText += static_cast<char>(a_nCode);
  } else if (a_nCode < 0x800) {
    *a_pText += static_cast<char>(0xC0 | (a_nCode >> 6));
    *a_pText += static_cast<char>(0x80 | (a_nCode & 0x3F));
  } else if (a_nCode < 0x10000) {
    *a_pText += static_cast<char>(0xE0 | (a_nCode >> 12));
    *a_pText += static_cast<char>(0x80 | ((a_nCode >> 6) & 0x3F));
    *a_pText += static_cast<char>(0x80 | (a_nCode & 0x3F));
  } else {
    *a_pText += static_cast<char>(0xF0 | (a_nCode >> 18));
    *a_pText += static_cast<char>(0x80 | ((a_nCode >> 12) & 0x3F));
    *a_pText += static_cast<char>(0x80 | ((a_nCode >> 6) & 0x3F));
    *a_pText += static_cast<char>(0x80 | (a_nCode & 0x3F));
  }
}

struct timespec StatTime(const FILETIME& a_ft) {
  if (a_ft.dwLowDateTime == 0 && a_ft.dwHighDateTime == 0) return {};
  return FileTimeToTimespec(a_ft);
}

void FillStat(DWORD a_nAttributes, const FILETIME& a_ftCreation, const FILETIME& a_ftAccess,
              const FILETIME& a_ftWrite, DWORD a_nSizeHigh, DWORD a_nSizeLow, uid_t a_nUid,
              gid_t a_nGid, struct stat* a_pStat) {
  *a_pStat = {};
  if ((a_nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    a_pStat->st_mode = S_IFDIR | 0755;
    a_pStat->st_nlink = 2;
  } else {
    a_pStat->st_mode = S_IFREG | ((a_nAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644);
    a_pStat->st_nlink = 1;
  }
  a_pStat->st_uid = a_nUid;
  a_pStat->st_gid = a_nGid;
  uint64_t nSize = (static_cast<uint64_t>(a_nSizeHigh) << 32) | a_nSizeLow;
  a_pStat->st_size = static_cast<off_t>(std::min<uint64_t>(nSize, INT64_MAX));
  a_pStat->st_blksize = static_cast<blksize_t>(kBlockSize);
  a_pStat->st_blocks = static_cast<blkcnt_t>((static_cast<uint64_t>(a_pStat->st_size) + 511) / 512);
  a_pStat->st_mtim = StatTime(a_ftWrite);
  a_pStat->st_atim = StatTime(a_ftAccess);
  a_pStat->st_ctim = StatTime(a_ftCreation);
}

}  // namespace

int DrivePathFromKernel(const char* a_szPath, std::string* a_pDrivePath) {
  if (a_szPath == nullptr || a_szPath[0] != '/') return -EINVAL;
  std::string_view szPath(a_szPath);
  std::string szResult;
  szResult.reserve(szPath.size());
  for (size_t nPos = 0; nPos < szPath.size();) {
    char c = szPath[nPos];
    if (c == '\\') return -EINVAL;
    size_t nLength = Utf8SequenceLength(szPath, nPos);
    if (nLength == 0) return -EINVAL;
    if (c == '/') {
      szResult += '\\';
    } else {
      szResult.append(szPath.substr(nPos, nLength));
    }
    nPos += nLength;
  }
  *a_pDrivePath = std::move(szResult);
  return 0;
}

int DokanResultToErrno(int a_nResult) {
  if (a_nResult >= 0) return 0;
  switch (-static_cast<int64_t>(a_nResult)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INTERNET_TIMEOUT:
      return ETIMEDOUT;
    default:
      return EIO;
  }
}

std::string Utf16NameToUtf8(const WCHAR* a_szName, size_t a_nMaxUnits) {
  std::string szResult;
  if (a_szName == nullptr) return szResult;
  size_t nLength = 0;
  while (nLength < a_nMaxUnits && a_szName[nLength] != 0) ++nLength;
  for (size_t i = 0; i < nLength; ++i) {
    uint32_t nUnit = a_szName[i];
    if (nUnit >= 0xD800 && nUnit <= 0xDBFF && i + 1 < nLength && a_szName[i + 1] >= 0xDC00 &&
        a_szName[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((nUnit - 0xD800) << 10) + (a_szName[i + 1] - 0xDC00), &szResult);
      ++i;
    } else if (nUnit >= 0xD800 && nUnit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &szResult);
    } else {
      AppendUtf8(nUnit, &szResult);
    }
  }
  return szResult;
}

void FileInformationToStat(const BY_HANDLE_FILE_INFORMATION& a_info, uid_t a_nUid, gid_t a_nGid,
                           struct stat* a_pStat) {
  FillStat(a_info.dwFileAttributes, a_info.ftCreationTime, a_info.ftLastAccessTime,
           a_info.ftLastWriteTime, a_info.nFileSizeHigh, a_info.nFileSizeLow, a_nUid, a_nGid,
           a_pStat);
}

void FindDataToStat(const WIN32_FIND_DATAW& a_data, uid_t a_nUid, gid_t a_nGid,
                    struct stat* a_pStat) {
  FillStat(a_data.dwFileAttributes, a_data.ftCreationTime, a_data.ftLastAccessTime,
           a_data.ftLastWriteTime, a_data.nFileSizeHigh, a_data.nFileSizeLow, a_nUid, a_nGid,
           a_pStat);
}
