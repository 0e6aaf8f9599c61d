/*
 * This serves the store commands over one root folder. Client paths are checked into relative
 * paths, and every open goes through openat2 beneath the root descriptor, so links and ".." cannot
 * leave the root. errno values are turned into the protocol's Windows-style error numbers, with a
 * text. Open files live in a handle table of shared StoreFile objects guarded by handleMutex;
 * callers copy the shared_ptr under the lock and then read or write outside it, so a concurrent
 * close frees the file only when its last user lets go. StoreInit must succeed first, because
 * every other call works on rootFd.
 */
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
  uint32_t id = 0;
  bool dir = false;
  bool regular = false;
  uint64_t size = 0;
  int64_t created = 0;  // birth time when the file system keeps one, else mtime
  int64_t modified = 0;
  bool read_only = false;  // no write bit at all
};

constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxNameBytes = 255;

// Opens rel beneath the root; symbolic links and ".." may not leave it.
int OpenBeneath(const TrialStore& store, const std::string& rel, int flags,
                hv::UniqueFd* opened) {
  // openat2 rejects a nonzero mode without O_CREAT, so the mode is set only for creating opens;
  // the other fields stay zero.
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? 0666 : 0;
  // RESOLVE_BENEATH makes an escape through an absolute path, ".." or a link fail with EXDEV;
  // RESOLVE_NO_MAGICLINKS refuses /proc-style links with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // An empty rel is the root itself, opened as ".".
  const char* path = rel.empty() ? "." : rel.c_str();
  // EINTR is retried without limit; EAGAIN at most 16 times, so a path under steady renames gives
  // -EAGAIN after 17 calls.
  for (int attempt = 0;; ++attempt) {
    long fd = syscall(SYS_openat2, store.rootFd.get(), path, &how, sizeof(how));
    if (fd >= 0) {
      opened->reset(static_cast<int>(fd));
      return 0;
    }
    // EAGAIN: a rename raced with the resolution; the kernel asks to retry.
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    return -errno;
  }
}

// Windows error number for an errno; not_found is what ENOENT means here
// (-2 for the object itself, -3 for a folder on its way).
int WinError(int code, int not_found) {
  // ENOENT maps to the caller's choice, because only the caller knows whether the object or a
  // folder on the way is missing.
  switch (code) {
    case ENOENT:
      return not_found;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EXDEV:
    // EXDEV and ELOOP are what openat2 gives for a path that would leave the root, so they read as
    // access denied.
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

// Negated error number; the text goes to *error_text.
int Fail(int error, const std::string& what, std::string* error_text) {
  *error_text = what;
  return -error;
}

int FailErrno(int code, int not_found, std::string* error_text) {
  int error = WinError(code, not_found);
  std::string what;
  // The root-escape codes and the two not-found cases get fixed texts; every other code is
  // described by strerror.
  if (code == EXDEV || code == ELOOP) {
    what = "path leads out of the root folder";
  } else if (error == kErrFileNotFound) {
    what = "file not found";
  } else if (error == kErrPathNotFound) {
    what = "path not found";
  } else {
    what = std::strerror(code);
  }
  return Fail(error, what, error_text);
}

// Example: "a/b/c" gives parent "a/b" and name "c"; "c" gives an empty parent, which OpenBeneath
// takes as the root.
void SplitParent(const std::string& rel, std::string* parent, std::string* name) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) {
    parent->clear();
    *name = rel;
  } else {
    *parent = rel.substr(0, slash);
    *name = rel.substr(slash + 1);
  }
}

