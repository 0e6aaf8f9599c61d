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
#include <functional>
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

// Takes the bytes of a read as they arrive, `at` counted from the read's
// position; false stops the read (it fails).
using ByteSink = std::function<bool(uint32_t at, const char* data, uint32_t length)>;
// Fills out with length bytes of a write from byte `at` of it on; false
// stops the write (it fails).
using ByteSource = std::function<bool(uint32_t at, char* out, uint32_t length)>;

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
  // Up to size bytes at pos, handed to sink as they arrive (bytes beyond
  // size, should the server send them, are dropped); *received counts them.
  virtual Status read(uint32_t handle, uint32_t pos, uint32_t size, const ByteSink& sink,
                      uint32_t* received) = 0;
  // Writes size bytes at pos, taken from source; *written is the count the
  // server reports.
  virtual Status write(uint32_t handle, uint32_t pos, uint32_t size, const ByteSource& source,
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

// A read into a vector, and a write from memory.
Status read_bytes(RemoteFiles& remote, uint32_t handle, uint32_t pos, uint32_t size,
                  std::vector<char>* bytes);
Status write_bytes(RemoteFiles& remote, uint32_t handle, uint32_t pos, const char* data,
                   uint32_t size, uint32_t* written);

// The commands over the server script. The commands other than read and
// write repeat a transient failure (a network failure, or a status such as
// 500 or 503) twice, after 100 and 400 ms, so that one dropped connection
// or a busy moment does not fail an open, a listing or a close (the
// transfers repeat their blocks themselves). A 429 answer's Retry-After is
// waited out before the next request.
//
// A command that changes the server's state may have been carried out by
// an attempt whose answer was lost; its repeat then answers as if it had
// been done already ("not found" for a delete or a move, "exists" for a
// folder or a new file). Such an answer of a repeat is checked with one
// information query, and the command succeeds when the state it wanted
// holds.
//
// A path the server cannot name gives kInvalidName, one too long for a
// query kNameTooLong, both without sending anything.
class Remote final : public RemoteFiles {
 public:
  Remote(Session& session, Clock& clock);

  Status list(const std::string& path, Listing* entries) override;
  Status get_info(const std::string& path, RemoteEntry* entry, Listing* children,
                  bool* has_children) override;
  Status get_info(uint32_t handle, RemoteEntry* entry) override;
  Status open(const std::string& path, OpenMode mode, const char* attributes, uint32_t* handle,
              RemoteEntry* entry) override;
  Status read(uint32_t handle, uint32_t pos, uint32_t size, const ByteSink& sink,
              uint32_t* received) override;
  Status write(uint32_t handle, uint32_t pos, uint32_t size, const ByteSource& source,
               uint32_t* written) override;
  Status set_end_of_file(uint32_t handle, uint32_t length) override;
  Status close(uint32_t handle) override;
  Status make_dir(const std::string& path) override;
  Status remove(const std::string& path) override;
  Status move(const std::string& from, const std::string& to, bool replace) override;
  Status disk_space(DiskSpace* space) override;

 private:
  // How a repeated command finds its work done: the failure a repeat gives
  // then, and the check of the wanted state.
  struct DoneCheck {
    ErrorKind answer;                // what the repeat answers
    std::function<Status()> wanted;  // success when the state holds
  };

  // A command whose transient failures are repeated; the body as text.
  Status ask(const std::string& what, const std::string& query, std::string* body,
             const DoneCheck* done = nullptr);
  // Waits out a 429 answer's Retry-After.
  void honour_retry_after(const Status& status, const Answer& answer);
  // The path= value, or the reason it cannot be sent after logging it.
  Status path_value(const std::string& path, std::string* value);

  Session& session_;
  Clock& clock_;
  Log& log_;
};

}  // namespace hv
