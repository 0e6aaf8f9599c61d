// The FUSE bridge over libfuse 3's path-based API: the only file that
// includes <fuse.h>.
//
// Each kernel open of a file or folder owns a FileHandle from the open until
// release/releasedir; fuse_file_info::fh points at it, so a read reaches its
// open file without a look-up. A request from a user other than the one who
// mounted is refused before anything else is done.
#define FUSE_USE_VERSION 314
#include "fuse/bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/env.h"
#include "base/mount_point.h"
#include "base/unique_fd.h"

namespace hv {

int errno_of(const Status& status) {
  switch (status.kind()) {
    case ErrorKind::kOk: return 0;
    case ErrorKind::kNotFound: return ENOENT;
    case ErrorKind::kExists: return EEXIST;
    case ErrorKind::kNotEmpty: return ENOTEMPTY;
    case ErrorKind::kNotDirectory: return ENOTDIR;
    case ErrorKind::kIsDirectory: return EISDIR;
    case ErrorKind::kAccessDenied: return EACCES;
    case ErrorKind::kBusy: return EBUSY;
    case ErrorKind::kNoSpace: return ENOSPC;
    case ErrorKind::kInvalidName: return EINVAL;
    case ErrorKind::kNameTooLong: return ENAMETOOLONG;
    case ErrorKind::kTooLarge: return EFBIG;
    case ErrorKind::kReadOnly: return EROFS;
    case ErrorKind::kNotSupported: return EPERM;
    case ErrorKind::kTimeout: return ETIMEDOUT;
    case ErrorKind::kNetwork:
    case ErrorKind::kHttpStatus:
    case ErrorKind::kSessionExpired:
    case ErrorKind::kServer:
    case ErrorKind::kBadAnswer:
    case ErrorKind::kLocalIo:
    case ErrorKind::kCancelled:
    case ErrorKind::kFailed: return EIO;
  }
  return EIO;
}

namespace {

// What the bridge keeps for one mount: constant from the mount to the
// unmount, but for the handles of the opens, under their own mutex.
struct Bridge {
  FileSystem& fs;
  Log& log;
  const uid_t owner;  // the user who mounted; nobody else is served ...
  const bool serve_others;  // ... unless mounted with allow_other
  const bool serve_root;    // ... or, for root, with allow_root

  std::mutex handles_mutex;  // guards handles
  std::unordered_map<FileHandle*, std::unique_ptr<FileHandle>> handles;
};

Bridge& bridge() { return *static_cast<Bridge*>(fuse_get_context()->private_data); }

// The bridge of a request from the owner, or null (and the refusal logged).
Bridge* allowed() {
  fuse_context* context = fuse_get_context();
  Bridge* b = static_cast<Bridge*>(context->private_data);
  if (context->uid == b->owner || b->serve_others || (b->serve_root && context->uid == 0)) {
    return b;
  }
  b->log.error("a request of user %u was refused: only user %u, who mounted, is served",
               static_cast<unsigned>(context->uid), static_cast<unsigned>(b->owner));
  return nullptr;
}

int result_of(const Status& status) { return -errno_of(status); }

FileHandle* handle_of(const fuse_file_info* fi) {
  return reinterpret_cast<FileHandle*>(static_cast<uintptr_t>(fi->fh));
}

// Keeps a new open's handle; fuse_file_info::fh points at it.
int adopt(Bridge& b, const Status& status, std::unique_ptr<FileHandle> handle, fuse_file_info* fi) {
  if (!status.ok()) return result_of(status);
  FileHandle* raw = handle.get();
  {
    std::lock_guard<std::mutex> lock(b.handles_mutex);
    b.handles.emplace(raw, std::move(handle));
  }
  fi->fh = reinterpret_cast<uintptr_t>(raw);
  return 0;
}

// Takes an open's handle back at its release.
std::unique_ptr<FileHandle> take(Bridge& b, fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(b.handles_mutex);
  auto it = b.handles.find(handle_of(fi));
  if (it == b.handles.end()) return nullptr;
  std::unique_ptr<FileHandle> handle = std::move(it->second);
  b.handles.erase(it);
  fi->fh = 0;
  return handle;
}

// ---- Attributes ----------------------------------------------------------

int on_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  if (fi != nullptr) return result_of(b->fs.getattr(*handle_of(fi), st));
  return result_of(b->fs.getattr(path, st));
}

int on_utimens(const char* path, const struct timespec[2], fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return fi != nullptr ? 0 : result_of(b->fs.change_attributes(path));
}

int on_chmod(const char* path, mode_t, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return fi != nullptr ? 0 : result_of(b->fs.change_attributes(path));
}

int on_chown(const char*, uid_t uid, gid_t gid, fuse_file_info*) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return result_of(b->fs.change_owner(uid, gid));
}

