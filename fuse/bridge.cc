// The FUSE bridge over libfuse 3's low-level API: the only file that
// includes libfuse's headers.
//
// The kernel names objects by inode, the FileSystem by path: the bridge's
// InodeTable gives each inode its current path, counts the kernel's
// lookups of it and keeps its opens. Every reply that tells the kernel of
// an inode (an entry, a create, a readdirplus entry) counts one lookup;
// when such a reply cannot be delivered (the request was interrupted), the
// count is taken back at once, as the kernel never learnt of it.
//
// Each kernel open of a file or folder owns a FileHandle from the open
// until release/releasedir, kept in a KernelOpen in the table;
// fuse_file_info::fh points at it, so a read reaches its open file without
// a look-up. A request from a user other than the one who mounted is
// refused before anything else is done.
#define FUSE_USE_VERSION 314
#include "fuse/bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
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
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/mount_point.h"
#include "base/unique_fd.h"
#include "fuse/inode_table.h"
#include "fuse/reply_options.h"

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

// The inode number a folder entry shows when the kernel was told of no
// inode for it (0 would make readdir(3) skip the entry).
constexpr ino_t kUnknownInode = 0xffffffff;

// What the bridge keeps for one mount: constant from the mount to the
// unmount, but for the inode table, which guards itself.
struct Bridge {
  FileSystem& fs;
  Log& log;
  const uid_t owner;        // the user who mounted; nobody else is served ...
  const bool serve_others;  // ... unless mounted with allow_other
  const bool serve_root;    // ... or, for root, with allow_root
  const ReplyOptions reply;
  InodeTable inodes;
};

Bridge& bridge_of(fuse_req_t req) { return *static_cast<Bridge*>(fuse_req_userdata(req)); }

// The bridge of a request from the owner, or null: the request is then
// refused (and the refusal logged).
Bridge* allowed(fuse_req_t req) {
  Bridge& b = bridge_of(req);
  const uid_t uid = fuse_req_ctx(req)->uid;
  if (uid == b.owner || b.serve_others || (b.serve_root && uid == 0)) return &b;
  b.log.error("a request of user %u was refused: only user %u, who mounted, is served",
              static_cast<unsigned>(uid), static_cast<unsigned>(b.owner));
  fuse_reply_err(req, EACCES);
  return nullptr;
}

void reply_status(fuse_req_t req, const Status& status) { fuse_reply_err(req, errno_of(status)); }

KernelOpen& open_of(const fuse_file_info* fi) {
  return *reinterpret_cast<KernelOpen*>(static_cast<uintptr_t>(fi->fh));
}

FileHandle& handle_of(const fuse_file_info* fi) { return *open_of(fi).handle; }

// What the kernel is shown of an object: its inode's number, and the
// permissions and owner the mount options ask for.
void present(const Bridge& b, uint64_t ino, struct stat* st) {
  st->st_ino = static_cast<ino_t>(ino);
  if (b.reply.set_mode) st->st_mode = (st->st_mode & S_IFMT) | (0777 & ~b.reply.umask);
  if (b.reply.set_uid) st->st_uid = b.reply.uid;
  if (b.reply.set_gid) st->st_gid = b.reply.gid;
}

fuse_entry_param entry_of(const Bridge& b, uint64_t ino, const struct stat& st) {
  fuse_entry_param e{};
  e.ino = ino;
  e.attr = st;
  present(b, ino, &e.attr);
  e.attr_timeout = b.reply.attr_timeout;
  e.entry_timeout = b.reply.entry_timeout;
  return e;
}

// Tells the kernel of name in parent, found with the attributes st.
void reply_entry(fuse_req_t req, Bridge& b, fuse_ino_t parent, const char* name,
                 const struct stat& st) {
  const uint64_t ino = b.inodes.enter(parent, name, st.st_mode);
  // The folder lost its path meanwhile (an rmdir or a rename over it).
  if (ino == 0) return (void)fuse_reply_err(req, ENOENT);
  fuse_entry_param e = entry_of(b, ino, st);
  if (fuse_reply_entry(req, &e) != 0) b.inodes.forget(ino, 1);
}