std::string LastName(const std::string& rel) {
  // The root has no last part, so its name is "/".
  if (rel.empty()) return "/";
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// After ENOENT for rel: -2 when its folder exists, else -3.
int MissingError(const TrialStore& store, const std::string& rel) {
  std::string parent, name;
  SplitParent(rel, &parent, &name);
  hv::UniqueFd parentFd;
  // Example: for "docs/x.txt" with docs present, the file is missing; without docs, the path is.
  return OpenBeneath(store, parent, O_PATH | O_DIRECTORY, &parentFd) == 0 ? kErrFileNotFound
                                                                              : kErrPathNotFound;
}

// Opens the folder that holds rel (O_PATH); -3 when it is missing.
int OpenParent(const TrialStore& store, const std::string& rel, hv::UniqueFd* fd,
               std::string* name, std::string* error_text) {
  std::string parent;
  SplitParent(rel, &parent, name);
  int r = OpenBeneath(store, parent, O_PATH | O_DIRECTORY, fd);
  if (r == 0) return 0;
  // ENOENT here means a folder on the way is missing, hence kErrPathNotFound.
  return FailErrno(-r, kErrPathNotFound, error_text);
}

uint32_t EntryNumber(uint32_t dev_major, uint32_t dev_minor, uint64_t ino) {
  // FNV-1a over device and inode: stable for the object's lifetime. Kept
  // below 2^31 - 100000 so that the client's "+100000 for a directory"
  // stays inside a signed 32-bit number.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t value) {
    // Each value is mixed one byte at a time, lowest byte first.
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  mix(dev_major);
  mix(dev_minor);
  mix(ino);
  // The remainder plus 1 lies in 1..2000000000, never 0, and adding 100000 gives at most
  // 2000100000, under 2^31 - 1.
  return static_cast<uint32_t>(hash % 2000000000ull) + 1;
}

void FillInfo(const struct statx& stx, EntryInfo* info) {
  info->id = EntryNumber(stx.stx_dev_major, stx.stx_dev_minor, stx.stx_ino);
  info->dir = S_ISDIR(stx.stx_mode);
  info->regular = S_ISREG(stx.stx_mode);
  // Folders and other objects show size 0.
  info->size = info->regular ? stx.stx_size : 0;
  info->modified = stx.stx_mtime.tv_sec;
  info->created =
      (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  // 0222 covers the owner, group and other write bits; one of them set is enough to count as
  // writable.
  info->read_only = (stx.stx_mode & 0222) == 0;
}

int StatAt(int dir_fd, const char* name, int flags, EntryInfo* info,
           bool* is_link = nullptr) {
  struct statx stx = {};
  if (statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return -errno;
  }
  FillInfo(stx, info);
  // is_link is only true when the caller passed AT_SYMLINK_NOFOLLOW, because otherwise statx
  // reports the link's target.
  if (is_link) *is_link = S_ISLNK(stx.stx_mode);
  return 0;
}

// AT_EMPTY_PATH with "" stats the descriptor itself, which also works on O_PATH descriptors.
int StatFd(int fd, EntryInfo* info) { return StatAt(fd, "", AT_EMPTY_PATH, info); }

std::string FormatTime(int64_t time) {
  time_t t = static_cast<time_t>(time);
  struct tm tmUtc = {};
  // Years outside 1..9999 would not fit the four-digit format, so they show as the epoch.
  if (gmtime_r(&t, &tmUtc) == nullptr || tmUtc.tm_year + 1900 < 1 || tmUtc.tm_year + 1900 > 9999) {
    return "1970-01-01 00:00:00";
  }
  return hv::format("%04d-%02d-%02d %02d:%02d:%02d", tmUtc.tm_year + 1900, tmUtc.tm_mon + 1,
                    tmUtc.tm_mday, tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec);
}

// "id\tname\ttype\tsize\tcreated\tmodified\tattr\n". Sizes are 32-bit in the
// protocol: a larger file shows the largest 32-bit size rather than a
// wrapped, misleadingly small one.
std::string EntryLine(const EntryInfo& info, const std::string& name) {
  // Example: a 5 GiB file shows 4294967295.
  uint64_t size = std::min<uint64_t>(info.size, 0xFFFFFFFFull);
  // The flags are r for read-only, a for anything that is not a folder, h for a name starting with
  // a dot, and the fourth stays '-'; a writable ".profile" gives "-ah-".
  std::string attr = "----";
  if (info.read_only) attr[0] = 'r';
  if (!info.dir) attr[1] = 'a';
  if (!name.empty() && name[0] == '.') attr[2] = 'h';
  return hv::format("%u\t%s\t%s\t%llu\t%s\t%s\t%s\n", info.id, name.c_str(),
                    info.dir ? "F" : "S", static_cast<unsigned long long>(size),
                    FormatTime(info.created).c_str(), FormatTime(info.modified).c_str(),
                    attr.c_str());
}

// A name that an entry line can carry and the client can address.
bool IsListableName(const std::string& name) {
  // A tab or newline in a name would break the line format; a name that is not valid UTF-8 is left
  // out as well.
  if (name.find_first_of("\t\n") != std::string::npos) return false;
  return IsValidUtf8(name);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The listing body of the open folder dir_fd (path rel): the
// directory-number line, then one entry line per listable child, by name.
int ListOpenDir(const TrialStore& store, const std::string& rel, int dir_fd,
                std::string* body_out, std::string* error_text) {
  EntryInfo dirInfo;
  int r = StatFd(dir_fd, &dirInfo);
  if (r != 0) return FailErrno(-r, kErrPathNotFound, error_text);
  // fdopendir takes over the descriptor and closedir closes it, so it gets a copy and dir_fd stays
  // the caller's.
  int dup = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return FailErrno(errno, kErrPathNotFound, error_text);
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(dup));
  if (!dir) {
    int err = errno;
    // When fdopendir fails, the copy is still open and is closed here.
    close(dup);
    return FailErrno(err, kErrPathNotFound, error_text);
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (IsListableName(name)) names.push_back(std::move(name));
  }
  // Names are sorted bytewise, so a listing does not depend on the directory's internal order.
  std::sort(names.begin(), names.end());

  // The first line is "D" and the folder's own number.
  std::string body = hv::format("D%u\n", dirInfo.id);
  for (const std::string& name : names) {
    EntryInfo info;
    bool link = false;
    // A child removed between readdir and statx is simply left out.
    if (StatAt(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, &info, &link) != 0) continue;
    if (link) {
      // Follow the link only when it stays beneath the root.
      hv::UniqueFd target;
      std::string child = rel.empty() ? name : rel + "/" + name;
      // O_PATH without O_NOFOLLOW follows the link; a dangling link, or one leading out of the
      // root, is left out.
      if (OpenBeneath(store, child, O_PATH, &target) != 0) continue;
      // The entry shows the target's data under the link's name.
      if (StatFd(target.get(), &info) != 0) continue;
    }
    if (!info.dir && !info.regular) continue;  // devices, pipes, sockets
    body += EntryLine(info, name);
  }
  *body_out = std::move(body);
  return 0;
}

int LookupHandle(TrialStore* store, uint32_t handle, std::shared_ptr<StoreFile>* file,
                 std::string* error_text) {
  // The shared_ptr is copied under the lock, so the StoreFile outlives a StoreClose that runs
  // meanwhile.
  std::lock_guard<std::mutex> lock(store->handleMutex);
  auto it = store->handles.find(handle);
  if (it == store->handles.end()) {
    return Fail(kErrInvalidHandle, hv::format("unknown handle %u", handle), error_text);
  }
  *file = it->second;
  return 0;
}

}  // namespace

int StoreInit(TrialStore* store, const std::string& root, const std::string& volume_name,
              std::string* error_text) {
  // rootFd is only a starting point for *at calls, so O_PATH is enough.
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error_text = hv::format("cannot open the root folder \"%s\": %s", root.c_str(),
                               std::strerror(errno));
    return -1;
  }
  store->rootFd.reset(fd);
  store->volume_name = volume_name;
  hv::UniqueFd probe;
  // This probe fails with ENOSYS on a kernel without openat2.
  int r = OpenBeneath(*store, "", O_PATH | O_DIRECTORY, &probe);
  if (r == -ENOSYS) {
    *error_text = "the kernel lacks openat2 (Linux 5.6 or later is needed)";
    return -1;
  }
  if (r != 0) {
    *error_text =
        hv::format("cannot open the root folder \"%s\": %s", root.c_str(), std::strerror(-r));
    return -1;
  }
  return 0;
}

