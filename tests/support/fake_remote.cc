/*
 * Keeps a remote file tree in memory for tests. files_ maps full slash-separated paths to
 * contents, folders_ holds folder paths, and handles_ maps open handles to paths. Each remote
 * operation locks mutex_ and passes its call to record, which logs it for calls() and count() and
 * may hand back a failure queued by fail(). A queued failure is returned before the operation
 * touches the tree. Folder contents are found by scanning every stored path for a matching parent,
 * and every entry carries the same fixed timestamp.
 */
#include "tests/support/fake_remote.h"

#include <algorithm>

namespace {

const hv::Status kNotFound(hv::ErrorKind::kNotFound, hv::error_number::kFileNotFound);

// "/a/b" gives "/a", while "/a" and a path without any slash give "/".
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

void FakeRemote::add_file(const std::string& path, const std::string& content) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = content;
}

void FakeRemote::add_folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.insert(path);
}

bool FakeRemote::exists(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(path) > 0 || folders_.count(path) > 0;
}

std::string FakeRemote::content(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

// Queues `times` copies of the status for `command`. Each later call of that command consumes one
// in order, and calls beyond the queue succeed.
void FakeRemote::fail(const std::string& command, hv::Status status, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < times; ++i) failures_[command].push_back(status);
}

std::vector<FakeRemote::Call> FakeRemote::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FakeRemote::count(const std::string& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const Call& call) { return call.command == command; }));
}

void FakeRemote::clear_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// Runs with mutex_ held, so on_call also runs under the lock and must not call methods of this
// object that take it. The call is logged even when a failure is returned.
hv::Status FakeRemote::record(Call call) {
  if (on_call) on_call(call);
  auto& queue = failures_[call.command];
  calls_.push_back(std::move(call));
  if (queue.empty()) return hv::Status();
  hv::Status failure = queue.front();
  queue.pop_front();
  return failure;
}

// files_.at throws for a path that is neither folder nor file, so callers check existence first.
// The name is the text after the last slash, or empty for the root.
hv::RemoteEntry FakeRemote::entry_of(const std::string& path) const {
  hv::RemoteEntry entry;
  entry.name = path == "/" ? "" : path.substr(path.rfind('/') + 1);
  entry.is_dir = folders_.count(path) > 0;
  if (!entry.is_dir) entry.size = static_cast<uint32_t>(files_.at(path).size());
  entry.created_text = entry.modified_text = "2024-01-02 03:04:05";
  entry.created = entry.modified = hv::parse_time(entry.created_text);
  entry.attributes = "----";
  return entry;
}

// Only direct children are returned, files before folders. "/" is skipped because parent_of gives
// "/" for it too.
std::vector<std::string> FakeRemote::children_of(const std::string& folder) const {
  std::vector<std::string> children;
  for (const auto& [path, content] : files_) {
    if (parent_of(path) == folder) children.push_back(path);
  }
  for (const std::string& path : folders_) {
    if (path != "/" && parent_of(path) == folder) children.push_back(path);
  }
  return children;
}

hv::Status FakeRemote::list(const std::string& path, hv::Listing* entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries->clear();
  if (hv::Status status = record({"list", path}); !status.ok()) return status;
  // A path naming a file rather than a folder is reported as not found.
  if (folders_.count(path) == 0) return kNotFound;
  for (const std::string& child : children_of(path)) entries->push_back(entry_of(child));
  return hv::Status();
}

hv::Status FakeRemote::get_info(const std::string& path, hv::RemoteEntry* entry,
                                hv::Listing* children, bool* has_children) {
  std::lock_guard<std::mutex> lock(mutex_);
  children->clear();
  *has_children = false;
  if (hv::Status status = record({"getinfo", path}); !status.ok()) return status;
  if (files_.count(path) == 0 && folders_.count(path) == 0) return kNotFound;
  *entry = entry_of(path);
  // Children are filled only when info_with_children_ is set; otherwise has_children stays false
  // even for a folder with contents.
  if (entry->is_dir && info_with_children_) {
    for (const std::string& child : children_of(path)) children->push_back(entry_of(child));
    *has_children = true;
  }
  return hv::Status();
}

hv::Status FakeRemote::get_info(uint32_t handle, hv::RemoteEntry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"getinfo", "", handle}); !status.ok()) return status;
  auto it = handles_.find(handle);
  // A closed handle, or one whose file was removed or moved away, gives kInvalidHandle.
  if (it == handles_.end() || files_.count(it->second) == 0) {
    return hv::Status(hv::ErrorKind::kServer, hv::error_number::kInvalidHandle);
  }
  *entry = entry_of(it->second);
  return hv::Status();
}

