#include "trial_server/trial_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/text.h"
#include "trial_server/trial_query.h"

namespace {

// What the answers need to know of one object.
struct EntryInfo {
  uint32_t nId = 0;
  bool bDir = false;
  bool bRegular = false;
  uint64_t nSize = 0;
  int64_t nCreated = 0;  // birth time when the file system keeps one, else mtime
  int64_t nModified = 0;
  bool bReadOnly = false;  // no write bit at all
};

constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxNameBytes = 255;

// Opens a_szRel beneath the root; symbolic links and ".." may not leave it.
int OpenBeneath(const TrialStore& a_store, const std::string& a_szRel, int a_nFlags,
                hv::UniqueFd* a_pFd) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(a_nFlags | O_CLOEXEC);
  how.mode = (a_nFlags & O_CREAT) ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* szPath = a_szRel.empty() ? "." : a_szRel.c_str();
  for (int nTry = 0;; ++nTry) {
    long nFd = syscall(SYS_openat2, a_store.rootFd.get(), szPath, &how, sizeof(how));
    if (nFd >= 0) {
      a_pFd->reset(static_cast<int>(nFd));
      return 0;
    }
    // EAGAIN: a rename raced with the resolution; the kernel asks to retry.
    if (errno == EINTR || (errno == EAGAIN && nTry < 16)) continue;
    return -errno;
  }
}

// Windows error number for an errno; a_nNotFound is what ENOENT means here
// (-2 for the object itself, -3 for a folder on its way).
int WinError(int a_nErrno, int a_nNotFound) {
  switch (a_nErrno) {
    case ENOENT:
      return a_nNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EXDEV:
    case ELOOP:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return kErrAccessDenied;
    case EEXIST:
      return kErrAlreadyExists;
    case ENOTEMPTY:
      return kErrDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case ENAMETOOLONG:
      return kErrFilenameTooLong;
    case EFBIG:
      return kErrFileTooLarge;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EINVAL:
      return kErrInvalidParameter;
    default:
      return kErrGenFailure;
  }
}

// Negated error number; the text goes to *a_pErrorText.
int Fail(int a_nError, const std::string& a_szWhat, std::string* a_pErrorText) {
  *a_pErrorText = a_szWhat;
  return -a_nError;
}

int FailErrno(int a_nErrno, int a_nNotFound, std::string* a_pErrorText) {
  int nError = WinError(a_nErrno, a_nNotFound);
  std::string szWhat;
  if (a_nErrno == EXDEV || a_nErrno == ELOOP) {
    szWhat = "path leads out of the root folder";
  } else if (nError == kErrFileNotFound) {
    szWhat = "file not found";
  } else if (nError == kErrPathNotFound) {
    szWhat = "path not found";
  } else {
    szWhat = std::strerror(a_nErrno);
  }
  return Fail(nError, szWhat, a_pErrorText);
}

void SplitParent(const std::string& a_szRel, std::string* a_pParent, std::string* a_pName) {
  size_t nSlash = a_szRel.rfind('/');
  if (nSlash == std::string::npos) {
    a_pParent->clear();
    *a_pName = a_szRel;
  } else {
    *a_pParent = a_szRel.substr(0, nSlash);
    *a_pName = a_szRel.substr(nSlash + 1);
  }
}

std::string LastName(const std::string& a_szRel) {
  if (a_szRel.empty()) return "/";
  size_t nSlash = a_szRel.rfind('/');
  return nSlash == std::string::npos ? a_szRel : a_szRel.substr(nSlash + 1);
}

// After ENOENT for a_szRel: -2 when its folder exists, else -3.
int MissingError(const TrialStore& a_store, const std::string& a_szRel) {
  std::string szParent, szName;
  SplitParent(a_szRel, &szParent, &szName);
  hv::UniqueFd parentFd;
  return OpenBeneath(a_store, szParent, O_PATH | O_DIRECTORY, &parentFd) == 0 ? kErrFileNotFound
                                                                              : kErrPathNotFound;
}