// The attributes of an inode: by the open the kernel names (for files),
// else by the inode's path. A file whose path is gone (unlinked here, or
// deleted on the server) is answered from an open of it while there is
// one, as a local file system answers fstat(2) of an open, unlinked file.
Status attributes_of(Bridge& b, fuse_ino_t ino, fuse_file_info* fi, struct stat* st) {
  Status status(ErrorKind::kNotFound);
  if (fi != nullptr && !open_of(fi).is_dir) {
    status = b.fs.getattr(handle_of(fi), st);
  } else {
    std::string path;
    if (b.inodes.path_of(ino, &path)) {
      status = b.fs.getattr(path, st);
      // Another type of object at the path is not this inode's.
      if (status.ok() && !b.inodes.confirm(ino, st->st_mode)) status = Status(ErrorKind::kNotFound);
    }
    if (status.is(ErrorKind::kNotFound)) {
      if (std::shared_ptr<KernelOpen> open = b.inodes.any_file_open(ino)) {
        std::lock_guard<std::mutex> lock(open->mutex);
        if (open->handle) status = b.fs.getattr(*open->handle, st);
      }
    }
  }
  if (status.ok() && b.inodes.is_unlinked(ino)) st->st_nlink = 0;
  return status;
}

// Keeps a new open of an inode in the table and points fi at it; null
// (and the open released) when the table lacks the inode.
KernelOpen* keep_open(Bridge& b, uint64_t ino, std::unique_ptr<FileHandle> handle,
                      fuse_file_info* fi) {
  auto open = std::make_shared<KernelOpen>(ino, std::move(handle));
  KernelOpen* raw = open.get();
  if (!b.inodes.add_open(open)) {
    (void)b.fs.release(*open->handle);
    return nullptr;
  }
  fi->fh = reinterpret_cast<uintptr_t>(raw);
  return raw;
}

// Ends an open: it leaves the table (no getattr finds it any more), then
// the FileSystem releases it. A failure cannot be told to the kernel any
// more; the file system logs it.
void release_taken(Bridge& b, const std::shared_ptr<KernelOpen>& open) {
  if (!open) return;
  std::unique_ptr<FileHandle> handle;
  {
    std::lock_guard<std::mutex> lock(open->mutex);
    handle = std::move(open->handle);
  }
  // Released without the open's lock: the release talks to the server.
  if (handle) (void)b.fs.release(*handle);
}

void end_open(Bridge& b, const KernelOpen* raw) { release_taken(b, b.inodes.take_open(raw)); }

// Tells the kernel of a new open; one it no longer waits for (the open
// was interrupted) is ended at once, or nobody would release it.
void reply_open(fuse_req_t req, Bridge& b, uint64_t ino, std::unique_ptr<FileHandle> handle,
                fuse_file_info* fi) {
  KernelOpen* open = keep_open(b, ino, std::move(handle), fi);
  if (open == nullptr) return (void)fuse_reply_err(req, ENOENT);
  if (fuse_reply_open(req, fi) != 0) end_open(b, open);
}

// ---- Names -----------------------------------------------------------------

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  std::string path;
  if (!b->inodes.child_path(parent, name, &path)) return (void)fuse_reply_err(req, ENOENT);
  struct stat st {};
  Status status = b->fs.getattr(path, &st);
  if (status.is(ErrorKind::kNotFound) && b->reply.negative_timeout > 0) {
    // Inode 0: the kernel keeps the name's absence for negative_timeout.
    fuse_entry_param e{};
    e.entry_timeout = b->reply.negative_timeout;
    return (void)fuse_reply_entry(req, &e);
  }
  if (!status.ok()) return reply_status(req, status);
  reply_entry(req, *b, parent, name, st);
}

void on_forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  bridge_of(req).inodes.forget(ino, count);
  fuse_reply_none(req);
}

