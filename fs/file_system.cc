#include "fs/file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>

#include "base/env.h"
#include "base/text.h"
#include "remote/protocol.h"

namespace hv {

namespace {

// statfs counts in blocks of this size.
constexpr uint64_t kStatBlockSize = 4096;
constexpr int64_t kDiskInfoLifetime = 60;
constexpr uint64_t k4GiB = 0x100000000ull;

// A path the server can be asked about: absolute, valid UTF-8, and no
// backslash (the server would take it for a separator).
Status check_path(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos || !is_valid_utf8(path)) {
    return Status(ErrorKind::kInvalidName);
  }
  return Status();
}

bool is_root(const std::string& path) { return path == "/"; }

// Offsets and lengths are 32-bit in the cache: a range reaching 4 GiB is
// refused rather than wrapped to a low offset.
bool below_4gib(uint64_t offset, uint64_t length) { return offset + length < k4GiB; }

// Names the kernel cannot take: longer than 255 bytes, holding "/" or a NUL
// (or a backslash, which no path of the mount can carry), "." and "..".
bool presentable(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// "Does not exist": the server's "file not found" only (a missing folder on
// the way is a failure of the look-up).
bool missing(const Status& status) {
  return status.is(ErrorKind::kNotFound) && status.number() == error_number::kFileNotFound;
}

AccessMode access_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return AccessMode::kRead;
    case OpenMode::kWrite:
    case OpenMode::kWriteNew: return AccessMode::kWrite;
    case OpenMode::kReadWrite: return AccessMode::kReadWrite;
  }
  return AccessMode::kRead;
}

}  // namespace

FileSystem::FileSystem(RemoteFiles& remote, const Settings& settings, Clock& clock, Log& log,
                       uid_t uid, gid_t gid)
    : remote_(remote),
      clock_(clock),
      log_(log),
      uid_(uid),
      gid_(gid),
      temp_folder_(settings.temp_folder),
      data_folder_(settings.data_folder),
      read_tuner_(settings.read_block_size, settings.tune_read_blocks, settings.min_read_seconds,
                  settings.max_read_seconds),
      write_tuner_(settings.write_block_size, settings.tune_write_blocks,
                   settings.min_write_seconds, settings.max_write_seconds),
      transfers_{remote, read_tuner_, write_tuner_, clock, log},
      metadata_(remote, clock, log, settings.cache_lifetime),
      mounted_at_(clock.now()) {}

void FileSystem::fill_stat(const RemoteEntry& entry, struct stat* st) const {
  *st = {};
  if (entry.is_dir) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | (entry.read_only ? 0444 : 0644);
    st->st_nlink = 1;
  }
  st->st_uid = uid_;
  st->st_gid = gid_;
  st->st_size = static_cast<off_t>(entry.size);
  st->st_blksize = static_cast<blksize_t>(kStatBlockSize);
  st->st_blocks = static_cast<blkcnt_t>((uint64_t{entry.size} + 511) / 512);
  st->st_mtim = entry.modified;
  st->st_atim = entry.modified;
  st->st_ctim = entry.created;
}

void FileSystem::fill_root_stat(struct stat* st) const {
  // The server tells nothing about its root: it shows the time of the mount.
  RemoteEntry root;
  root.is_dir = true;
  root.created = root.modified = timespec{mounted_at_, 0};
  fill_stat(root, st);
}

Status FileSystem::getattr(const std::string& path, struct stat* st) {
  if (Status status = check_path(path); !status.ok()) return status;
  if (is_root(path)) {
    fill_root_stat(st);
    return Status();
  }
  RemoteEntry entry;
  if (Status status = metadata_.lookup(path, &entry); !status.ok()) return status;
  // A file open here with writes not yet sent has the size its open
  // presents.
  uint32_t open_size = 0;
  if (!entry.is_dir && open_files_.open_size(path, &open_size)) entry.size = open_size;
  fill_stat(entry, st);
  return Status();
}

Status FileSystem::getattr(FileHandle& handle, struct stat* st) {
  if (!handle.file_) return getattr(handle.path(), st);
  RemoteEntry entry = handle.file_->entry();
  entry.size = handle.file_->size();
  fill_stat(entry, st);
  return Status();
}