// Example: "/a//b/" gives "a/b", and "/" gives "", the root.
int StoreCheckPath(std::string_view path, std::string* rel_out, std::string* error_text) {
  if (path.empty() || path[0] != '/') {
    return Fail(kErrInvalidName, "a path must begin with \"/\"", error_text);
  }
  if (path.find('\0') != std::string_view::npos) {
    return Fail(kErrAccessDenied, "a path may not hold a NUL byte", error_text);
  }
  if (path.size() > kMaxPathBytes) {
    return Fail(kErrFilenameTooLong, "path too long", error_text);
  }
  std::string rel;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    // Empty parts from doubled or trailing slashes are dropped.
    if (part.empty()) continue;
    // "." and ".." are refused, not resolved, so each rel names its object in one way.
    if (part == "." || part == "..") {
      return Fail(kErrAccessDenied, "a path may not hold \".\" or \"..\"", error_text);
    }
    if (part.size() > kMaxNameBytes) {
      return Fail(kErrFilenameTooLong, "name too long", error_text);
    }
    if (!rel.empty()) rel += '/';
    rel += part;
  }
  *rel_out = std::move(rel);
  return 0;
}

int StoreList(TrialStore* store, const std::string& rel, std::string* body,
              std::string* error_text) {
  hv::UniqueFd dirFd;
  int r = OpenBeneath(*store, rel, O_RDONLY | O_DIRECTORY, &dirFd);
  // O_DIRECTORY gives ENOTDIR both when the object is a file and when a folder on the way is one;
  // the O_PATH probe resolves only in the first case.
  if (r == -ENOTDIR) {
    // Either the object itself is a file, or a folder on the way is one.
    hv::UniqueFd probe;
    if (OpenBeneath(*store, rel, O_PATH, &probe) == 0) {
      return Fail(kErrDirectory, "not a folder", error_text);
    }
  }
  // Other errors, including ENOTDIR from a file on the way, are answered as path not found.
  if (r != 0) return FailErrno(-r, kErrPathNotFound, error_text);
  return ListOpenDir(*store, rel, dirFd.get(), body, error_text);
}