int on_link(const char*, const char*) {
  // The server knows no links.
  return -EPERM;
}

// ---- Folders ---------------------------------------------------------------

int on_opendir(const char* path, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  std::unique_ptr<FileHandle> handle;
  Status status = b->fs.opendir(path, &handle);
  if (status.ok()) {
    // The kernel keeps the entries a pass hands out, and keeps them across
    // opens while the listing has not changed.
    fi->cache_readdir = 1;
    fi->keep_cache = handle->keep_cache() ? 1 : 0;
  }
  return adopt(*b, status, std::move(handle), fi);
}

int on_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
               fuse_readdir_flags flags) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  // The listing is taken when a pass over the folder starts (offset 0, also
  // after a rewind); later offsets are served from the pass's entries.
  Status status = b->fs.read_dir(*handle_of(fi), offset == 0, [&](const std::vector<DirEntry>& entries) {
    struct stat folder {};
    folder.st_mode = S_IFDIR | 0755;
    auto plus = (flags & FUSE_READDIR_PLUS) != 0 ? FUSE_FILL_DIR_PLUS
                                                 : static_cast<fuse_fill_dir_flags>(0);
    // Offsets: 0 ".", 1 "..", 2 + i the i-th entry; each entry carries the
    // offset of the next one. "." and ".." go without attributes: libfuse
    // looks no dot entry up, and with "plus" it would hand them to the
    // kernel with inode 0, which readdir(3) skips.
    for (off_t index = std::max<off_t>(offset, 0); index < static_cast<off_t>(entries.size()) + 2;
         ++index) {
      int full = 0;
      if (index < 2) {
        full = fill(buffer, index == 0 ? "." : "..", &folder, index + 1,
                    static_cast<fuse_fill_dir_flags>(0));
      } else {
        const DirEntry& entry = entries[static_cast<size_t>(index - 2)];
        full = fill(buffer, entry.name.c_str(), &entry.st, index + 1, plus);
      }
      if (full != 0) break;
    }
  });
  return result_of(status);
}

int on_release(const char* path, fuse_file_info* fi) {
  Bridge& b = bridge();
  std::unique_ptr<FileHandle> handle = take(b, fi);
  if (!handle) return 0;
  // libfuse gives no path once the file was unlinked; the last one stays.
  if (path != nullptr) handle->set_path(path);
  // The kernel cannot be told of a failure any more; the file system logs it.
  (void)b.fs.release(*handle);
  return 0;
}

int on_mkdir(const char* path, mode_t) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return result_of(b->fs.mkdir(path));
}

int on_unlink(const char* path) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return result_of(b->fs.unlink(path));
}

int on_rmdir(const char* path) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return result_of(b->fs.rmdir(path));
}

int on_rename(const char* from, const char* to, unsigned int flags) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  // The server can only move one object (RENAME_EXCHANGE swaps two).
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  return result_of(b->fs.rename(from, to, (flags & RENAME_NOREPLACE) == 0));
}

// ---- Files -----------------------------------------------------------------

int on_open(const char* path, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  std::unique_ptr<FileHandle> handle;
  Status status = b->fs.open(path, fi->flags, &handle);
  if (status.ok()) fi->keep_cache = handle->keep_cache() ? 1 : 0;
  return adopt(*b, status, std::move(handle), fi);
}

int on_create(const char* path, mode_t, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  std::unique_ptr<FileHandle> handle;
  Status status = b->fs.create(path, fi->flags, &handle);
  if (status.ok()) fi->keep_cache = handle->keep_cache() ? 1 : 0;
  return adopt(*b, status, std::move(handle), fi);
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  if (offset < 0) return -EINVAL;
  size_t count = 0;
  Status status = b->fs.read(*handle_of(fi), static_cast<uint64_t>(offset), size, buffer, &count);
  return status.ok() ? static_cast<int>(count) : result_of(status);
}

int on_write(const char*, const char* data, size_t size, off_t offset, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  if (offset < 0) return -EINVAL;
  size_t count = 0;
  Status status = b->fs.write(*handle_of(fi), static_cast<uint64_t>(offset), size, data, &count);
  return status.ok() ? static_cast<int>(count) : result_of(status);
}

int on_flush(const char*, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return result_of(b->fs.flush(*handle_of(fi)));
}

int on_fsync(const char* path, int, fuse_file_info* fi) { return on_flush(path, fi); }