void on_forget_multi(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  InodeTable& inodes = bridge_of(req).inodes;
  for (size_t i = 0; i < count; ++i) inodes.forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void on_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  std::string path;
  if (!b->inodes.child_path(parent, name, &path)) return (void)fuse_reply_err(req, ENOENT);
  if (Status status = b->fs.mkdir(path); !status.ok()) return reply_status(req, status);
  struct stat st {};
  if (Status status = b->fs.getattr(path, &st); !status.ok()) return reply_status(req, status);
  reply_entry(req, *b, parent, name, st);
}

// Deletes a file (rmdir false) or a folder; the inode lives on, without a
// path, while the kernel or an open holds it.
void remove_name(fuse_req_t req, fuse_ino_t parent, const char* name, bool rmdir) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  std::string path;
  if (!b->inodes.child_path(parent, name, &path)) return (void)fuse_reply_err(req, ENOENT);
  Status status = rmdir ? b->fs.rmdir(path) : b->fs.unlink(path);
  if (status.ok()) b->inodes.remove(parent, name);
  reply_status(req, status);
}

void on_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove_name(req, parent, name, false);
}

void on_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove_name(req, parent, name, true);
}

void on_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  // The server can only move one object (RENAME_EXCHANGE swaps two).
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    return (void)fuse_reply_err(req, EINVAL);
  }
  std::string from;
  std::string to;
  if (!b->inodes.child_path(parent, name, &from) ||
      !b->inodes.child_path(new_parent, new_name, &to)) {
    return (void)fuse_reply_err(req, ENOENT);
  }
  Status status = b->fs.rename(from, to, (flags & RENAME_NOREPLACE) == 0);
  if (status.ok()) b->inodes.move(parent, name, new_parent, new_name);
  reply_status(req, status);
}

void on_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
  // The server knows no links.
  fuse_reply_err(req, EPERM);
}

void on_symlink(fuse_req_t req, const char*, fuse_ino_t, const char*) {
  fuse_reply_err(req, EPERM);
}

// ---- Attributes ------------------------------------------------------------

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  struct stat st {};
  if (Status status = attributes_of(*b, ino, fi, &st); !status.ok()) {
    return reply_status(req, status);
  }
  present(*b, ino, &st);
  fuse_reply_attr(req, &st, b->reply.attr_timeout);
}

// Permissions and times are nothing the server can store: a change is
// accepted for an object that exists (an open one does). The owner can
// only be "set" to the mount's owner. The size is cut or extended on the
// open the kernel names, else by the path.
void on_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  std::string path;
  const bool has_path = b->inodes.path_of(ino, &path);
  auto accept_change = [&] {
    return fi != nullptr || !has_path ? Status() : b->fs.change_attributes(path);
  };
  constexpr int kTimes =
      FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW;
  Status status;
  if ((to_set & (FUSE_SET_ATTR_MODE | kTimes)) != 0) status = accept_change();
  if (status.ok() && (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
    status = b->fs.change_owner((to_set & FUSE_SET_ATTR_UID) != 0 ? attr->st_uid : uid_t(-1),
                                (to_set & FUSE_SET_ATTR_GID) != 0 ? attr->st_gid : gid_t(-1));
  }
  if (status.ok() && (to_set & FUSE_SET_ATTR_SIZE) != 0) {
    if (attr->st_size < 0) return (void)fuse_reply_err(req, EINVAL);
    if (fi != nullptr) {
      status = b->fs.truncate(handle_of(fi), attr->st_size);
    } else {
      status = has_path ? b->fs.truncate(path, attr->st_size) : Status(ErrorKind::kNotFound);
    }
  }
  if (!status.ok()) return reply_status(req, status);
  struct stat st {};
  if (status = attributes_of(*b, ino, fi, &st); !status.ok()) return reply_status(req, status);
  present(*b, ino, &st);
  fuse_reply_attr(req, &st, b->reply.attr_timeout);
}

// ---- Folders ---------------------------------------------------------------