Status FileSystem::send_open(const std::string& path, OpenMode mode, const char* attributes,
                             const RemoteEntry* known, std::unique_ptr<FileHandle>* handle) {
  uint32_t number = 0;
  RemoteEntry entry;
  if (Status status = remote_.open(path, mode, attributes, &number, &entry); !status.ok()) {
    return status;
  }
  // The open's answer is the file as it is now: the cache takes it, and the
  // kernel drops what it holds when the file changed since.
  bool changed = known == nullptr || known->size != entry.size ||
                 known->modified.tv_sec != entry.modified.tv_sec;
  metadata_.remember(path, entry);
  if (changed && on_change_) on_change_(path);
  const bool keep_cache = note_open_version(path, entry);
  auto file = std::make_shared<OpenFile>(transfers_, number, access_of(mode), path,
                                         std::move(entry), temp_folder_);
  open_files_.add(file);
  handle->reset(new FileHandle(path, false, std::move(file)));
  (*handle)->keep_cache_ = keep_cache;
  return Status();
}

bool FileSystem::note_open_version(const std::string& path, const RemoteEntry& entry) {
  // Beyond this many files the notes start afresh (the kernel then drops
  // the pages of the next open of each).
  constexpr size_t kMaxVersions = 10000;
  const FileVersion version{entry.size, entry.modified.tv_sec};
  std::lock_guard<std::mutex> lock(versions_mutex_);
  auto it = open_versions_.find(path);
  if (it != open_versions_.end()) {
    bool same = it->second == version;
    it->second = version;
    return same;
  }
  if (open_versions_.size() >= kMaxVersions) open_versions_.clear();
  open_versions_.emplace(path, version);
  return false;
}

void FileSystem::removed(const std::string& path, bool is_dir) {
  metadata_.remember_missing(path, is_dir);
  if (is_dir) return;
  // Opens of the file outlive its name; a new file under it starts afresh.
  open_files_.lose_name(path);
  forget_open_versions(path);
}

void FileSystem::forget_open_versions(const std::string& path) {
  std::lock_guard<std::mutex> lock(versions_mutex_);
  if (path.empty()) {
    open_versions_.clear();
    shown_listings_.clear();
  } else {
    open_versions_.erase(path);
  }
}

Status FileSystem::open_file(const std::string& path, int flags, Disposition disposition,
                             const char* attributes, std::unique_ptr<FileHandle>* handle) {
  if (Status status = check_path(path); !status.ok()) return status;
  log_.debug("open %s, flags 0%o", path.c_str(), static_cast<unsigned>(flags));
  if (is_root(path)) {
    handle->reset(new FileHandle(path, true, nullptr));
    return Status();
  }
  // After a close of the file on its way, the cache also tells what it sent.
  open_files_.wait_for_closes(path);
  RemoteEntry entry;
  Status lookup = metadata_.lookup(path, &entry);
  if (lookup.ok() && entry.is_dir) {
    handle->reset(new FileHandle(path, true, nullptr));
    return Status();
  }
  const int access = flags & O_ACCMODE;
  const bool read_only = access == O_RDONLY;
  const bool write_only = access == O_WRONLY;
  const bool exists = lookup.ok();
  const bool absent = missing(lookup);
  auto open = [&](OpenMode mode) {
    return send_open(path, mode, attributes, exists ? &entry : nullptr, handle);
  };

  switch (disposition) {
    case Disposition::kOpenExisting:
      if (!exists) return lookup;
      return open(read_only ? OpenMode::kRead : OpenMode::kReadWrite);

    case Disposition::kOpenAlways:
      if (read_only) {
        if (exists) return open(OpenMode::kRead);
        if (absent) return open(OpenMode::kReadWrite);
        return lookup;
      }
      if (write_only) {
        // Only a missing file gets the write open, which would create an
        // existing one anew and lose its content.
        if (absent) return open(OpenMode::kWrite);
        if (!exists) return lookup;
      }
      return open(OpenMode::kReadWrite);

    case Disposition::kCreateAlways:
      if (write_only) return open(OpenMode::kWrite);
      // Without knowing whether the file exists, the read-write open could
      // keep old content that the caller wants replaced.
      if (!exists && !absent) return lookup;
      if (exists) {
        // Opening the old content instead would leave old bytes behind the
        // new ones.
        if (Status status = remote_.remove(path); !status.ok()) return status;
        removed(path, false);
      }
      return open(OpenMode::kReadWrite);

    case Disposition::kCreateNew:
      if (write_only) return open(OpenMode::kWriteNew);
      if (exists) return Status(ErrorKind::kExists);
      return open(OpenMode::kReadWrite);
  }
  return Status(ErrorKind::kFailed);
}

