// The remote file commands: one method per command of the server script.
//
// RemoteFiles is what the cache and the file system use; Remote sends the
// commands through a Session, and tests put an in-memory fake in its place.
// Paths are paths of the mount ("/dir/file.txt", "/" for the root).
//
// Threads: every method may run on many threads at once; the only shared
// value a command writes is the session's highest handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/status.h"
#include "remote/entry.h"
#include "remote/parsers.h"
#include "remote/session.h"

namespace hv {

enum class OpenMode {
  kRead,       // an existing file, for reading
  kWrite,      // created anew or truncated, for writing
  kWriteNew,   // created; refused (exists) when the file is there
  kReadWrite,  // created when missing, content kept
};

class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;

  // A folder's entries.
  virtual Status list(const std::string& path, Listing* entries) = 0;
  // The entry of a path; for a folder whose answer carries its children,
  // *children gets them and *has_children is set.
  virtual Status get_info(const std::string& path, RemoteEntry* entry, Listing* children,
                          bool* has_children) = 0;
  // The entry of an open file.
  virtual Status get_info(uint32_t handle, RemoteEntry* entry) = 0;
  // Opens a file: its handle and its entry. attributes are four letters
  // (kAttributesNone, kAttributesCreate).
  virtual Status open(const std::string& path, OpenMode mode, const char* attributes,
                      uint32_t* handle, RemoteEntry* entry) = 0;
  // Up to size bytes at pos, as the server sent them.
  virtual Status read(uint32_t handle, uint32_t pos, uint32_t size, std::vector<char>* bytes) = 0;
  // Writes size bytes at pos; *written is the count the server reports.
  virtual Status write(uint32_t handle, uint32_t pos, const char* data, uint32_t size,
                       uint32_t* written) = 0;
  // Sets the length of an open file.
  virtual Status set_end_of_file(uint32_t handle, uint32_t length) = 0;
  virtual Status close(uint32_t handle) = 0;
  virtual Status make_dir(const std::string& path) = 0;
  // Deletes a file or a folder.
  virtual Status remove(const std::string& path) = 0;
  virtual Status move(const std::string& from, const std::string& to, bool replace) = 0;
  virtual Status disk_space(DiskSpace* space) = 0;
};

// The commands over the server script. The commands other than read and
// write repeat a network failure twice, after 100 and 400 ms, so that one
// dropped connection does not fail an open, a listing or a close (the
// transfers repeat their blocks themselves). A path the server cannot name
// or a query that does not fit gives kInvalidName without sending anything.
class Remote final : public RemoteFiles {
 public:
  Remote(Session& session, Clock& clock);

  Status list(const std::string& path, Listing* entries) override;
  Status get_info(const std::string& path, RemoteEntry* entry, Listing* children,
                  bool* has_children) override;
  Status get_info(uint32_t handle, RemoteEntry* entry) override;
  Status open(const std::string& path, OpenMode mode, const char* attributes, uint32_t* handle,
              RemoteEntry* entry) override;
  Status read(uint32_t handle, uint32_t pos, uint32_t size, std::vector<char>* bytes) override;
  Status write(uint32_t handle, uint32_t pos, const char* data, uint32_t size,
               uint32_t* written) override;
  Status set_end_of_file(uint32_t handle, uint32_t length) override;
  Status close(uint32_t handle) override;
  Status make_dir(const std::string& path) override;
  Status remove(const std::string& path) override;
  Status move(const std::string& from, const std::string& to, bool replace) override;
  Status disk_space(DiskSpace* space) override;

 private:
  // A command whose network failures are repeated; the body as text.
  Status ask(const std::string& what, const std::string& query, std::string* body);
  // The path= value, or kInvalidName after logging why.
  Status path_value(const std::string& path, std::string* value);

  Session& session_;
  Clock& clock_;
  Log& log_;
};

}  // namespace hv