int StoreGetInfoByPath(TrialStore* store, const std::string& rel, std::string* body_out,
                       std::string* error_text) {
  hv::UniqueFd fd;
  int r = OpenBeneath(*store, rel, O_PATH, &fd);
  if (r != 0) {
    // Only ENOENT needs telling apart; for any other error the not-found choice is not used.
    int not_found = r == -ENOENT ? MissingError(*store, rel) : kErrFileNotFound;
    return FailErrno(-r, not_found, error_text);
  }
  EntryInfo info;
  r = StatFd(fd.get(), &info);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
  if (!info.dir && !info.regular) {
    return Fail(kErrAccessDenied, "not a file or folder", error_text);
  }
  // The answer is the object's own entry line and, for a folder, its full listing after it.
  std::string body = EntryLine(info, LastName(rel));
  if (info.dir) {
    hv::UniqueFd dirFd;
    // The O_PATH descriptor cannot be read as a directory, so the folder is opened again.
    r = OpenBeneath(*store, rel, O_RDONLY | O_DIRECTORY, &dirFd);
    if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
    std::string listing;
    r = ListOpenDir(*store, rel, dirFd.get(), &listing, error_text);
    if (r != 0) return r;
    body += listing;
  }
  *body_out = std::move(body);
  return 0;
}

int StoreGetInfoByHandle(TrialStore* store, uint32_t handle, std::string* body,
                         std::string* error_text) {
  std::shared_ptr<StoreFile> file;
  int r = LookupHandle(store, handle, &file, error_text);
  if (r != 0) return r;
  EntryInfo info;
  r = StatFd(file->fd.get(), &info);
  if (r != 0) {
    return Fail(WinError(-r, kErrFileNotFound), std::strerror(-r), error_text);
  }
  *body = EntryLine(info, file->name);
  return 0;
}

namespace {

// Opens rel for StoreOpen after looking at what is there: folders and
// other objects that are no regular files are refused without being
// opened, an existing file with create_new too.
int OpenChecked(TrialStore* store, const std::string& rel, StoreOpenMode mode,
                bool create_new, hv::UniqueFd* opened, std::string* error_text) {
  hv::UniqueFd probe;
  // O_PATH follows a last link, so a link to a file beneath the root counts as that file.
  int r = OpenBeneath(*store, rel, O_PATH, &probe);
  bool exists = r == 0;
  // ENOENT is allowed here because the write modes create the file.
  if (r != 0 && r != -ENOENT) return FailErrno(-r, kErrFileNotFound, error_text);
  if (exists) {
    EntryInfo info;
    r = StatFd(probe.get(), &info);
    if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
    if (info.dir) return Fail(kErrAccessDenied, "is a folder", error_text);
    if (!info.regular) {
      return Fail(kErrAccessDenied, "not a regular file", error_text);
    }
    if (create_new) return Fail(kErrFileExists, "file exists", error_text);
  } else if (mode == StoreOpenMode::kRead) {
    return FailErrno(ENOENT, MissingError(*store, rel), error_text);
  }
  probe.reset();

  int flags = O_NOCTTY;
  switch (mode) {
    case StoreOpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case StoreOpenMode::kWrite:
      // kWrite empties an existing file; with create_new, O_EXCL turns a file made since the probe
      // into EEXIST.
      flags |= O_RDWR | O_CREAT | O_TRUNC | (create_new ? O_EXCL : 0);
      break;
    case StoreOpenMode::kReadWrite:
      // kReadWrite creates a missing file and keeps an existing file's content.
      flags |= O_RDWR | O_CREAT;
      break;
  }
  r = OpenBeneath(*store, rel, flags, opened);
  if (r == -EEXIST) return Fail(kErrFileExists, "file exists", error_text);
  if (r != 0) {
    // Creating fails with ENOENT only when the folder is missing.
    int not_found =
        mode == StoreOpenMode::kRead ? MissingError(*store, rel) : kErrPathNotFound;
    return FailErrno(-r, not_found, error_text);
  }
  return 0;
}

}  // namespace