// Opens the folder that holds a_szRel (O_PATH); -3 when it is missing.
int OpenParent(const TrialStore& a_store, const std::string& a_szRel, hv::UniqueFd* a_pFd,
               std::string* a_pName, std::string* a_pErrorText) {
  std::string szParent;
  SplitParent(a_szRel, &szParent, a_pName);
  int r = OpenBeneath(a_store, szParent, O_PATH | O_DIRECTORY, a_pFd);
  if (r == 0) return 0;
  return FailErrno(-r, kErrPathNotFound, a_pErrorText);
}

uint32_t EntryNumber(uint32_t a_nDevMajor, uint32_t a_nDevMinor, uint64_t a_nIno) {
  // FNV-1a over device and inode: stable for the object's lifetime. Kept
  // below 2^31 - 100000 so that the client's "+100000 for a directory"
  // stays inside a signed 32-bit number.
  uint64_t nHash = 1469598103934665603ull;
  auto mix = [&nHash](uint64_t a_nValue) {
    for (int i = 0; i < 8; ++i) {
      nHash ^= (a_nValue >> (8 * i)) & 0xFF;
      nHash *= 1099511628211ull;
    }
  };
  mix(a_nDevMajor);
  mix(a_nDevMinor);
  mix(a_nIno);
  return static_cast<uint32_t>(nHash % 2000000000ull) + 1;
}

void FillInfo(const struct statx& a_stx, EntryInfo* a_pInfo) {
  a_pInfo->nId = EntryNumber(a_stx.stx_dev_major, a_stx.stx_dev_minor, a_stx.stx_ino);
  a_pInfo->bDir = S_ISDIR(a_stx.stx_mode);
  a_pInfo->bRegular = S_ISREG(a_stx.stx_mode);
  a_pInfo->nSize = a_pInfo->bRegular ? a_stx.stx_size : 0;
  a_pInfo->nModified = a_stx.stx_mtime.tv_sec;
  a_pInfo->nCreated =
      (a_stx.stx_mask & STATX_BTIME) ? a_stx.stx_btime.tv_sec : a_stx.stx_mtime.tv_sec;
  a_pInfo->bReadOnly = (a_stx.stx_mode & 0222) == 0;
}

