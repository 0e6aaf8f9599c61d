// The trial server's document store: a local folder answered in the shapes
// of the remote file protocol (entry lines, listings, handles).
//
// Every path is resolved beneath the root folder with openat2 and
// RESOLVE_BENEATH, so ".." and symbolic links that lead out of the root are
// refused by the kernel itself, without races. Paths given to the store are
// protocol paths after percent-decoding ("/", "/a/b.txt").
//
// Results are 0 or a negated Windows error number (-2 file not found, -3
// path not found, -5 access denied, -6 unknown handle, -80 file exists,
// -145 directory not empty, -183 already exists, -267 not a directory, ...);
// on failure *error_text holds a short English text for the answer.
//
// Threads: every function may be called from any thread at any time. The
// handle table is guarded by TrialStore::handleMutex, which is never held
// across file I/O (a lookup hands out a shared reference to the open file).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

// Error numbers of the answers (Windows numbering).
inline constexpr int kErrInvalidFunction = 1;
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyOpenFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidHandle = 6;
inline constexpr int kErrNotSameDevice = 17;
inline constexpr int kErrGenFailure = 31;
inline constexpr int kErrFileExists = 80;
inline constexpr int kErrInvalidPassword = 86;
inline constexpr int kErrInvalidParameter = 87;
inline constexpr int kErrDiskFull = 112;
inline constexpr int kErrInvalidName = 123;
inline constexpr int kErrDirNotEmpty = 145;
inline constexpr int kErrAlreadyExists = 183;
inline constexpr int kErrFilenameTooLong = 206;
inline constexpr int kErrFileTooLarge = 223;
inline constexpr int kErrDirectory = 267;
inline constexpr int kErrNotLoggedIn = 12015;

// The handle the client keeps for directories and attribute-only opens; the
// store never hands it out, so a real handle cannot be mistaken for it.
inline constexpr uint32_t kReservedClientHandle = 199999999;

// One open file behind a handle.
struct StoreFile {
  hv::UniqueFd fd;
  bool writable = false;
  std::string name;  // last path component at the open (for getinfo by handle)
};

struct TrialStore {
  hv::UniqueFd rootFd;           // O_PATH descriptor of the root folder
  std::string volume_name;  // fourth line of diskinfo
  size_t max_open_handles = 4096;

  std::mutex handleMutex;  // guards the two fields below
  std::map<uint32_t, std::shared_ptr<StoreFile>> handles;
  uint32_t next_handle = 1;  // next number to hand out; 0 once exhausted
};

// Opens the root folder. Result 0, or -1 with a text (missing folder, not a
// folder, kernel without openat2).
[[nodiscard]] int StoreInit(TrialStore* store, const std::string& root,
                            const std::string& volume_name, std::string* error_text);

// Checks a decoded protocol path: it begins with "/", holds no NUL byte and
// no "." or ".." component; empty components are ignored. On success
// *rel is the path relative to the root ("" for the root itself,
// components joined by "/"). Result 0, -5 (NUL, "." or ".."), -123 (not
// beginning with "/"), -206 (too long).
[[nodiscard]] int StoreCheckPath(std::string_view path, std::string* rel,
                                 std::string* error_text);

// The commands. rel is a path checked by StoreCheckPath. Bodies are the
// complete answer bodies with LF line ends.
[[nodiscard]] int StoreList(TrialStore* store, const std::string& rel, std::string* body,
                            std::string* error_text);
[[nodiscard]] int StoreGetInfoByPath(TrialStore* store, const std::string& rel,
                                     std::string* body, std::string* error_text);
[[nodiscard]] int StoreGetInfoByHandle(TrialStore* store, uint32_t handle,
                                       std::string* body, std::string* error_text);

enum class StoreOpenMode { kRead, kWrite, kReadWrite };
// Opens a file and hands out a new handle; the body is the handle line
// followed by the file's entry line.
[[nodiscard]] int StoreOpen(TrialStore* store, const std::string& rel, StoreOpenMode mode,
                            bool create_new, std::string* body, std::string* error_text);
[[nodiscard]] int StoreClose(TrialStore* store, uint32_t handle, std::string* error_text);
[[nodiscard]] int StoreMakeDir(TrialStore* store, const std::string& rel,
                               std::string* error_text);
[[nodiscard]] int StoreDelete(TrialStore* store, const std::string& rel,
                              std::string* error_text);
[[nodiscard]] int StoreMove(TrialStore* store, const std::string& rel,
                            const std::string& rel_new, bool replace,
                            std::string* error_text);
[[nodiscard]] int StoreSetEndOfFile(TrialStore* store, uint32_t handle, uint64_t length,
                                    std::string* error_text);
[[nodiscard]] int StoreDiskInfo(TrialStore* store, std::string* body,
                                std::string* error_text);

// Looks a handle up for reading: *length is the number of bytes that a
// read of size bytes at pos delivers (0 at or past the end).
[[nodiscard]] int StoreReadPrepare(TrialStore* store, uint32_t handle, uint64_t pos,
                                   uint64_t size, std::shared_ptr<StoreFile>* file,
                                   uint64_t* length, std::string* error_text);
// Looks a handle up for writing (-5 when it was opened for reading only).
[[nodiscard]] int StoreWritePrepare(TrialStore* store, uint32_t handle,
                                    std::shared_ptr<StoreFile>* file, std::string* error_text);

// Reads up to size bytes at pos (fewer at the end of the file); the
// count read goes to *got. Result 0 or a negated error number.
[[nodiscard]] int StoreReadAt(const StoreFile& file, uint64_t pos, char* data,
                              size_t size, size_t* got);
// Writes all size bytes at pos; writing past the end extends the file
// with zeros. Result 0 or a negated error number (-112 disk full, ...).
[[nodiscard]] int StoreWriteAt(const StoreFile& file, uint64_t pos, const char* data,
                               size_t size, std::string* error_text);

// Number of open handles (for tests and the log).
size_t StoreOpenHandleCount(TrialStore* store);