int StoreOpen(TrialStore* store, const std::string& rel, StoreOpenMode mode, bool create_new,
              std::string* body, std::string* error_text) {
  if (rel.empty()) return Fail(kErrAccessDenied, "the root is a folder", error_text);
  auto file = std::make_shared<StoreFile>();
  // A write open is mostly asked for a file that is not there yet: that one
  // is made in one step, with the outcome that the checks would have had (a
  // new, empty regular file). Anything else (an existing object, a missing
  // folder, a refusal) takes the checks.
  bool made = mode == StoreOpenMode::kWrite &&
              OpenBeneath(*store, rel, O_NOCTTY | O_RDWR | O_CREAT | O_EXCL, &file->fd) == 0;
  // When the one-step create does not succeed, file->fd is still empty, and OpenChecked opens
  // again with the flags of the mode.
  if (!made) {
    int r = OpenChecked(store, rel, mode, create_new, &file->fd, error_text);
    if (r != 0) return r;
  }
  EntryInfo info;
  // The opened descriptor is checked again, because the object at rel can change between the probe
  // and the open.
  int r = StatFd(file->fd.get(), &info);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
  if (!info.regular) {
    return Fail(kErrAccessDenied, "not a regular file", error_text);
  }
  file->writable = mode != StoreOpenMode::kRead;
  file->name = LastName(rel);

  uint32_t handle = 0;
  {
    std::lock_guard<std::mutex> lock(store->handleMutex);
    // next_handle is 0 once the numbers have run out, and from then on every open is refused, as
    // it is while max_open_handles are open.
    if (store->handles.size() >= store->max_open_handles || store->next_handle == 0) {
      return Fail(kErrTooManyOpenFiles, "too many open handles", error_text);
    }
    handle = store->next_handle;
    uint32_t next = handle + 1;  // wraps to 0 once every number was used
    // Example: when handle + 1 is kReservedClientHandle, the next open gets kReservedClientHandle
    // + 1.
    if (next == kReservedClientHandle) ++next;
    store->next_handle = next;
    store->handles.emplace(handle, file);
  }
  *body = hv::format("%u\n", handle) + EntryLine(info, file->name);
  return 0;
}

int StoreClose(TrialStore* store, uint32_t handle, std::string* error_text) {
  std::shared_ptr<StoreFile> file;  // closed outside the lock
  // file is declared before the lock, so it is destroyed after the lock is released, and the
  // descriptor closes outside it once no other user holds the file.
  std::lock_guard<std::mutex> lock(store->handleMutex);
  auto it = store->handles.find(handle);
  if (it == store->handles.end()) {
    return Fail(kErrInvalidHandle, hv::format("unknown handle %u", handle), error_text);
  }
  file = std::move(it->second);
  store->handles.erase(it);
  return 0;
}

int StoreMakeDir(TrialStore* store, const std::string& rel, std::string* error_text) {
  if (rel.empty()) return Fail(kErrAlreadyExists, "the root exists", error_text);
  hv::UniqueFd parentFd;
  std::string name;
  int r = OpenParent(*store, rel, &parentFd, &name, error_text);
  if (r != 0) return r;
  // mkdirat applies the process umask to 0777.
  if (mkdirat(parentFd.get(), name.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      // EEXIST comes for any existing object of that name, file or folder.
      return Fail(kErrAlreadyExists, "already exists", error_text);
    }
    return FailErrno(errno, kErrPathNotFound, error_text);
  }
  return 0;
}