Status FileSystem::open(const std::string& path, int flags, std::unique_ptr<FileHandle>* handle) {
  Disposition disposition =
      (flags & O_TRUNC) != 0 ? Disposition::kCreateAlways : Disposition::kOpenExisting;
  return open_file(path, flags, disposition, kAttributesNone, handle);
}

Status FileSystem::create(const std::string& path, int flags, std::unique_ptr<FileHandle>* handle) {
  Disposition disposition = Disposition::kOpenAlways;
  if ((flags & O_EXCL) != 0) {
    disposition = Disposition::kCreateNew;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = Disposition::kCreateAlways;
  }
  return open_file(path, flags, disposition, kAttributesCreate, handle);
}

Status FileSystem::read(FileHandle& handle, uint64_t offset, size_t size, char* out,
                        size_t* count) {
  *count = 0;
  if (!handle.file_ || !handle.file_->readable()) return Status(ErrorKind::kFailed);
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, INT_MAX));
  if (!below_4gib(offset, length)) return Status(ErrorKind::kTooLarge);
  read_tuner_.note_request(length);
  uint32_t done = 0;
  Status status = handle.file_->read(static_cast<uint32_t>(offset), length, out, &done);
  *count = done;
  return status;
}

Status FileSystem::write(FileHandle& handle, uint64_t offset, size_t size, const char* data,
                         size_t* count) {
  *count = 0;
  if (!handle.file_ || !handle.file_->writable()) return Status(ErrorKind::kFailed);
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, INT_MAX));
  if (!below_4gib(offset, length)) return Status(ErrorKind::kTooLarge);
  write_tuner_.note_request(length);
  Status status = handle.file_->write(static_cast<uint32_t>(offset), length, data);
  if (status.ok()) *count = length;
  open_files_.note_change(*handle.file_);
  return status;
}

void FileSystem::remember_sent(OpenFile& file) {
  if (!file.take_changes() || file.nameless()) return;
  // Another open of the file may have changed it too: only the server
  // knows the outcome.
  if (file.shared()) {
    metadata_.forget(file.path(), false);
    return;
  }
  // The server has the file as this open shows it, modified at its last
  // change.
  RemoteEntry entry = file.entry();
  entry.size = file.size();
  entry.modified = timespec{file.changed_at(), 0};
  metadata_.refresh(file.path(), entry);
}

Status FileSystem::flush(FileHandle& handle) {
  if (!handle.file_) return Status();
  Status status = handle.file_->commit();
  if (status.ok()) remember_sent(*handle.file_);
  return status;
}

Status FileSystem::close_file(FileHandle& handle) {
  OpenFile& file = *handle.file_;
  if (Status status = file.close(); !status.ok()) return status;
  remember_sent(file);
  open_files_.remove(&file);
  return Status();
}

Status FileSystem::release(FileHandle& handle) {
  if (!handle.file_) return Status();
  open_files_.begin_close(*handle.file_);
  // A failed write-back is tried once more before the file is left to the
  // end of the run.
  Status status = close_file(handle);
  if (!status.ok()) status = close_file(handle);
  if (!status.ok()) {
    open_files_.end_close(*handle.file_);
    log_.error("%s stays open: its changes could not be sent (%s)",
               handle.file_->path().c_str(), status.describe().c_str());
  }
  handle.file_.reset();
  return status;
}

Status FileSystem::opendir(const std::string& path, std::unique_ptr<FileHandle>* handle) {
  if (Status status = check_path(path); !status.ok()) return status;
  if (!is_root(path)) {
    RemoteEntry entry;
    if (Status status = metadata_.lookup(path, &entry); !status.ok()) return status;
    if (!entry.is_dir) return Status(ErrorKind::kNotDirectory);
  }
  handle->reset(new FileHandle(path, true, nullptr));
  const uint64_t current = metadata_.cached_listing_version(path);
  std::lock_guard<std::mutex> lock(versions_mutex_);
  auto shown = shown_listings_.find(path);
  (*handle)->keep_cache_ = current != 0 && shown != shown_listings_.end() && shown->second == current;
  return Status();
}

