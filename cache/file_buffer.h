// FileBuffer: the local image of an open file at file offsets, in heap
// memory while it is small, in a temporary file beyond.
//
// The capacity grows in steps: memory to twice its size at least (in
// pieces of 64 KiB, never past the memory limit), the temporary file by
// whole read blocks, one more than needed (a sparse file: only what is
// written takes disk space). Growing past the memory limit moves the content into
// the temporary file for good. Bytes never written read as zeros. The
// temporary file is created when first needed and deleted with the buffer.
//
// Threads: its open file's lock guards it; only write() and read() of
// ranges that do not overlap, within the capacity, may run at once (a
// read-ahead fills the next block while the current one is read), and no
// other call while a growth may move the buffer (moves_at()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace hv {

class FileBuffer {
 public:
  // No limit: the buffer stays in memory whatever it holds.
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

  // A buffer in memory while it holds at most memory_limit bytes (0: in the
  // temporary file at temp_path from the start).
  FileBuffer(uint32_t memory_limit, std::string temp_path);
  ~FileBuffer();
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  bool in_memory() const { return in_memory_; }
  // Growing to size moves the bytes: a memory buffer grows into a new
  // allocation, or into its temporary file past the memory limit.
  bool moves_at(uint32_t size) const { return in_memory_ && size > capacity_; }
  uint32_t capacity() const { return capacity_; }
  const std::string& temp_path() const { return temp_path_; }

  // Grows the capacity to at least size: the temporary file to
  // ((size - capacity) / file_step + 1) file_steps more. A failed growth
  // keeps the content and the capacity.
  Status reserve(uint32_t size, uint32_t file_step);

  // Copies into and out of the buffer. A memory buffer first grows to hold
  // the range; the range must end below 4 GiB.
  Status write(uint32_t offset, const char* data, uint32_t length);
  Status read(uint32_t offset, char* out, uint32_t length);

  // Zeros everything from offset on, so that bytes cut off by a truncation
  // never come back if the file grows again.
  Status zero_from(uint32_t offset);

  // Gives the disk space of [from, to) back (the whole pages inside it);
  // those bytes read as zeros afterwards. Memory buffers keep theirs.
  void release(uint32_t from, uint32_t to);

 private:
  Status open_temp_file();
  Status move_to_file();
  Status prepare(uint32_t offset, uint32_t length);

  const uint32_t memory_limit_;
  bool in_memory_;
  const std::string temp_path_;
  uint32_t capacity_ = 0;
  std::vector<char> memory_;
  UniqueFd temp_file_;
};

}  // namespace hv