int StatAt(int a_nDirFd, const char* a_szName, int a_nFlags, EntryInfo* a_pInfo,
           bool* a_pIsLink = nullptr) {
  struct statx stx = {};
  if (statx(a_nDirFd, a_szName, a_nFlags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return -errno;
  }
  FillInfo(stx, a_pInfo);
  if (a_pIsLink) *a_pIsLink = S_ISLNK(stx.stx_mode);
  return 0;
}

int StatFd(int a_nFd, EntryInfo* a_pInfo) { return StatAt(a_nFd, "", AT_EMPTY_PATH, a_pInfo); }

std::string FormatTime(int64_t a_nTime) {
  time_t t = static_cast<time_t>(a_nTime);
  struct tm tmUtc = {};
  if (gmtime_r(&t, &tmUtc) == nullptr || tmUtc.tm_year + 1900 < 1 || tmUtc.tm_year + 1900 > 9999) {
    return "1970-01-01 00:00:00";
  }
  return hv::format("%04d-%02d-%02d %02d:%02d:%02d", tmUtc.tm_year + 1900, tmUtc.tm_mon + 1,
                    tmUtc.tm_mday, tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec);
}

// "id\tname\ttype\tsize\tcreated\tmodified\tattr\n". Sizes are 32-bit in the
// protocol: a larger file shows the largest 32-bit size rather than a
// wrapped, misleadingly small one.
std::string EntryLine(const EntryInfo& a_info, const std::string& a_szName) {
  uint64_t nSize = std::min<uint64_t>(a_info.nSize, 0xFFFFFFFFull);
  std::string szAttr = "----";
  if (a_info.bReadOnly) szAttr[0] = 'r';
  if (!a_info.bDir) szAttr[1] = 'a';
  if (!a_szName.empty() && a_szName[0] == '.') szAttr[2] = 'h';
  return hv::format("%u\t%s\t%s\t%llu\t%s\t%s\t%s\n", a_info.nId, a_szName.c_str(),
                    a_info.bDir ? "F" : "S", static_cast<unsigned long long>(nSize),
                    FormatTime(a_info.nCreated).c_str(), FormatTime(a_info.nModified).c_str(),
                    szAttr.c_str());
}

// A name that an entry line can carry and the client can address.
bool IsListableName(const std::string& a_szName) {
  if (a_szName.find_first_of("\t\n") != std::string::npos) return false;
  return IsValidUtf8(a_szName);
}

struct DirCloser {
  void operator()(DIR* a_pDir) const { closedir(a_pDir); }
};

// The listing body of the open folder a_dirFd (path a_szRel): the
// directory-number line, then one entry line per listable child, by name.
int ListOpenDir(const TrialStore& a_store, const std::string& a_szRel, int a_nDirFd,
                std::string* a_pBody, std::string* a_pErrorText) {
  EntryInfo dirInfo;
  int r = StatFd(a_nDirFd, &dirInfo);
  if (r != 0) return FailErrno(-r, kErrPathNotFound, a_pErrorText);
  int nDup = fcntl(a_nDirFd, F_DUPFD_CLOEXEC, 0);
  if (nDup < 0) return FailErrno(errno, kErrPathNotFound, a_pErrorText);
  std::unique_ptr<DIR, DirCloser> pDir(fdopendir(nDup));
  if (!pDir) {
    int nErr = errno;
    close(nDup);
    return FailErrno(nErr, kErrPathNotFound, a_pErrorText);
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* pEntry = readdir(pDir.get())) {
    std::string szName = pEntry->d_name;
    if (szName == "." || szName == "..") continue;
    if (IsListableName(szName)) names.push_back(std::move(szName));
  }
  std::sort(names.begin(), names.end());

  std::string szBody = hv::format("D%u\n", dirInfo.nId);
  for (const std::string& szName : names) {
    EntryInfo info;
    bool bLink = false;
    if (StatAt(a_nDirFd, szName.c_str(), AT_SYMLINK_NOFOLLOW, &info, &bLink) != 0) continue;
    if (bLink) {
      // Follow the link only when it stays beneath the root.
      hv::UniqueFd target;
      std::string szChild = a_szRel.empty() ? szName : a_szRel + "/" + szName;
      if (OpenBeneath(a_store, szChild, O_PATH, &target) != 0) continue;
      if (StatFd(target.get(), &info) != 0) continue;
    }
    if (!info.bDir && !info.bRegular) continue;  // devices, pipes, sockets
    szBody += EntryLine(info, szName);
  }
  *a_pBody = std::move(szBody);
  return 0;
}

int LookupHandle(TrialStore* a_pStore, uint32_t a_nHandle, std::shared_ptr<StoreFile>* a_pFile,
                 std::string* a_pErrorText) {
  std::lock_guard<std::mutex> lock(a_pStore->handleMutex);
  auto it = a_pStore->handles.find(a_nHandle);
  if (it == a_pStore->handles.end()) {
    return Fail(kErrInvalidHandle, hv::format("unknown handle %u", a_nHandle), a_pErrorText);
  }
  *a_pFile = it->second;
  return 0;
}

}  // namespace

