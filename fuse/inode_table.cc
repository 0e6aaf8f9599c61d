/*
 * Keeps two maps in step under one mutex: inodes_ maps each number to its Inode record, and paths_
 * maps each path still held to its number. Every public method takes the lock once and works
 * through the _locked helpers, which expect it held. Lookups and opens keep a record alive.
 * unlink_tree_locked takes inodes out of paths_ and marks them unlinked, and drop_if_unused_locked
 * erases a record once no lookup and no open is left on it.
 */
#include "fuse/inode_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace hv {

// The root gets no lookup count; drop_if_unused_locked skips kRootInode, so the root stays for the
// whole mount.
InodeTable::InodeTable() {
  Inode root;
  root.path = "/";
  root.type = S_IFDIR;
  inodes_.emplace(kRootInode, std::move(root));
  paths_.emplace("/", kRootInode);
}

// An unlinked folder gives "", so no child path is built under a path it no longer stands for;
// every caller reads "" as "no path".
std::string InodeTable::child_path_locked(uint64_t folder, std::string_view name) const {
  auto it = inodes_.find(folder);
  if (it == inodes_.end() || it->second.unlinked) return std::string();
  return hv::child_path(it->second.path, name);
}

bool InodeTable::child_path(uint64_t folder, std::string_view name, std::string* path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *path = child_path_locked(folder, name);
  return !path->empty();
}

bool InodeTable::path_of(uint64_t ino, std::string* path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end() || it->second.unlinked) return false;
  *path = it->second.path;
  return true;
}

uint64_t InodeTable::inode_at(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = paths_.find(path);
  return it == paths_.end() ? 0 : it->second;
}

uint64_t InodeTable::child_inode(uint64_t folder, std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path = child_path_locked(folder, name);
  if (path.empty()) return 0;
  auto it = paths_.find(path);
  return it == paths_.end() ? 0 : it->second;
}

uint64_t InodeTable::parent_of(uint64_t ino) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end() || it->second.unlinked) return 0;
  // The parent is found by the current path, so it follows any move; a parent path with no entry
  // in paths_ gives 0.
  auto parent = paths_.find(parent_path(it->second.path));
  return parent == paths_.end() ? 0 : parent->second;
}

uint64_t InodeTable::enter(uint64_t folder, std::string_view name, mode_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path = child_path_locked(folder, name);
  if (path.empty()) return 0;
  const mode_t type = mode & S_IFMT;
  // A repeated lookup of the same path and type raises the count on the existing inode: looking up
  // "a" in the root twice gives one number with lookups 2.
  if (auto known = paths_.find(path); known != paths_.end()) {
    Inode& inode = inodes_.at(known->second);
    if (inode.type == type) {
      ++inode.lookups;
      return known->second;
    }
    // The kernel would take the old inode for the new object and mark it
    // bad; a new number lets it drop the old one cleanly.
    unlink_tree_locked(path);
  }
  // next_ino_ only grows, so a name that is replaced or removed never gets back an old number.
  const uint64_t ino = next_ino_++;
  Inode inode;
  inode.path = path;
  inode.type = type;
  inode.lookups = 1;
  inodes_.emplace(ino, std::move(inode));
  paths_.emplace(std::move(path), ino);
  return ino;
}

void InodeTable::forget(uint64_t ino, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return;
  // The subtraction is clamped so a count above the one held leaves 0 rather than wrapping:
  // lookups 2, forget 5 gives 0.
  it->second.lookups -= std::min(count, it->second.lookups);
  drop_if_unused_locked(it);
}

void InodeTable::drop_if_unused_locked(std::unordered_map<uint64_t, Inode>::iterator it) {
  const Inode& inode = it->second;
  // The last path of an unlinked inode may belong to a newer inode by now, so paths_ is erased
  // only while this inode still owns that path.
  if (it->first == kRootInode || inode.lookups > 0 || !inode.opens.empty()) return;
  if (!inode.unlinked) paths_.erase(inode.path);
  inodes_.erase(it);
}

void InodeTable::unlink_tree_locked(const std::string& path) {
  std::vector<uint64_t> gone;
  if (auto it = paths_.find(path); it != paths_.end()) {
    gone.push_back(it->second);
    paths_.erase(it);
  }
  // In the sorted map, everything below path starts at lower_bound(prefix) and runs on without a
  // gap; for "/a" the prefix "/a/" takes "/a/x" but not "/ab" or "/a.b".
  const std::string prefix = path + '/';
  for (auto it = paths_.lower_bound(prefix); it != paths_.end() && it->first.starts_with(prefix);) {
    gone.push_back(it->second);
    it = paths_.erase(it);
  }
  // Every inode with a path is held by a lookup or an open, so each of
  // these stays in the table.
  for (uint64_t ino : gone) inodes_.at(ino).unlinked = true;
}