int on_truncate(const char* path, off_t size, fuse_file_info* fi) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  if (size < 0) return -EINVAL;
  if (fi != nullptr) return result_of(b->fs.truncate(*handle_of(fi), size));
  return result_of(b->fs.truncate(path, size));
}

// ---- Volume ----------------------------------------------------------------

int on_statfs(const char*, struct statvfs* st) {
  Bridge* b = allowed();
  if (b == nullptr) return -EACCES;
  return result_of(b->fs.statfs(st));
}

void* on_init(fuse_conn_info* connection, fuse_config* config) {
  // An unlinked open file is deleted at once; libfuse would otherwise
  // rename it to .fuse_hidden* on the server until it is closed.
  config->hard_remove = 1;
  config->use_ino = 0;
  // Requests on an open file are served by its handle, also once it was
  // unlinked (fstat of an unlinked open file), so they need no path.
  config->nullpath_ok = 1;
  // The server's files change behind our back: keep the 1 s attribute and
  // entry time-outs, no kernel_cache; an open keeps the kernel's pages only
  // when it found the file as the previous open did, and the kernel drops
  // them when the attributes show a new size or time (auto_inval_data).
  // O_TRUNC arrives with the open.
  config->auto_cache = 0;
  if ((connection->capable & FUSE_CAP_AUTO_INVAL_DATA) != 0) {
    connection->want |= FUSE_CAP_AUTO_INVAL_DATA;
  }
  if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) {
    connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  }
  // Reads of one open run one at a time anyway (the open file's lock); with
  // synchronous reads the kernel's read-ahead also comes in file order
  // instead of as parallel requests that reach the file shuffled, which
  // would defeat its block read-ahead window.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_ASYNC_READ);
  return fuse_get_context()->private_data;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = &on_getattr;
  ops.mkdir = &on_mkdir;
  ops.unlink = &on_unlink;
  ops.rmdir = &on_rmdir;
  ops.rename = &on_rename;
  ops.link = &on_link;
  ops.symlink = &on_link;
  ops.chmod = &on_chmod;
  ops.chown = &on_chown;
  ops.truncate = &on_truncate;
  ops.open = &on_open;
  ops.read = &on_read;
  ops.write = &on_write;
  ops.statfs = &on_statfs;
  ops.flush = &on_flush;
  ops.release = &on_release;
  ops.fsync = &on_fsync;
  ops.opendir = &on_opendir;
  ops.readdir = &on_readdir;
  ops.releasedir = &on_release;
  ops.init = &on_init;
  ops.create = &on_create;
  ops.utimens = &on_utimens;
  return ops;
}

// ---- Mounting --------------------------------------------------------------

bool is_executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// True when the FUSE device and the mount helper are there (libfuse looks
// for the helper in /usr/bin and then on PATH).
bool fuse_installed() {
  struct stat st;
  if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (is_executable("/usr/bin/fusermount3") || is_executable("/bin/fusermount3")) return true;
  std::string search;
  if (!env_var("PATH", &search)) return false;
  for (size_t start = 0; start <= search.size();) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    if (!folder.empty() && is_executable(join_path(folder, "fusermount3"))) return true;
    start = end + 1;
  }
  return false;
}

// Leaves the terminal and goes on in the background. The working folder is
// kept: relative paths of the settings must go on meaning what they meant.
bool detach_from_terminal(Log& log) {
  UniqueFd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fuse_daemonize(0) != 0) return false;
  if (cwd.is_open() && ::fchdir(cwd.get()) != 0) log.error("cannot return to the working folder");
  return true;
}

struct FuseArgsOwner {
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  ~FuseArgsOwner() { fuse_opt_free_args(&args); }
};

struct FuseDeleter {
  void operator()(fuse* f) const { fuse_destroy(f); }
};

struct LoopConfigDeleter {
  void operator()(fuse_loop_config* config) const { fuse_loop_cfg_destroy(config); }
};

// Unmounts at the end of the scope (after a normal unmount this is a no-op).
struct MountOwner {
  fuse* f;
  ~MountOwner() { fuse_unmount(f); }
};

struct SignalHandlersOwner {
  fuse_session* session;
  ~SignalHandlersOwner() {
    if (session != nullptr) fuse_remove_signal_handlers(session);
  }
};

// Tells the kernel to drop what it holds of a path (attributes and pages).
// The notice goes out on a thread of its own: dropping pages may wait for a
// request of the same file that this process must answer first. The caller
// waits a short while for it, so that its own reply (an open) reaches the
// kernel after the notice in the usual case, and never waits for long.
class KernelNotices {
 public:
  explicit KernelNotices(fuse* f) : fuse_(f), thread_([this] { run(); }) {}
  ~KernelNotices() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  KernelNotices(const KernelNotices&) = delete;
  KernelNotices& operator=(const KernelNotices&) = delete;

