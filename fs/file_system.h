// FileSystem: the mounted server as a POSIX file system. Each operation
// takes paths of the mount ("/dir/file", UTF-8) or an open's FileHandle,
// fills struct stat and friends directly, and returns a Status; the FUSE
// bridge calls exactly one operation per request.
//
// What an operation asks of the server:
//   getattr       nothing for a known path; else one information query
//                 (none when a fresh listing of the folder lacks the name)
//   open, create  a look-up, then one open command chosen by the flags:
//                 O_RDONLY opens for reading, O_WRONLY|O_CREAT of a new file
//                 for writing, O_EXCL|O_WRONLY for writing a new file (the
//                 server refuses an existing one), O_TRUNC of an existing
//                 file deletes it first unless opened write-only, every other
//                 combination for reading and writing
//   read, write   the open file's windows and block transfers
//   flush, fsync  the write-back of the open file
//   release       write-back, then the close command
//   readdir       the listing, at the start of each pass over the folder
//   unlink/rmdir  a look-up and the delete command
//   rename        look-ups of the source and the target and the move command;
//                 a folder onto an empty folder deletes it first (a second
//                 request), onto a non-empty one is refused
//   truncate      by path: an open for reading and writing, the length and a
//                 close; on an open file: the length, sent with the next
//                 write-back
//   statfs        the disk information, at most once a minute
//
// Threads: every operation may run on many threads at once. Operations on
// one FileHandle of a file run their transfers one at a time under the open
// file's lock; nothing else is locked across a server exchange.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/status.h"
#include "cache/block_tuner.h"
#include "cache/metadata_cache.h"
#include "cache/open_file.h"
#include "cache/open_file_table.h"
#include "remote/remote.h"

namespace hv {

// One entry of a folder as readdir hands it out.
struct DirEntry {
  std::string name;  // never ".", ".." or holding '/'
  struct stat st {};
};

// A kernel open of a file or a folder. The FileSystem creates it at open
// and ends its server side at release; the bridge owns it in between.
class FileHandle {
 public:
  const std::string& path() const { return path_; }
  bool is_dir() const { return is_dir_; }
  // The folder's path now, for a pass over an open folder that was renamed.
  void set_path(std::string path) { path_ = std::move(path); }
  // The open found the file as an earlier open of this mount did (for a
  // folder: the listing the last pass handed out): what the kernel holds
  // of it is still true.
  bool keep_cache() const { return keep_cache_; }

 private:
  friend class FileSystem;
  FileHandle(std::string path, bool is_dir, std::shared_ptr<OpenFile> file)
      : path_(std::move(path)), is_dir_(is_dir), file_(std::move(file)) {}

  std::string path_;
  const bool is_dir_;
  bool keep_cache_ = false;
  // The server's open; null for folders (and for files no server open was
  // needed for).
  std::shared_ptr<OpenFile> file_;
  std::mutex listing_mutex_;       // guards listing_: one pass of readdir at a time
  std::vector<DirEntry> listing_;  // folders: the entries of the current pass
};

// A file whose changes could not be sent at the end of the run.
struct UnsentFile {
  std::string path;        // the file on the mount
  std::string saved_copy;  // the local copy, "" when none could be written
  // The copy holds the bytes from unsent_from to unsent_to that the server
  // lacks; with whole_copy false the rest of it is zeros (those bytes had
  // reached the server), else the file as the open showed it.
  uint32_t unsent_from = 0;
  uint32_t unsent_to = 0;
  bool whole_copy = true;
};

class FileSystem {
 public:
  // settings: the resolved temporary folder (buffer files), the data folder
  // (recovery copies), the cache lifetime and the block sizes. Files and
  // folders show owner uid and gid.
  FileSystem(RemoteFiles& remote, const Settings& settings, Clock& clock, Log& log, uid_t uid,
             gid_t gid);
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Called with a path whose file an open found changed on the server since
  // the cache last saw it, so that the kernel drops the attributes and pages
  // it holds of it. Set before the file system is served.
  void set_change_listener(std::function<void(const std::string&)> listener) {
    on_change_ = std::move(listener);
  }

  Status getattr(const std::string& path, struct stat* st);
  Status getattr(FileHandle& handle, struct stat* st);