hv::Status FakeRemote::open(const std::string& path, hv::OpenMode mode, const char*,
                            uint32_t* handle, hv::RemoteEntry* entry) {
  // Indexed by the numeric value of mode, so the order has to follow hv::OpenMode.
  static const char* const kModes[] = {"read", "write", "new", "readwrite"};
  std::lock_guard<std::mutex> lock(mutex_);
  Call call{"open", path};
  call.mode = kModes[static_cast<int>(mode)];
  if (hv::Status status = record(call); !status.ok()) return status;
  const bool exists = files_.count(path) > 0;
  // kWrite creates or truncates the file, kWriteNew refuses an existing one, and kReadWrite keeps
  // existing contents.
  switch (mode) {
    case hv::OpenMode::kRead:
      if (!exists) return kNotFound;
      break;
    case hv::OpenMode::kWrite:
      files_[path].clear();
      break;
    case hv::OpenMode::kWriteNew:
      if (exists) return hv::Status(hv::ErrorKind::kExists, hv::error_number::kFileExists);
      files_[path].clear();
      break;
    case hv::OpenMode::kReadWrite:
      // operator[] inserts an empty file only when the path is absent.
      files_[path];
      break;
  }
  *handle = next_handle_++;
  handles_[*handle] = path;
  *entry = entry_of(path);
  return hv::Status();
}

hv::Status FakeRemote::read(uint32_t handle, uint32_t pos, uint32_t size,
                            const hv::ByteSink& sink, uint32_t* received) {
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *received = 0;
    if (hv::Status status = record({"read", "", handle, pos, size}); !status.ok()) return status;
    // handles_.at throws for an unknown handle. A pos at or past the end reads nothing and still
    // succeeds with received 0.
    const std::string& data = files_[handles_.at(handle)];
    if (pos < data.size()) bytes = data.substr(pos, size);
  }
  // The sink runs after the lock is released, so it may call back into this object. A refusing
  // sink leaves received at 0.
  if (!bytes.empty() && !sink(0, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    return hv::Status(hv::ErrorKind::kLocalIo);
  }
  *received = static_cast<uint32_t>(bytes.size());
  return hv::Status();
}

hv::Status FakeRemote::write(uint32_t handle, uint32_t pos, uint32_t size,
                             const hv::ByteSource& source, uint32_t* written) {
  *written = 0;
  std::string data(size, '\0');
  // The source is read before locking and before recording, so a failing source leaves no entry in
  // the call log.
  if (size > 0 && !source(0, data.data(), size)) return hv::Status(hv::ErrorKind::kLocalIo);
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"write", "", handle, pos, size}); !status.ok()) return status;
  std::string& content = files_[handles_.at(handle)];
  // Writing past the end pads with zero bytes. Example: content "abc" with pos 5 and size 2 grows
  // to 7 bytes, with bytes 3 and 4 zero.
  if (content.size() < size_t{pos} + size) content.resize(size_t{pos} + size, '\0');
  content.replace(pos, size, data);
  *written = size;
  return hv::Status();
}

hv::Status FakeRemote::set_end_of_file(uint32_t handle, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"setendoffile", "", handle, 0, length}); !status.ok()) {
    return status;
  }
  // Truncates, or grows with zero bytes.
  files_[handles_.at(handle)].resize(length, '\0');
  return hv::Status();
}

hv::Status FakeRemote::close(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"close", "", handle}); !status.ok()) return status;
  // Closing an unknown handle still succeeds.
  handles_.erase(handle);
  return hv::Status();
}

hv::Status FakeRemote::make_dir(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"mkdir", path}); !status.ok()) return status;
  // No parent folder is required, and a file of the same name also blocks the folder.
  if (files_.count(path) > 0 || folders_.count(path) > 0) {
    return hv::Status(hv::ErrorKind::kExists, hv::error_number::kAlreadyExists);
  }
  folders_.insert(path);
  return hv::Status();
}

hv::Status FakeRemote::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"delete", path}); !status.ok()) return status;
  if (files_.erase(path) > 0) return hv::Status();
  if (folders_.count(path) == 0) return kNotFound;
  // A folder with any file or folder directly inside it is refused.
  if (!children_of(path).empty()) {
    return hv::Status(hv::ErrorKind::kNotEmpty, hv::error_number::kDirectoryNotEmpty);
  }
  folders_.erase(path);
  return hv::Status();
}

hv::Status FakeRemote::move(const std::string& from, const std::string& to, bool replace) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"move", from + " -> " + to}); !status.ok()) return status;
  // Only files move; a folder path gives kNotFound.
  if (files_.count(from) == 0) return kNotFound;
  if (files_.count(to) > 0 && !replace) {
    return hv::Status(hv::ErrorKind::kExists, hv::error_number::kFileExists);
  }
  // The contents are copied before the source entry is erased.
  files_[to] = files_[from];
  files_.erase(from);
  return hv::Status();
}

hv::Status FakeRemote::disk_space(hv::DiskSpace* space) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hv::Status status = record({"diskinfo"}); !status.ok()) return status;
  // Fixed figures: 1 GiB free for the user, 4 GiB in total and 2 GiB free in total.
  space->free_for_user = 1u << 30;
  space->total = uint64_t{4} << 30;
  space->total_free = uint64_t{2} << 30;
  space->volume_name = "Fake";
  return hv::Status();
}