Status FileSystem::read_dir(FileHandle& handle, bool new_pass,
                            const std::function<void(const std::vector<DirEntry>&)>& use) {
  std::lock_guard<std::mutex> lock(handle.listing_mutex_);
  if (new_pass) {
    std::shared_ptr<const Listing> listing;
    uint64_t version = 0;
    if (Status status = metadata_.listing(handle.path(), &listing, &version); !status.ok()) {
      return status;
    }
    {
      // Beyond this many folders the notes start afresh.
      constexpr size_t kMaxShown = 1000;
      std::lock_guard<std::mutex> lock(versions_mutex_);
      if (shown_listings_.size() >= kMaxShown) shown_listings_.clear();
      shown_listings_.insert_or_assign(handle.path(), version);
    }
    std::vector<DirEntry> entries;
    entries.reserve(listing->size());
    for (const RemoteEntry& entry : *listing) {
      if (!presentable(entry.name)) {
        log_.info("%s: entry \"%s\" has a name Linux cannot show; left out",
                  handle.path().c_str(), entry.name.c_str());
        continue;
      }
      DirEntry& item = entries.emplace_back();
      item.name = entry.name;
      fill_stat(entry, &item.st);
    }
    handle.listing_ = std::move(entries);
  }
  use(handle.listing_);
  return Status();
}

Status FileSystem::mkdir(const std::string& path) {
  if (Status status = check_path(path); !status.ok()) return status;
  if (Status status = remote_.make_dir(path); !status.ok()) return status;
  RemoteEntry folder;
  folder.is_dir = true;
  folder.created = folder.modified = timespec{clock_.now(), 0};
  metadata_.remember_new_folder(path, folder);
  return Status();
}

Status FileSystem::unlink(const std::string& path) {
  if (Status status = check_path(path); !status.ok()) return status;
  open_files_.wait_for_closes(path);
  RemoteEntry entry;
  if (Status status = metadata_.lookup(path, &entry); !status.ok()) return status;
  // The kernel took it for a file, but it is a folder now.
  if (entry.is_dir) return Status(ErrorKind::kIsDirectory);
  if (Status status = remote_.remove(path); !status.ok()) return status;
  removed(path, false);
  return Status();
}

Status FileSystem::rmdir(const std::string& path) {
  if (Status status = check_path(path); !status.ok()) return status;
  open_files_.wait_for_closes(path);
  RemoteEntry entry;
  if (Status status = metadata_.lookup(path, &entry); !status.ok()) return status;
  if (Status status = remote_.remove(path); !status.ok()) return status;
  removed(path, true);
  return Status();
}

Status FileSystem::rename(const std::string& from, const std::string& to, bool replace) {
  if (Status status = check_path(from); !status.ok()) return status;
  if (Status status = check_path(to); !status.ok()) return status;
  open_files_.wait_for_closes(from);
  open_files_.wait_for_closes(to);
  RemoteEntry entry;
  if (Status status = metadata_.lookup(from, &entry); !status.ok()) return status;
  if (replace) {
    // What a local file system does with an existing target: a folder
    // replaces only an empty folder, a file only a file.
    RemoteEntry target;
    Status found = metadata_.lookup(to, &target);
    if (!found.ok() && !found.is(ErrorKind::kNotFound)) return found;
    if (found.ok() && entry.is_dir != target.is_dir) {
      return Status(entry.is_dir ? ErrorKind::kNotDirectory : ErrorKind::kIsDirectory);
    }
    if (found.ok() && entry.is_dir) {
      std::shared_ptr<const Listing> inside;
      if (Status status = metadata_.listing(to, &inside); !status.ok()) return status;
      if (!inside->empty()) return Status(ErrorKind::kNotEmpty);
      if (Status status = remote_.remove(to); !status.ok()) return status;
      removed(to, true);
    }
  }
  if (Status status = remote_.move(from, to, replace); !status.ok()) return status;
  // What was cached below a folder's old name is no longer true, and
  // nothing is known below its new one.
  metadata_.remember_missing(from, entry.is_dir);
  if (entry.is_dir) metadata_.forget_below(to);
  metadata_.remember(to, entry);
  open_files_.lose_name(to);
  open_files_.rename(from, to);
  // The kernel's pages went with the file (or the folder's files).
  forget_open_versions(entry.is_dir ? std::string() : from);
  forget_open_versions(to);
  return Status();
}