  // flags as open(2) gives them (O_ACCMODE, O_TRUNC, O_EXCL).
  Status open(const std::string& path, int flags, std::unique_ptr<FileHandle>* handle);
  Status create(const std::string& path, int flags, std::unique_ptr<FileHandle>* handle);
  Status read(FileHandle& handle, uint64_t offset, size_t size, char* out, size_t* count);
  Status write(FileHandle& handle, uint64_t offset, size_t size, const char* data, size_t* count);
  // Sends what is pending, so that close(2) and fsync(2) report a failed
  // write-back instead of leaving the data only here.
  Status flush(FileHandle& handle);
  // Ends the open. A file whose changes cannot be sent stays in the table
  // of open files (close_all() tries once more and saves a copy).
  Status release(FileHandle& handle);

  Status opendir(const std::string& path, std::unique_ptr<FileHandle>* handle);
  // Hands the folder's entries to use: a new pass takes the listing,
  // a continued one gets the entries of its pass.
  Status read_dir(FileHandle& handle, bool new_pass,
                  const std::function<void(const std::vector<DirEntry>&)>& use);

  Status mkdir(const std::string& path);
  Status unlink(const std::string& path);
  Status rmdir(const std::string& path);
  Status rename(const std::string& from, const std::string& to, bool replace);
  Status truncate(const std::string& path, int64_t length);
  Status truncate(FileHandle& handle, int64_t length);
  // Times and permissions: nothing the server can store; the change is
  // accepted for an existing path.
  Status change_attributes(const std::string& path);
  // The owner: only the mount's owner can be "set".
  Status change_owner(uid_t uid, gid_t gid);
  Status statfs(struct statvfs* st);

  // At the end of the run: every file still open is written back and
  // closed; a file whose changes cannot be sent is saved in the recovery
  // folder first. Returns those files.
  std::vector<UnsentFile> close_all();

  MetadataCache& metadata() { return metadata_; }
  OpenFileTable& open_files() { return open_files_; }

 private:
  enum class Disposition { kOpenExisting, kOpenAlways, kCreateAlways, kCreateNew };
  Status open_file(const std::string& path, int flags, Disposition disposition,
                   const char* attributes, std::unique_ptr<FileHandle>* handle);
  // Opens on the server; known is what the cache knew of the file (null:
  // nothing).
  Status send_open(const std::string& path, OpenMode mode, const char* attributes,
                   const RemoteEntry* known, std::unique_ptr<FileHandle>* handle);
  // Closes the server side of a file.
  Status close_file(FileHandle& handle);
  // After a successful commit: the cache learns the open's changes.
  void remember_sent(OpenFile& file);
  void fill_stat(const RemoteEntry& entry, struct stat* st) const;
  void fill_root_stat(struct stat* st) const;
  std::string recovery_folder() const;
  // Notes the version an open found; true when an earlier open found the
  // same one (so the kernel's pages of the file are of this version).
  bool note_open_version(const std::string& path, const RemoteEntry& entry);
  // After the server removed the path: what the mount knew of it goes.
  void removed(const std::string& path, bool is_dir);
  // The kernel's pages of the path (of anything, with an empty path) are
  // no longer known to be of a version noted here.
  void forget_open_versions(const std::string& path);

  RemoteFiles& remote_;
  Clock& clock_;
  Log& log_;
  const uid_t uid_;
  const gid_t gid_;
  const std::string temp_folder_;
  const std::string data_folder_;
  BlockTuner read_tuner_;
  BlockTuner write_tuner_;
  const TransferContext transfers_;
  MetadataCache metadata_;
  const int64_t mounted_at_;  // the root's times
  OpenFileTable open_files_;

  std::function<void(const std::string&)> on_change_;  // constant while served

  // The version of each file whose pages the kernel may hold from an
  // earlier open.
  struct FileVersion {
    uint32_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileVersion&) const = default;
  };
  std::mutex versions_mutex_;  // guards open_versions_ and shown_listings_
  std::unordered_map<std::string, FileVersion> open_versions_;
  // The version of the listing each folder's last readdir pass handed to
  // the kernel.
  std::unordered_map<std::string, uint64_t> shown_listings_;

  std::mutex disk_mutex_;          // guards disk_ and disk_valid_until_
  DiskSpace disk_;
  int64_t disk_valid_until_ = 0;   // 0: nothing valid
};

}  // namespace hv