int StoreInit(TrialStore* a_pStore, const std::string& a_szRoot, const std::string& a_szVolumeName,
              std::string* a_pErrorText) {
  int nFd = open(a_szRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (nFd < 0) {
    *a_pErrorText = hv::format("cannot open the root folder \"%s\": %s", a_szRoot.c_str(),
                               std::strerror(errno));
    return -1;
  }
  a_pStore->rootFd.reset(nFd);
  a_pStore->szVolumeName = a_szVolumeName;
  hv::UniqueFd probe;
  int r = OpenBeneath(*a_pStore, "", O_PATH | O_DIRECTORY, &probe);
  if (r == -ENOSYS) {
    *a_pErrorText = "the kernel lacks openat2 (Linux 5.6 or later is needed)";
    return -1;
  }
  if (r != 0) {
    *a_pErrorText =
        hv::format("cannot open the root folder \"%s\": %s", a_szRoot.c_str(), std::strerror(-r));
    return -1;
  }
  return 0;
}

int StoreCheckPath(std::string_view a_szPath, std::string* a_pRel, std::string* a_pErrorText) {
  if (a_szPath.empty() || a_szPath[0] != '/') {
    return Fail(kErrInvalidName, "a path must begin with \"/\"", a_pErrorText);
  }
  if (a_szPath.find('\0') != std::string_view::npos) {
    return Fail(kErrAccessDenied, "a path may not hold a NUL byte", a_pErrorText);
  }
  if (a_szPath.size() > kMaxPathBytes) {
    return Fail(kErrFilenameTooLong, "path too long", a_pErrorText);
  }
  std::string szRel;
  size_t nStart = 0;
  while (nStart < a_szPath.size()) {
    size_t nEnd = a_szPath.find('/', nStart);
    if (nEnd == std::string_view::npos) nEnd = a_szPath.size();
    std::string_view szPart = a_szPath.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (szPart.empty()) continue;
    if (szPart == "." || szPart == "..") {
      return Fail(kErrAccessDenied, "a path may not hold \".\" or \"..\"", a_pErrorText);
    }
    if (szPart.size() > kMaxNameBytes) {
      return Fail(kErrFilenameTooLong, "name too long", a_pErrorText);
    }
    if (!szRel.empty()) szRel += '/';
    szRel += szPart;
  }
  *a_pRel = std::move(szRel);
  return 0;
}

int StoreList(TrialStore* a_pStore, const std::string& a_szRel, std::string* a_pBody,
              std::string* a_pErrorText) {
  hv::UniqueFd dirFd;
  int r = OpenBeneath(*a_pStore, a_szRel, O_RDONLY | O_DIRECTORY, &dirFd);
  if (r == -ENOTDIR) {
    // Either the object itself is a file, or a folder on the way is one.
    hv::UniqueFd probe;
    if (OpenBeneath(*a_pStore, a_szRel, O_PATH, &probe) == 0) {
      return Fail(kErrDirectory, "not a folder", a_pErrorText);
    }
  }
  if (r != 0) return FailErrno(-r, kErrPathNotFound, a_pErrorText);
  return ListOpenDir(*a_pStore, a_szRel, dirFd.get(), a_pBody, a_pErrorText);
}

int StoreGetInfoByPath(TrialStore* a_pStore, const std::string& a_szRel, std::string* a_pBody,
                       std::string* a_pErrorText) {
  hv::UniqueFd fd;
  int r = OpenBeneath(*a_pStore, a_szRel, O_PATH, &fd);
  if (r != 0) {
    int nNotFound = r == -ENOENT ? MissingError(*a_pStore, a_szRel) : kErrFileNotFound;
    return FailErrno(-r, nNotFound, a_pErrorText);
  }
  EntryInfo info;
  r = StatFd(fd.get(), &info);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  if (!info.bDir && !info.bRegular) {
    return Fail(kErrAccessDenied, "not a file or folder", a_pErrorText);
  }
  std::string szBody = EntryLine(info, LastName(a_szRel));
  if (info.bDir) {
    hv::UniqueFd dirFd;
    r = OpenBeneath(*a_pStore, a_szRel, O_RDONLY | O_DIRECTORY, &dirFd);
    if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
    std::string szListing;
    r = ListOpenDir(*a_pStore, a_szRel, dirFd.get(), &szListing, a_pErrorText);
    if (r != 0) return r;
    szBody += szListing;
  }
  *a_pBody = std::move(szBody);
  return 0;
}

int StoreGetInfoByHandle(TrialStore* a_pStore, uint32_t a_nHandle, std::string* a_pBody,
                         std::string* a_pErrorText) {
  std::shared_ptr<StoreFile> pFile;
  int r = LookupHandle(a_pStore, a_nHandle, &pFile, a_pErrorText);
  if (r != 0) return r;
  EntryInfo info;
  r = StatFd(pFile->fd.get(), &info);
  if (r != 0) {
    return Fail(WinError(-r, kErrFileNotFound), std::strerror(-r), a_pErrorText);
  }
  *a_pBody = EntryLine(info, pFile->szName);
  return 0;
}

int StoreOpen(TrialStore* a_pStore, const std::string& a_szRel, StoreOpenMode a_nMode, bool a_bNew,
              std::string* a_pBody, std::string* a_pErrorText) {
  if (a_szRel.empty()) return Fail(kErrAccessDenied, "the root is a folder", a_pErrorText);
  hv::UniqueFd probe;
  int r = OpenBeneath(*a_pStore, a_szRel, O_PATH, &probe);
  bool bExists = r == 0;
  if (r != 0 && r != -ENOENT) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  if (bExists) {
    EntryInfo info;
    r = StatFd(probe.get(), &info);
    if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
    if (info.bDir) return Fail(kErrAccessDenied, "is a folder", a_pErrorText);
    if (!info.bRegular) {
      return Fail(kErrAccessDenied, "not a regular file", a_pErrorText);
    }
    if (a_bNew) return Fail(kErrFileExists, "file exists", a_pErrorText);
  } else if (a_nMode == StoreOpenMode::kRead) {
    return FailErrno(ENOENT, MissingError(*a_pStore, a_szRel), a_pErrorText);
  }
  probe.reset();

  int nFlags = O_NOCTTY;
  switch (a_nMode) {
    case StoreOpenMode::kRead:
      nFlags |= O_RDONLY;
      break;
    case StoreOpenMode::kWrite:
      nFlags |= O_RDWR | O_CREAT | O_TRUNC | (a_bNew ? O_EXCL : 0);
      break;
    case StoreOpenMode::kReadWrite:
      nFlags |= O_RDWR | O_CREAT;
      break;
  }
  auto pFile = std::make_shared<StoreFile>();
  r = OpenBeneath(*a_pStore, a_szRel, nFlags, &pFile->fd);
  if (r == -EEXIST) return Fail(kErrFileExists, "file exists", a_pErrorText);
  if (r != 0) {
    // Creating fails with ENOENT only when the folder is missing.
    int nNotFound =
        a_nMode == StoreOpenMode::kRead ? MissingError(*a_pStore, a_szRel) : kErrPathNotFound;
    return FailErrno(-r, nNotFound, a_pErrorText);
  }
  EntryInfo info;
  r = StatFd(pFile->fd.get(), &info);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  if (!info.bRegular) {
    return Fail(kErrAccessDenied, "not a regular file", a_pErrorText);
  }
  pFile->bWritable = a_nMode != StoreOpenMode::kRead;
  pFile->szName = LastName(a_szRel);

  uint32_t nHandle = 0;
  {
    std::lock_guard<std::mutex> lock(a_pStore->handleMutex);
    if (a_pStore->handles.size() >= a_pStore->nMaxOpenHandles || a_pStore->nNextHandle == 0) {
      return Fail(kErrTooManyOpenFiles, "too many open handles", a_pErrorText);
    }
    nHandle = a_pStore->nNextHandle;
    uint32_t nNext = nHandle + 1;  // wraps to 0 once every number was used
    if (nNext == kReservedClientHandle) ++nNext;
    a_pStore->nNextHandle = nNext;
    a_pStore->handles.emplace(nHandle, pFile);
  }
  *a_pBody = hv::format("%u\n", nHandle) + EntryLine(info, pFile->szName);
  return 0;
}

int StoreClose(TrialStore* a_pStore, uint32_t a_nHandle, std::string* a_pErrorText) {
  std::shared_ptr<StoreFile> pFile;  // closed outside the lock
  std::lock_guard<std::mutex> lock(a_pStore->handleMutex);
  auto it = a_pStore->handles.find(a_nHandle);
  if (it == a_pStore->handles.end()) {
    return Fail(kErrInvalidHandle, hv::format("unknown handle %u", a_nHandle), a_pErrorText);
  }
  pFile = std::move(it->second);
  a_pStore->handles.erase(it);
  return 0;
}

int StoreMakeDir(TrialStore* a_pStore, const std::string& a_szRel, std::string* a_pErrorText) {
  if (a_szRel.empty()) return Fail(kErrAlreadyExists, "the root exists", a_pErrorText);
  hv::UniqueFd parentFd;
  std::string szName;
  int r = OpenParent(*a_pStore, a_szRel, &parentFd, &szName, a_pErrorText);
  if (r != 0) return r;
  if (mkdirat(parentFd.get(), szName.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      return Fail(kErrAlreadyExists, "already exists", a_pErrorText);
    }
    return FailErrno(errno, kErrPathNotFound, a_pErrorText);
  }
  return 0;
}

int StoreDelete(TrialStore* a_pStore, const std::string& a_szRel, std::string* a_pErrorText) {
  if (a_szRel.empty()) return Fail(kErrAccessDenied, "the root cannot be deleted", a_pErrorText);
  hv::UniqueFd parentFd;
  std::string szName;
  int r = OpenParent(*a_pStore, a_szRel, &parentFd, &szName, a_pErrorText);
  if (r != 0) return r;
  EntryInfo info;
  bool bLink = false;
  r = StatAt(parentFd.get(), szName.c_str(), AT_SYMLINK_NOFOLLOW, &info, &bLink);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  if (bLink) {
    // Links that lead out of the root are not part of the store at all.
    hv::UniqueFd target;
    r = OpenBeneath(*a_pStore, a_szRel, O_PATH, &target);
    if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  }
  if (unlinkat(parentFd.get(), szName.c_str(), info.bDir && !bLink ? AT_REMOVEDIR : 0) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) {
      return Fail(kErrDirNotEmpty, "folder not empty", a_pErrorText);
    }
    return FailErrno(errno, kErrFileNotFound, a_pErrorText);
  }
  return 0;
}