void on_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  std::string path;
  if (!b->inodes.path_of(ino, &path)) return (void)fuse_reply_err(req, ENOENT);
  std::unique_ptr<FileHandle> handle;
  if (Status status = b->fs.opendir(path, &handle); !status.ok()) return reply_status(req, status);
  // The kernel keeps the entries a pass hands out, and keeps them across
  // opens while the listing has not changed.
  fi->cache_readdir = 1;
  fi->keep_cache = handle->keep_cache() ? 1 : 0;
  reply_open(req, *b, ino, std::move(handle), fi);
}

// The entries of one readdir reply, as many as the kernel's size allows.
// With plus, every entry but "." and ".." tells the kernel of its inode
// and counts a lookup; "." and ".." go without attributes (the kernel
// resolves dot names itself).
class FolderReply {
 public:
  FolderReply(fuse_req_t req, Bridge& b, fuse_ino_t folder, size_t size, bool plus)
      : req_(req), b_(b), folder_(folder), plus_(plus), buffer_(size) {}

  // Each add returns false, adding nothing, when the entry does not fit;
  // next is the offset of the entry after it.
  bool add_dot(bool parent, off_t next) {
    struct stat st {};
    st.st_mode = S_IFDIR;
    const uint64_t dot = parent ? b_.inodes.parent_of(folder_) : folder_;
    st.st_ino = dot != 0 ? static_cast<ino_t>(dot) : kUnknownInode;
    const char* name = parent ? ".." : ".";
    if (!plus_) return fits(fuse_add_direntry(req_, at(), room(), name, &st, next));
    fuse_entry_param e{};  // inode 0: no attributes, nothing counted
    e.attr = st;
    return fits(fuse_add_direntry_plus(req_, at(), room(), name, &e, next));
  }

  bool add(const DirEntry& entry, off_t next) {
    if (!plus_) {
      struct stat st {};
      st.st_mode = entry.st.st_mode;
      const uint64_t known = b_.inodes.child_inode(folder_, entry.name);
      st.st_ino = known != 0 ? static_cast<ino_t>(known) : kUnknownInode;
      return fits(fuse_add_direntry(req_, at(), room(), entry.name.c_str(), &st, next));
    }
    const uint64_t ino = b_.inodes.enter(folder_, entry.name, entry.st.st_mode);
    fuse_entry_param e{};
    if (ino != 0) {
      e = entry_of(b_, ino, entry.st);
    } else {  // the folder lost its path: the name goes without attributes
      e.attr.st_mode = entry.st.st_mode;
      e.attr.st_ino = kUnknownInode;
    }
    if (!fits(fuse_add_direntry_plus(req_, at(), room(), entry.name.c_str(), &e, next))) {
      if (ino != 0) b_.inodes.forget(ino, 1);
      return false;
    }
    if (ino != 0) counted_.push_back(ino);
    return true;
  }

  // Sends the entries; when they do not reach the kernel, the lookups they
  // counted are taken back.
  void send() {
    if (fuse_reply_buf(req_, buffer_.data(), used_) == 0) return;
    for (uint64_t ino : counted_) b_.inodes.forget(ino, 1);
  }

 private:
  char* at() { return buffer_.data() + used_; }
  size_t room() const { return buffer_.size() - used_; }
  bool fits(size_t length) {
    if (length > room()) return false;
    used_ += length;
    return true;
  }

  const fuse_req_t req_;
  Bridge& b_;
  const fuse_ino_t folder_;
  const bool plus_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  std::vector<uint64_t> counted_;  // the inodes this reply counts a lookup of
};