int StoreDelete(TrialStore* store, const std::string& rel, std::string* error_text) {
  if (rel.empty()) return Fail(kErrAccessDenied, "the root cannot be deleted", error_text);
  hv::UniqueFd parentFd;
  std::string name;
  int r = OpenParent(*store, rel, &parentFd, &name, error_text);
  if (r != 0) return r;
  EntryInfo info;
  bool link = false;
  // The name itself is examined, not what a link leads to.
  r = StatAt(parentFd.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, &info, &link);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
  if (link) {
    // Links that lead out of the root are not part of the store at all.
    hv::UniqueFd target;
    r = OpenBeneath(*store, rel, O_PATH, &target);
    // A dangling link fails this open too and is answered as not found.
    if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
  }
  // A link is removed, never its target; AT_REMOVEDIR is used only for a real folder.
  if (unlinkat(parentFd.get(), name.c_str(), info.dir && !link ? AT_REMOVEDIR : 0) != 0) {
    // Removing a non-empty folder can fail with either ENOTEMPTY or EEXIST.
    if (errno == ENOTEMPTY || errno == EEXIST) {
      return Fail(kErrDirNotEmpty, "folder not empty", error_text);
    }
    return FailErrno(errno, kErrFileNotFound, error_text);
  }
  return 0;
}

int StoreMove(TrialStore* store, const std::string& rel, const std::string& rel_new,
              bool replace, std::string* error_text) {
  if (rel.empty() || rel_new.empty()) {
    return Fail(kErrAccessDenied, "the root cannot be moved or replaced", error_text);
  }
  hv::UniqueFd srcParent, dstParent;
  std::string src_name, dst_name;
  int r = OpenParent(*store, rel, &srcParent, &src_name, error_text);
  if (r != 0) return r;
  EntryInfo srcInfo;
  bool src_link = false;
  r = StatAt(srcParent.get(), src_name.c_str(), AT_SYMLINK_NOFOLLOW, &srcInfo, &src_link);
  if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
  if (src_link) {
    hv::UniqueFd target;
    r = OpenBeneath(*store, rel, O_PATH, &target);
    // A source link must lead to something beneath the root, as in StoreDelete.
    if (r != 0) return FailErrno(-r, kErrFileNotFound, error_text);
  }
  // A rename inside one folder (the usual case) resolves the folder once.
  std::string src_folder, dst_folder, unused;
  SplitParent(rel, &src_folder, &unused);
  SplitParent(rel_new, &dst_folder, &dst_name);
  int dst_dir = srcParent.get();
  // Example: "a/x" to "a/y" keeps srcParent for both; "a/x" to "b/x" opens "b" as well.
  if (dst_folder != src_folder) {
    r = OpenParent(*store, rel_new, &dstParent, &dst_name, error_text);
    if (r != 0) return r;
    dst_dir = dstParent.get();
  }
  // A move onto itself does nothing, once the source and both folders have been found.
  if (rel == rel_new) return 0;
  bool src_dir = srcInfo.dir && !src_link;
  // Example: rel "a" and rel_new "a/b" match on "a/", so they are refused; "ab" does not match,
  // because the compared prefix includes the slash.
  if (src_dir && rel_new.compare(0, rel.size() + 1, rel + "/") == 0) {
    return Fail(kErrAccessDenied, "a folder cannot be moved into itself", error_text);
  }

  EntryInfo dstInfo;
  bool dst_link = false;
  r = StatAt(dst_dir, dst_name.c_str(), AT_SYMLINK_NOFOLLOW, &dstInfo, &dst_link);
  bool dst_exists = r == 0;
  if (r != 0 && r != -ENOENT) return FailErrno(-r, kErrPathNotFound, error_text);
  if (dst_exists) {
    if (!replace) {
      return Fail(kErrAlreadyExists, "target exists", error_text);
    }
    // An existing folder is never replaced, even with replace set.
    if (dstInfo.dir && !dst_link) {
      return Fail(kErrAccessDenied, "target is a folder", error_text);
    }
    if (src_dir) {
      return Fail(kErrAccessDenied, "a folder cannot replace a file", error_text);
    }
    // With replace, renameat swaps the target out in one step.
    r = renameat(srcParent.get(), src_name.c_str(), dst_dir, dst_name.c_str());
  } else {
    // RENAME_NOREPLACE fails with EEXIST when a target has appeared since the check above.
    r = renameat2(srcParent.get(), src_name.c_str(), dst_dir, dst_name.c_str(),
                  RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the target was checked above.
      r = renameat(srcParent.get(), src_name.c_str(), dst_dir, dst_name.c_str());
    }
  }
  if (r != 0) {
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) {
      return Fail(kErrAlreadyExists, "target exists", error_text);
    }
    if (err == EXDEV) {
      return Fail(kErrNotSameDevice, "target lies on another file system", error_text);
    }
    // A remaining EINVAL from renameat is answered as a folder moved into itself.
    if (err == EINVAL) {
      return Fail(kErrAccessDenied, "a folder cannot be moved into itself", error_text);
    }
    return FailErrno(err, kErrFileNotFound, error_text);
  }
  return 0;
}