int StoreMove(TrialStore* a_pStore, const std::string& a_szRel, const std::string& a_szRelNew,
              bool a_bReplace, std::string* a_pErrorText) {
  if (a_szRel.empty() || a_szRelNew.empty()) {
    return Fail(kErrAccessDenied, "the root cannot be moved or replaced", a_pErrorText);
  }
  hv::UniqueFd srcParent, dstParent;
  std::string szSrcName, szDstName;
  int r = OpenParent(*a_pStore, a_szRel, &srcParent, &szSrcName, a_pErrorText);
  if (r != 0) return r;
  EntryInfo srcInfo;
  bool bSrcLink = false;
  r = StatAt(srcParent.get(), szSrcName.c_str(), AT_SYMLINK_NOFOLLOW, &srcInfo, &bSrcLink);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  if (bSrcLink) {
    hv::UniqueFd target;
    r = OpenBeneath(*a_pStore, a_szRel, O_PATH, &target);
    if (r != 0) return FailErrno(-r, kErrFileNotFound, a_pErrorText);
  }
  r = OpenParent(*a_pStore, a_szRelNew, &dstParent, &szDstName, a_pErrorText);
  if (r != 0) return r;
  if (a_szRel == a_szRelNew) return 0;
  bool bSrcDir = srcInfo.bDir && !bSrcLink;
  if (bSrcDir && a_szRelNew.compare(0, a_szRel.size() + 1, a_szRel + "/") == 0) {
    return Fail(kErrAccessDenied, "a folder cannot be moved into itself", a_pErrorText);
  }

  EntryInfo dstInfo;
  bool bDstLink = false;
  r = StatAt(dstParent.get(), szDstName.c_str(), AT_SYMLINK_NOFOLLOW, &dstInfo, &bDstLink);
  bool bDstExists = r == 0;
  if (r != 0 && r != -ENOENT) return FailErrno(-r, kErrPathNotFound, a_pErrorText);
  if (bDstExists) {
    if (!a_bReplace) {
      return Fail(kErrAlreadyExists, "target exists", a_pErrorText);
    }
    if (dstInfo.bDir && !bDstLink) {
      return Fail(kErrAccessDenied, "target is a folder", a_pErrorText);
    }
    if (bSrcDir) {
      return Fail(kErrAccessDenied, "a folder cannot replace a file", a_pErrorText);
    }
    r = renameat(srcParent.get(), szSrcName.c_str(), dstParent.get(), szDstName.c_str());
  } else {
    r = renameat2(srcParent.get(), szSrcName.c_str(), dstParent.get(), szDstName.c_str(),
                  RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the target was checked above.
      r = renameat(srcParent.get(), szSrcName.c_str(), dstParent.get(), szDstName.c_str());
    }
  }
  if (r != 0) {
    int nErr = errno;
    if (nErr == EEXIST || nErr == ENOTEMPTY) {
      return Fail(kErrAlreadyExists, "target exists", a_pErrorText);
    }
    if (nErr == EXDEV) {
      return Fail(kErrNotSameDevice, "target lies on another file system", a_pErrorText);
    }
    if (nErr == EINVAL) {
      return Fail(kErrAccessDenied, "a folder cannot be moved into itself", a_pErrorText);
    }
    return FailErrno(nErr, kErrFileNotFound, a_pErrorText);
  }
  return 0;
}