// One reply of a pass over a folder. The listing is taken when a pass
// starts (offset 0, also after a rewind); later offsets are served from the
// pass's entries. Offsets: 0 ".", 1 "..", 2 + i the i-th entry; each entry
// carries the offset of the next one.
void read_folder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi,
                 bool plus) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  FolderReply reply(req, *b, ino, size, plus);
  if (offset == 0) {
    // A pass lists the folder where it is now (it may have been renamed
    // while open; another folder may have its old name). The kernel sends
    // one readdir of an open at a time, so nothing else reads the path.
    std::string path;
    if (b->inodes.path_of(ino, &path)) handle_of(fi).set_path(std::move(path));
  }
  auto fill = [&](const std::vector<DirEntry>& entries) {
    const off_t end = static_cast<off_t>(entries.size()) + 2;
    for (off_t index = std::max<off_t>(offset, 0); index < end; ++index) {
      const bool added = index < 2 ? reply.add_dot(index == 1, index + 1)
                                   : reply.add(entries[static_cast<size_t>(index - 2)], index + 1);
      if (!added) break;
    }
  };
  if (Status status = b->fs.read_dir(handle_of(fi), offset == 0, fill); !status.ok()) {
    return reply_status(req, status);
  }
  reply.send();
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
  read_folder(req, ino, size, offset, fi, false);
}

void on_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
  read_folder(req, ino, size, offset, fi, true);
}

void on_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  end_open(bridge_of(req), &open_of(fi));
  fuse_reply_err(req, 0);
}

// ---- Files -----------------------------------------------------------------

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  std::string path;
  if (!b->inodes.path_of(ino, &path)) return (void)fuse_reply_err(req, ENOENT);
  std::unique_ptr<FileHandle> handle;
  if (Status status = b->fs.open(path, fi->flags, &handle); !status.ok()) {
    return reply_status(req, status);
  }
  if (handle->is_dir()) {
    // The kernel opens a file, but the server has a folder there now.
    (void)b->fs.release(*handle);
    (void)b->inodes.confirm(ino, S_IFDIR);
    return (void)fuse_reply_err(req, EISDIR);
  }
  fi->keep_cache = b->reply.kernel_cache || handle->keep_cache() ? 1 : 0;
  reply_open(req, *b, ino, std::move(handle), fi);
}

// Creates (or opens) a file and tells the kernel of it and of the open;
// with fi null, the open ends at once (mknod).
void make_file(fuse_req_t req, Bridge& b, fuse_ino_t parent, const char* name, int flags,
               fuse_file_info* fi) {
  std::string path;
  if (!b.inodes.child_path(parent, name, &path)) return (void)fuse_reply_err(req, ENOENT);
  std::unique_ptr<FileHandle> handle;
  if (Status status = b.fs.create(path, flags, &handle); !status.ok()) {
    return reply_status(req, status);
  }
  struct stat st {};
  Status status = handle->is_dir() ? Status(ErrorKind::kIsDirectory) : b.fs.getattr(*handle, &st);
  if (!status.ok() || fi == nullptr) {
    (void)b.fs.release(*handle);
    if (!status.ok()) return reply_status(req, status);
    return reply_entry(req, b, parent, name, st);
  }
  const uint64_t ino = b.inodes.enter(parent, name, st.st_mode);
  if (ino == 0) {
    (void)b.fs.release(*handle);
    return (void)fuse_reply_err(req, ENOENT);
  }
  fi->keep_cache = b.reply.kernel_cache || handle->keep_cache() ? 1 : 0;
  KernelOpen* open = keep_open(b, ino, std::move(handle), fi);
  if (open == nullptr) return (void)fuse_reply_err(req, ENOENT);
  fuse_entry_param e = entry_of(b, ino, st);
  if (fuse_reply_create(req, &e, fi) != 0) {
    end_open(b, open);
    b.inodes.forget(ino, 1);
  }
}

void on_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  make_file(req, *b, parent, name, fi->flags, fi);
}

void on_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  // The server keeps files and folders only.
  if (!S_ISREG(mode)) return (void)fuse_reply_err(req, EPERM);
  make_file(req, *b, parent, name, O_CREAT | O_EXCL | O_WRONLY, nullptr);
}

void on_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  if (offset < 0) return (void)fuse_reply_err(req, EINVAL);
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  size_t count = 0;
  Status status =
      b->fs.read(handle_of(fi), static_cast<uint64_t>(offset), size, buffer.get(), &count);
  if (!status.ok()) return reply_status(req, status);
  fuse_reply_buf(req, buffer.get(), count);
}