  void invalidate(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t ticket = ++queued_;
    paths_.push_back(path);
    wake_.notify_all();
    done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return sent_ >= ticket || stop_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !paths_.empty(); });
      if (stop_) return;
      std::string path = std::move(paths_.front());
      paths_.pop_front();
      lock.unlock();
      // -ENOENT: the kernel holds nothing of the path, which is as good.
      (void)fuse_invalidate_path(fuse_, path.c_str());
      lock.lock();
      ++sent_;
      done_.notify_all();
    }
  }

  fuse* const fuse_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::string> paths_;
  uint64_t queued_ = 0;
  uint64_t sent_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: starts when the rest is ready
};

// Releases the opens the kernel never released (the loop may end by a
// signal with files still open), so that nothing pending stays behind.
void release_remaining(Bridge& b) {
  std::unordered_map<FileHandle*, std::unique_ptr<FileHandle>> remaining;
  {
    std::lock_guard<std::mutex> lock(b.handles_mutex);
    remaining.swap(b.handles);
  }
  for (auto& [raw, handle] : remaining) (void)b.fs.release(*handle);
}

}  // namespace

MountResult serve_mount(FileSystem& fs, const FuseMountOptions& options, Log& log) {
  if (!fuse_installed()) return MountResult::kFuseMissing;
  const std::string& mount_point = options.mount_point;
  // A mount point that is mounted already is not touched (it may be dead).
  if (mount_point.empty() || is_mount_point(mount_point) || !ensure_mount_point(mount_point)) {
    return MountResult::kCannotMount;
  }
  auto given = [&](const char* name) {
    return std::find(options.extra_options.begin(), options.extra_options.end(), name) !=
           options.extra_options.end();
  };
  Bridge b{fs, log, ::getuid(), given("allow_other"), given("allow_root"), {}, {}};

  std::string mount_options = "fsname=hostvolume,subtype=vesmo";
  if (options.auto_unmount && !given("auto_unmount")) mount_options += ",auto_unmount";
  for (const std::string& option : options.extra_options) {
    // libfuse reads "\," as a comma inside a value.
    std::string escaped;
    for (char c : option) {
      if (c == ',' || c == '\\') escaped += '\\';
      escaped += c;
    }
    mount_options += "," + escaped;
  }
  std::vector<std::string> arguments = {"hostvolume", "-o", mount_options};
  if (options.debug) arguments.push_back("-d");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  FuseArgsOwner args;
  args.args = FUSE_ARGS_INIT(static_cast<int>(arguments.size()), argv.data());

  fuse_operations ops = operations();
  std::unique_ptr<fuse, FuseDeleter> f(fuse_new(&args.args, &ops, sizeof ops, &b));
  if (f == nullptr) return MountResult::kFailed;
  KernelNotices notices(f.get());
  fs.set_change_listener([&notices](const std::string& path) { notices.invalidate(path); });
  struct ListenerOwner {
    FileSystem& fs;
    ~ListenerOwner() { fs.set_change_listener(nullptr); }
  } listener{fs};
  if (fuse_mount(f.get(), mount_point.c_str()) != 0) return MountResult::kCannotMount;
  MountOwner mounted{f.get()};
  if (options.on_mounted) options.on_mounted();
  if (options.detach && !detach_from_terminal(log)) return MountResult::kFailed;
  fuse_session* session = fuse_get_session(f.get());
  SignalHandlersOwner signal_handlers{nullptr};
  if (options.handle_signals) {
    if (fuse_set_signal_handlers(session) != 0) return MountResult::kFailed;
    signal_handlers.session = session;
  }

  std::unique_ptr<fuse_loop_config, LoopConfigDeleter> loop(fuse_loop_cfg_create());
  if (loop == nullptr) return MountResult::kFailed;
  if (options.max_threads > 0) {
    fuse_loop_cfg_set_max_threads(loop.get(), options.max_threads);
    fuse_loop_cfg_set_idle_threads(loop.get(), options.max_threads);
  }
  int loop_result = fuse_loop_mt(f.get(), loop.get());
  release_remaining(b);
  // The loop ends with 0 when the file system was unmounted from outside,
  // and with the signal's number after SIGINT, SIGTERM or SIGHUP; both are
  // a normal end, and the unmount follows here.
  bool normal = loop_result == 0 || loop_result == SIGINT || loop_result == SIGTERM ||
                loop_result == SIGHUP;
  return normal ? MountResult::kUnmounted : MountResult::kFailed;
}

}  // namespace hv