Status FileSystem::truncate(FileHandle& handle, int64_t length) {
  if (!handle.file_ || !handle.file_->writable()) return Status(ErrorKind::kFailed);
  // The cache keeps 32-bit lengths: a length of 4 GiB or more would be cut.
  if (length < 0 || static_cast<uint64_t>(length) >= k4GiB) return Status(ErrorKind::kTooLarge);
  Status status = handle.file_->truncate(static_cast<uint32_t>(length));
  open_files_.note_change(*handle.file_);
  return status;
}

Status FileSystem::truncate(const std::string& path, int64_t length) {
  if (length < 0) return Status(ErrorKind::kInvalidName);
  // By path: an open for writing, the new length, and the close that sends it.
  std::unique_ptr<FileHandle> handle;
  if (Status status = open_file(path, O_WRONLY, Disposition::kOpenExisting, kAttributesNone,
                                &handle);
      !status.ok()) {
    return status;
  }
  Status status = truncate(*handle, length);
  Status closed = release(*handle);
  return status.ok() ? closed : status;
}

Status FileSystem::change_attributes(const std::string& path) {
  if (Status status = check_path(path); !status.ok()) return status;
  if (is_root(path)) return Status();
  RemoteEntry entry;
  return metadata_.lookup(path, &entry);
}

Status FileSystem::change_owner(uid_t uid, gid_t gid) {
  // Every object belongs to the mounting user and nothing else can be
  // stored; a change to the owner shown already (cp -p, tar) is no change.
  bool same_user = uid == static_cast<uid_t>(-1) || uid == uid_;
  bool same_group = gid == static_cast<gid_t>(-1) || gid == gid_;
  return same_user && same_group ? Status() : Status(ErrorKind::kNotSupported);
}

Status FileSystem::statfs(struct statvfs* st) {
  const int64_t now = clock_.now();
  bool fetch = false;
  {
    std::lock_guard<std::mutex> lock(disk_mutex_);
    fetch = now > disk_valid_until_;
    if (fetch) disk_valid_until_ = 0;
  }
  if (fetch) {
    DiskSpace space;
    if (Status status = remote_.disk_space(&space); !status.ok()) return status;
    std::lock_guard<std::mutex> lock(disk_mutex_);
    disk_ = std::move(space);
    disk_valid_until_ = now + kDiskInfoLifetime;
  }
  std::lock_guard<std::mutex> lock(disk_mutex_);
  *st = {};
  st->f_bsize = kStatBlockSize;
  st->f_frsize = kStatBlockSize;
  st->f_blocks = disk_.total / kStatBlockSize;
  st->f_bfree = disk_.total_free / kStatBlockSize;
  st->f_bavail = disk_.free_for_user / kStatBlockSize;
  st->f_namemax = 255;
  return Status();
}

std::string FileSystem::recovery_folder() const { return join_path(data_folder_, "recovery"); }

std::vector<UnsentFile> FileSystem::close_all() {
  std::vector<UnsentFile> unsent;
  for (const std::shared_ptr<OpenFile>& file : open_files_.all()) {
    const std::string path = file->path();
    // The close waits for a read ahead under way before the handle goes.
    if (Status status = file->close(); !status.ok()) {
      UnsentFile report{path, ""};
      std::string folder = recovery_folder();
      make_folder_tree(folder);
      std::string name = path;
      std::replace(name.begin(), name.end(), '/', '_');
      std::string copy =
          join_path(folder, format("%s.%lld", name.c_str(), static_cast<long long>(clock_.now())));
      Window unsent_range;
      if (file->save_copy(copy, &unsent_range, &report.whole_copy).ok()) {
        report.saved_copy = copy;
        report.unsent_from = unsent_range.empty() ? 0 : unsent_range.begin;
        report.unsent_to = unsent_range.end;
      }
      unsent.push_back(std::move(report));
      (void)remote_.close(file->handle());
    }
    metadata_.forget(path, false);
    open_files_.remove(file.get());
  }
  return unsent;
}

}  // namespace hv