void on_write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset,
              fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  if (offset < 0) return (void)fuse_reply_err(req, EINVAL);
  size_t count = 0;
  Status status = b->fs.write(handle_of(fi), static_cast<uint64_t>(offset), size, data, &count);
  if (!status.ok()) return reply_status(req, status);
  fuse_reply_write(req, count);
}

void on_flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  reply_status(req, b->fs.flush(handle_of(fi)));
}

void on_fsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info* fi) { on_flush(req, ino, fi); }

// ---- Volume ----------------------------------------------------------------

void on_statfs(fuse_req_t req, fuse_ino_t) {
  Bridge* b = allowed(req);
  if (b == nullptr) return;
  struct statvfs st {};
  if (Status status = b->fs.statfs(&st); !status.ok()) return reply_status(req, status);
  fuse_reply_statfs(req, &st);
}

void on_init(void*, fuse_conn_info* connection) {
  // The server's files change behind our back: names and attributes are
  // kept for short time-outs (1 s unless the options say otherwise), an
  // open keeps the kernel's pages only when it found the file as the
  // previous open did, and the kernel drops them when the attributes show
  // a new size or time (auto_inval_data). O_TRUNC arrives with the open.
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
  // Every pass over a folder comes with the entries' attributes (they are
  // in the listing anyway): by itself the kernel asks for them only in the
  // first part of a large folder, and a stat of each later name would then
  // cost a look-up.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.init = &on_init;
  ops.lookup = &on_lookup;
  ops.forget = &on_forget;
  ops.forget_multi = &on_forget_multi;
  ops.getattr = &on_getattr;
  ops.setattr = &on_setattr;
  ops.mknod = &on_mknod;
  ops.mkdir = &on_mkdir;
  ops.unlink = &on_unlink;
  ops.rmdir = &on_rmdir;
  ops.rename = &on_rename;
  ops.link = &on_link;
  ops.symlink = &on_symlink;
  ops.open = &on_open;
  ops.create = &on_create;
  ops.read = &on_read;
  ops.write = &on_write;
  ops.flush = &on_flush;
  ops.fsync = &on_fsync;
  ops.release = &on_release;
  ops.opendir = &on_opendir;
  ops.readdir = &on_readdir;
  ops.readdirplus = &on_readdirplus;
  ops.releasedir = &on_release;
  ops.statfs = &on_statfs;
  return ops;
}

// ---- Mounting --------------------------------------------------------------

// True when the FUSE device and the mount helper are there.
bool fuse_installed() {
  struct stat st;
  return ::stat("/dev/fuse", &st) == 0 && S_ISCHR(st.st_mode) && executable_on_path("fusermount3");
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

struct SessionDeleter {
  void operator()(fuse_session* session) const { fuse_session_destroy(session); }
};

struct LoopConfigDeleter {
  void operator()(fuse_loop_config* config) const { fuse_loop_cfg_destroy(config); }
};

// Unmounts at the end of the scope (after a normal unmount this is a no-op).
struct MountOwner {
  fuse_session* session;
  ~MountOwner() { fuse_session_unmount(session); }
};

struct SignalHandlersOwner {
  fuse_session* session;
  ~SignalHandlersOwner() {
    if (session != nullptr) fuse_remove_signal_handlers(session);
  }
};

// Tells the kernel to drop what it holds of an inode (attributes and
// pages). The notice goes out on a thread of its own: dropping pages may
// wait for a request of the same file that this process must answer first.
// The caller waits a short while for it, so that its own reply (an open)
// reaches the kernel after the notice in the usual case, and never waits
// for long.
class KernelNotices {
 public:
  explicit KernelNotices(fuse_session* session) : session_(session), thread_([this] { run(); }) {}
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

  void invalidate(uint64_t ino) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t ticket = ++queued_;
    inodes_.push_back(ino);
    wake_.notify_all();
    done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return sent_ >= ticket || stop_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !inodes_.empty(); });
      if (stop_) return;
      uint64_t ino = inodes_.front();
      inodes_.pop_front();
      lock.unlock();
      // -ENOENT: the kernel holds nothing of the inode, which is as good.
      (void)fuse_lowlevel_notify_inval_inode(session_, ino, 0, 0);
      lock.lock();
      ++sent_;
      done_.notify_all();
    }
  }

  fuse_session* const session_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<uint64_t> inodes_;
  uint64_t queued_ = 0;
  uint64_t sent_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: starts when the rest is ready
};

