// InodeTable: the inodes the kernel holds of one mount, by the numbers the
// bridge gave them, each with the path it stands for now, the kernel's
// lookup count and the opens made on it.
//
// The kernel names files by inode; the server names them by path. An inode
// is made by the first reply that tells the kernel of a path (a lookup,
// create, mkdir or a readdirplus entry, each of which counts one lookup)
// and leaves the table when the kernel has forgotten every lookup and no
// open of it is left. A rename moves its path (and, for a folder, the path
// of every inode below it); an unlink or rmdir takes the path away, and the
// inode goes on as an unlinked one while the kernel or an open holds it, so
// that fstat(2) of an open, unlinked file is answered from its open. A name
// used again after that gets a new inode. Numbers are never used twice in
// a mount (they count up from 2; the root is 1), so they need no
// generation.
//
// Threads: every method may be called from any thread; one mutex guards
// the table and is held for one method only, never across a FileSystem
// call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/file_system.h"

namespace hv {

inline constexpr uint64_t kRootInode = 1;  // the kernel's number for the mount's root

// One kernel open of a file or folder, from open (or create, opendir) to
// release. fuse_file_info::fh points at it; the table owns it meanwhile.
struct KernelOpen {
  KernelOpen(uint64_t ino, std::unique_ptr<FileHandle> opened)
      : ino(ino), is_dir(opened && opened->is_dir()), handle(std::move(opened)) {}

  const uint64_t ino;  // the inode it was opened on
  const bool is_dir;
  // Guards handle where a request of the inode reaches the open through the
  // table (the getattr of an unlinked file) while its release takes it.
  // The kernel sends the open's own requests (read, write, flush) only
  // between its open and its release, so they use handle unlocked.
  std::mutex mutex;
  std::unique_ptr<FileHandle> handle;  // null once the release took it
};

class InodeTable {
 public:
  InodeTable();
  InodeTable(const InodeTable&) = delete;
  InodeTable& operator=(const InodeTable&) = delete;

  // The path of name in the folder inode; false when the folder has no
  // path (unknown, or unlinked).
  bool child_path(uint64_t folder, std::string_view name, std::string* path) const;
  // The current path of an inode; false when it has none (unknown, or
  // unlinked).
  bool path_of(uint64_t ino, std::string* path) const;
  // The inode that stands for a path, 0 when there is none.
  uint64_t inode_at(const std::string& path) const;
  // The inode of name in the folder inode, 0 when there is none.
  uint64_t child_inode(uint64_t folder, std::string_view name) const;
  // The inode of the folder an inode is in (the root's is the root); 0
  // when the table has none.
  uint64_t parent_of(uint64_t ino) const;

  // The kernel is told of name in folder, whose object has the type of
  // mode (S_IFDIR or S_IFREG): returns its inode, with the lookup count
  // raised by one. An inode of another type at the path is unlinked first
  // (the server replaced the object), and a new one made. 0 (nothing
  // counted) when the folder has no path any more.
  uint64_t enter(uint64_t folder, std::string_view name, mode_t mode);
  // FORGET: the kernel drops count lookups. An inode with no lookups and
  // no opens leaves the table. The root never does.
  void forget(uint64_t ino, uint64_t count);

  // name in folder was deleted: its inode, and for a folder every inode
  // below it, lose their paths.
  void remove(uint64_t folder, std::string_view name);
  // A rename: the inode at the source, and every inode below it, take the
  // new paths; what stood at the target (and below it) is unlinked.
  void move(uint64_t from_folder, std::string_view from_name, uint64_t to_folder,
            std::string_view to_name);
  // The server shows an object with the type of mode at the inode's path:
  // true when the inode is of that type. Else the object was replaced by
  // one of another type, which the inode does not stand for: the inode
  // loses its path, and false.
  bool confirm(uint64_t ino, mode_t mode);
  // True for an inode that lost its path and lives on.
  bool is_unlinked(uint64_t ino) const;

  // Keeps an open of an inode in the table; false when the table lacks
  // the inode (the kernel holds a lookup of every inode it opens).
  [[nodiscard]] bool add_open(std::shared_ptr<KernelOpen> open);
  // Takes an open out at its release; the inode leaves the table when the
  // kernel holds it no longer either. Null for an open the table lacks.
  std::shared_ptr<KernelOpen> take_open(const KernelOpen* open);
  // Some open of a file inode, null when there is none.
  std::shared_ptr<KernelOpen> any_file_open(uint64_t ino) const;
  // Takes every open out (the mount ends).
  std::vector<std::shared_ptr<KernelOpen>> take_all_opens();

  // The lookup count of an inode (0 for one the table lacks) and how many
  // inodes the table holds, the root included.
  uint64_t lookups(uint64_t ino) const;
  size_t size() const;

 private:
  struct Inode {
    std::string path;       // the current path; the last one once unlinked
    mode_t type = 0;        // S_IFDIR or S_IFREG
    bool unlinked = false;  // the path is gone; the inode lives on
    uint64_t lookups = 0;   // the kernel's lookup count
    std::vector<std::shared_ptr<KernelOpen>> opens;
  };

  // Under mutex_: the path of a name in a folder ("" when the folder has
  // no path); the inodes at path and below it lose their paths; an inode
  // nobody holds leaves the table.
  std::string child_path_locked(uint64_t folder, std::string_view name) const;
  void unlink_tree_locked(const std::string& path);
  void drop_if_unused_locked(std::unordered_map<uint64_t, Inode>::iterator it);

  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<uint64_t, Inode> inodes_;
  // The inodes with a path, by path. Sorted, so that the inodes below a
  // folder ("/a/...") follow each other.
  std::map<std::string, uint64_t, std::less<>> paths_;
  uint64_t next_ino_ = kRootInode + 1;
};

}  // namespace hv