int StoreSetEndOfFile(TrialStore* a_pStore, uint32_t a_nHandle, uint64_t a_nLength,
                      std::string* a_pErrorText) {
  std::shared_ptr<StoreFile> pFile;
  int r = StoreWritePrepare(a_pStore, a_nHandle, &pFile, a_pErrorText);
  if (r != 0) return r;
  if (ftruncate(pFile->fd.get(), static_cast<off_t>(a_nLength)) != 0) {
    int nErr = errno;
    return Fail(WinError(nErr, kErrFileNotFound), std::strerror(nErr), a_pErrorText);
  }
  return 0;
}

int StoreDiskInfo(TrialStore* a_pStore, std::string* a_pBody, std::string* a_pErrorText) {
  struct statvfs vfs = {};
  if (fstatvfs(a_pStore->rootFd.get(), &vfs) != 0) {
    int nErr = errno;
    return Fail(kErrGenFailure, std::strerror(nErr), a_pErrorText);
  }
  unsigned long long nUnit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  *a_pBody = hv::format("%llu\n%llu\n%llu\n%s\n", nUnit * vfs.f_bavail, nUnit * vfs.f_blocks,
                        nUnit * vfs.f_bfree, a_pStore->szVolumeName.c_str());
  return 0;
}

int StoreReadPrepare(TrialStore* a_pStore, uint32_t a_nHandle, uint64_t a_nPos, uint64_t a_nSize,
                     std::shared_ptr<StoreFile>* a_pFile, uint64_t* a_pLength,
                     std::string* a_pErrorText) {
  int r = LookupHandle(a_pStore, a_nHandle, a_pFile, a_pErrorText);
  if (r != 0) return r;
  struct stat st = {};
  if (fstat((*a_pFile)->fd.get(), &st) != 0) {
    int nErr = errno;
    return Fail(kErrGenFailure, std::strerror(nErr), a_pErrorText);
  }
  uint64_t nFileSize = static_cast<uint64_t>(st.st_size);
  *a_pLength = a_nPos >= nFileSize ? 0 : std::min(a_nSize, nFileSize - a_nPos);
  return 0;
}