// Releases the opens the kernel never released (the loop may end by a
// signal with files still open), so that nothing pending stays behind.
void release_remaining(Bridge& b) {
  for (const std::shared_ptr<KernelOpen>& open : b.inodes.take_all_opens()) release_taken(b, open);
}

}  // namespace

MountResult serve_mount(FileSystem& fs, const FuseMountOptions& options, Log& log) {
  if (!fuse_installed()) return MountResult::kFuseMissing;
  const std::string& mount_point = options.mount_point;
  // A mount point that is mounted already is not touched (it may be dead).
  if (mount_point.empty() || is_mount_point(mount_point) || !ensure_mount_point(mount_point)) {
    return MountResult::kCannotMount;
  }
  // The options that shape the replies are the bridge's; libfuse's session
  // takes the rest.
  std::vector<std::string> passed_on = options.extra_options;
  ReplyOptions reply;
  std::string bad;
  if (!take_reply_options(&passed_on, &reply, &bad)) {
    log.error("the mount option %s needs a number", bad.c_str());
    return MountResult::kFailed;
  }
  auto given = [&](const char* name) {
    return std::find(passed_on.begin(), passed_on.end(), name) != passed_on.end();
  };
  Bridge b{fs, log, ::getuid(), given("allow_other"), given("allow_root"), reply, {}};

  std::string mount_options = "fsname=hostvolume,subtype=vesmo";
  if (options.auto_unmount && !given("auto_unmount")) mount_options += ",auto_unmount";
  for (const std::string& option : passed_on) {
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

  const fuse_lowlevel_ops ops = operations();
  std::unique_ptr<fuse_session, SessionDeleter> session(
      fuse_session_new(&args.args, &ops, sizeof ops, &b));
  if (session == nullptr) return MountResult::kFailed;
  if (fuse_session_mount(session.get(), mount_point.c_str()) != 0) {
    return MountResult::kCannotMount;
  }
  MountOwner mounted{session.get()};
  if (options.on_mounted) options.on_mounted();
  // Going to the background forks: threads exist from here on only.
  if (options.detach && !detach_from_terminal(log)) return MountResult::kFailed;
  KernelNotices notices(session.get());
  // Paths the kernel holds no inode of need no notice.
  fs.set_change_listener([&b, &notices](const std::string& path) {
    if (uint64_t ino = b.inodes.inode_at(path); ino != 0) notices.invalidate(ino);
  });
  struct ListenerOwner {
    FileSystem& fs;
    ~ListenerOwner() { fs.set_change_listener(nullptr); }
  } listener{fs};
  SignalHandlersOwner signal_handlers{nullptr};
  if (options.handle_signals) {
    if (fuse_set_signal_handlers(session.get()) != 0) return MountResult::kFailed;
    signal_handlers.session = session.get();
  }

  std::unique_ptr<fuse_loop_config, LoopConfigDeleter> loop(fuse_loop_cfg_create());
  if (loop == nullptr) return MountResult::kFailed;
  if (options.max_threads > 0) {
    fuse_loop_cfg_set_max_threads(loop.get(), options.max_threads);
    fuse_loop_cfg_set_idle_threads(loop.get(), options.max_threads);
  }
  int loop_result = fuse_session_loop_mt(session.get(), loop.get());
  release_remaining(b);
  // The loop ends with 0 when the file system was unmounted from outside,
  // and with the signal's number after SIGINT, SIGTERM or SIGHUP; both are
  // a normal end, and the unmount follows here.
  bool normal =
      loop_result == 0 || loop_result == SIGINT || loop_result == SIGTERM || loop_result == SIGHUP;
  return normal ? MountResult::kUnmounted : MountResult::kFailed;
}

}  // namespace hv
