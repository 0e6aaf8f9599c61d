/*
 * Keeps every open file of the mount in a multimap by current path, with nameless files under the
 * empty key, and tells opens of one path when another changed the file. It also tracks closes on
 * their way and wakes waiters through a condition variable when one ends. The atomics count_ and
 * closing_count_ mirror both sizes, so calls made while nothing is open or closing skip the lock.
 */
#include "cache/open_file_table.h"

#include <algorithm>

namespace hv {

namespace {

// A nameless file was moved to the empty key by lose_name while path() still gives its last name,
// so a lookup by path() would miss it.
std::string key_of(const OpenFile& file) { return file.nameless() ? std::string() : file.path(); }

}  // namespace

void OpenFileTable::add(const std::shared_ptr<OpenFile>& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An open whose changes the server or the cache does not have yet makes
  // the new open's answer stale.
  auto [begin, end] = files_.equal_range(file->path());
  for (auto it = begin; it != end; ++it) {
    if (it->second->has_unsent_changes() || it->second->has_unreported_changes()) {
      file->note_shared();
    }
  }
  files_.emplace(file->path(), file);
  count_ = files_.size();
}

void OpenFileTable::note_change(const OpenFile& changed) {
  // With fewer than two open files there is no other open to tell, so the lock is not taken.
  if (count_.load(std::memory_order_relaxed) < 2) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A nameless file's path() may now name another file, so its change tells nothing to the opens
  // under that path.
  if (changed.nameless()) return;
  auto [begin, end] = files_.equal_range(changed.path());
  for (auto it = begin; it != end; ++it) {
    if (it->second.get() != &changed) it->second->note_shared();
  }
}

void OpenFileTable::remove(const OpenFile* file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [begin, end] = files_.equal_range(key_of(*file));
    for (auto it = begin; it != end; ++it) {
      if (it->second.get() == file) {
        files_.erase(it);
        break;
      }
    }
    count_ = files_.size();
    // Only closes on their way have waiters, so a file that was not closing returns without a
    // notification.
    if (closing_.erase(file) == 0) return;
    closing_count_ = closing_.size();
  }
  closed_.notify_all();
}

void OpenFileTable::begin_close(const OpenFile& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_.insert(&file);
  closing_count_ = closing_.size();
}

void OpenFileTable::end_close(const OpenFile& file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_.erase(&file);
    closing_count_ = closing_.size();
  }
  closed_.notify_all();
}

bool OpenFileTable::closing_at_or_below(const std::string& path) const {
  // The separator keeps siblings apart: for "a/b", files at "a/b" and "a/b/c" match, one at "a/bc"
  // does not.
  const std::string below = path + "/";
  for (const OpenFile* file : closing_) {
    if (file->nameless()) continue;
    const std::string at = file->path();
    if (at == path || at.starts_with(below)) return true;
  }
  return false;
}

void OpenFileTable::wait_for_closes(const std::string& path) const {
  if (closing_count_.load() == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  closed_.wait(lock, [&] { return !closing_at_or_below(path); });
}

void OpenFileTable::rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string below = from + "/";
  std::vector<std::shared_ptr<OpenFile>> moved;
  // Entries are taken out first and reinserted after the loop, so a new key that itself starts
  // with from (renaming "a" to "a/x") is never moved twice.
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->first == from || it->first.starts_with(below)) {
      moved.push_back(it->second);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::shared_ptr<OpenFile>& file : moved) {
    std::string path = to + file->path().substr(from.size());
    file->set_path(path);
    files_.emplace(std::move(path), file);
  }
}

void OpenFileTable::lose_name(const std::string& path) {
  if (count_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Each entry at the path is extracted, its file told it lost the name, and the same node
  // reinserted under the empty key, until none is left at the path.
  auto node = files_.extract(path);
  while (!node.empty()) {
    node.mapped()->lose_name();
    node.key().clear();
    files_.insert(std::move(node));
    node = files_.extract(path);
  }
}

bool OpenFileTable::open_size(const std::string& path, uint32_t* size) const {
  if (count_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto [begin, end] = files_.equal_range(path);
  // Several opens of one file: the one that grew it furthest has the news.
  bool found = false;
  uint32_t largest = 0;
  for (auto it = begin; it != end; ++it) {
    // An open without unsent changes carries no size the server lacks, so it is skipped.
    if (!it->second->has_unsent_changes()) continue;
    largest = std::max(largest, it->second->size());
    found = true;
  }
  if (found) *size = largest;
  return found;
}

std::vector<std::shared_ptr<OpenFile>> OpenFileTable::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<OpenFile>> files;
  for (const auto& [path, file] : files_) files.push_back(file);
  return files;
}

}  // namespace hv