void InodeTable::remove(uint64_t folder, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path = child_path_locked(folder, name);
  if (!path.empty()) unlink_tree_locked(path);
}

void InodeTable::move(uint64_t from_folder, std::string_view from_name, uint64_t to_folder,
                      std::string_view to_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string from = child_path_locked(from_folder, from_name);
  const std::string to = child_path_locked(to_folder, to_name);
  // A rename onto itself, or from and to both without a path, changes nothing.
  if (from == to) return;
  if (to.empty()) {
    // Moved where no path of the table leads: nothing here names it now.
    if (!from.empty()) unlink_tree_locked(from);
    return;
  }
  // The source and everything below it leave their paths first, so that
  // what stood at the target can be unlinked without touching them.
  std::vector<std::pair<std::string, uint64_t>> moving;
  if (!from.empty()) {
    if (auto it = paths_.find(from); it != paths_.end()) {
      moving.emplace_back(to, it->second);
      paths_.erase(it);
    }
    const std::string prefix = from + '/';
    for (auto it = paths_.lower_bound(prefix);
         it != paths_.end() && it->first.starts_with(prefix);) {
      // The part after the source is kept and the target put in front: moving "/a" to "/b" turns
      // "/a/c/d" into "/b" + "/c/d" = "/b/c/d".
      moving.emplace_back(to + it->first.substr(from.size()), it->second);
      it = paths_.erase(it);
    }
  }
  unlink_tree_locked(to);
  // The record's path and the paths_ key are set together, so path_of and inode_at agree after the
  // move.
  for (auto& [path, ino] : moving) {
    inodes_.at(ino).path = path;
    paths_.emplace(std::move(path), ino);
  }
}

bool InodeTable::confirm(uint64_t ino, mode_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return false;
  if (it->second.type == (mode & S_IFMT)) return true;
  // The root never loses its path, and an inode already unlinked stays as it is; in both cases the
  // answer is still false.
  if (!it->second.unlinked && ino != kRootInode) unlink_tree_locked(it->second.path);
  return false;
}

bool InodeTable::is_unlinked(uint64_t ino) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  return it != inodes_.end() && it->second.unlinked;
}

bool InodeTable::add_open(std::shared_ptr<KernelOpen> open) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(open->ino);
  if (it == inodes_.end()) return false;
  it->second.opens.push_back(std::move(open));
  return true;
}

// The open is matched by the raw pointer held in fuse_file_info::fh; a pointer not in the list
// gives null and leaves the table untouched.
std::shared_ptr<KernelOpen> InodeTable::take_open(const KernelOpen* open) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(open->ino);
  if (it == inodes_.end()) return nullptr;
  std::vector<std::shared_ptr<KernelOpen>>& opens = it->second.opens;
  auto found =
      std::find_if(opens.begin(), opens.end(),
                   [open](const std::shared_ptr<KernelOpen>& o) { return o.get() == open; });
  if (found == opens.end()) return nullptr;
  std::shared_ptr<KernelOpen> taken = std::move(*found);
  opens.erase(found);
  // This may erase the record, so it comes last and it is not used after it.
  drop_if_unused_locked(it);
  return taken;
}

std::shared_ptr<KernelOpen> InodeTable::any_file_open(uint64_t ino) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return nullptr;
  for (const std::shared_ptr<KernelOpen>& open : it->second.opens) {
    if (!open->is_dir) return open;
  }
  return nullptr;
}

std::vector<std::shared_ptr<KernelOpen>> InodeTable::take_all_opens() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<KernelOpen>> all;
  for (auto it = inodes_.begin(); it != inodes_.end();) {
    std::vector<std::shared_ptr<KernelOpen>>& opens = it->second.opens;
    std::move(opens.begin(), opens.end(), std::back_inserter(all));
    opens.clear();
    // The next iterator is taken first because drop_if_unused_locked may erase it; an inode still
    // held by lookups stays in the table.
    auto next = std::next(it);
    drop_if_unused_locked(it);
    it = next;
  }
  return all;
}

uint64_t InodeTable::lookups(uint64_t ino) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inodes_.find(ino);
  return it == inodes_.end() ? 0 : it->second.lookups;
}

size_t InodeTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inodes_.size();
}

}  // namespace hv