int StoreSetEndOfFile(TrialStore* store, uint32_t handle, uint64_t length,
                      std::string* error_text) {
  std::shared_ptr<StoreFile> file;
  // Only a handle opened for writing may change the length.
  int r = StoreWritePrepare(store, handle, &file, error_text);
  if (r != 0) return r;
  // ftruncate both shortens the file and extends it with zeros.
  if (ftruncate(file->fd.get(), static_cast<off_t>(length)) != 0) {
    int err = errno;
    return Fail(WinError(err, kErrFileNotFound), std::strerror(err), error_text);
  }
  return 0;
}

int StoreDiskInfo(TrialStore* store, std::string* body, std::string* error_text) {
  struct statvfs vfs = {};
  if (fstatvfs(store->rootFd.get(), &vfs) != 0) {
    int err = errno;
    return Fail(kErrGenFailure, std::strerror(err), error_text);
  }
  // f_frsize is the unit of the block counts; when it is 0, f_bsize is used. Example: unit 4096
  // with f_bavail 1000 gives 4096000 free bytes for the first line.
  unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  *body = hv::format("%llu\n%llu\n%llu\n%s\n", unit * vfs.f_bavail, unit * vfs.f_blocks,
                        unit * vfs.f_bfree, store->volume_name.c_str());
  return 0;
}

int StoreReadPrepare(TrialStore* store, uint32_t handle, uint64_t pos, uint64_t size,
                     std::shared_ptr<StoreFile>* file, uint64_t* length,
                     std::string* error_text) {
  int r = LookupHandle(store, handle, file, error_text);
  if (r != 0) return r;
  struct stat st = {};
  if (fstat((*file)->fd.get(), &st) != 0) {
    int err = errno;
    return Fail(kErrGenFailure, std::strerror(err), error_text);
  }
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  *length = pos >= file_size ? 0 : std::min(size, file_size - pos);
  return 0;
}

int StoreWritePrepare(TrialStore* store, uint32_t handle, std::shared_ptr<StoreFile>* file,
                      std::string* error_text) {
  int r = LookupHandle(store, handle, file, error_text);
  if (r != 0) return r;
  if (!(*file)->writable) {
    // file is emptied on refusal, so the caller gets nothing to write to.
    file->reset();
    return Fail(kErrAccessDenied, hv::format("handle %u is open for reading only", handle),
                error_text);
  }
  return 0;
}

int StoreReadAt(const StoreFile& file, uint64_t pos, char* data, size_t size,
                size_t* got_out) {
  size_t got = 0;
  // Short reads are repeated until size bytes arrive or pread gives 0 at end of file, so got can
  // end up below size.
  while (got < size) {
    ssize_t n =
        pread(file.fd.get(), data + got, size - got, static_cast<off_t>(pos + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      *got_out = got;
      // On a read error, *got_out still tells how many bytes arrived before it.
      return -WinError(errno, kErrFileNotFound);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  *got_out = got;
  return 0;
}

int StoreWriteAt(const StoreFile& file, uint64_t pos, const char* data, size_t size,
                 std::string* error_text) {
  size_t done = 0;
  // Partial writes are continued from where they stopped, and EINTR is retried, until all size
  // bytes are written.
  while (done < size) {
    ssize_t n = pwrite(file.fd.get(), data + done, size - done,
                       static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Fail(WinError(err, kErrFileNotFound), std::strerror(err), error_text);
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

size_t StoreOpenHandleCount(TrialStore* store) {
  std::lock_guard<std::mutex> lock(store->handleMutex);
  return store->handles.size();
}