int StoreWritePrepare(TrialStore* a_pStore, uint32_t a_nHandle, std::shared_ptr<StoreFile>* a_pFile,
                      std::string* a_pErrorText) {
  int r = LookupHandle(a_pStore, a_nHandle, a_pFile, a_pErrorText);
  if (r != 0) return r;
  if (!(*a_pFile)->bWritable) {
    a_pFile->reset();
    return Fail(kErrAccessDenied, hv::format("handle %u is open for reading only", a_nHandle),
                a_pErrorText);
  }
  return 0;
}

int StoreReadAt(const StoreFile& a_file, uint64_t a_nPos, char* a_pData, size_t a_nSize,
                size_t* a_pGot) {
  size_t nGot = 0;
  while (nGot < a_nSize) {
    ssize_t n =
        pread(a_file.fd.get(), a_pData + nGot, a_nSize - nGot, static_cast<off_t>(a_nPos + nGot));
    if (n < 0) {
      if (errno == EINTR) continue;
      *a_pGot = nGot;
      return -WinError(errno, kErrFileNotFound);
    }
    if (n == 0) break;
    nGot += static_cast<size_t>(n);
  }
  *a_pGot = nGot;
  return 0;
}

int StoreWriteAt(const StoreFile& a_file, uint64_t a_nPos, const char* a_pData, size_t a_nSize,
                 std::string* a_pErrorText) {
  size_t nDone = 0;
  while (nDone < a_nSize) {
    ssize_t n = pwrite(a_file.fd.get(), a_pData + nDone, a_nSize - nDone,
                       static_cast<off_t>(a_nPos + nDone));
    if (n < 0) {
      if (errno == EINTR) continue;
      int nErr = errno;
      return Fail(WinError(nErr, kErrFileNotFound), std::strerror(nErr), a_pErrorText);
    }
    nDone += static_cast<size_t>(n);
  }
  return 0;
}

size_t StoreOpenHandleCount(TrialStore* a_pStore) {
  std::lock_guard<std::mutex> lock(a_pStore->handleMutex);
  return a_pStore->handles.size();
}
