// FileBuffer: the local image of an open file at file offsets, in heap
// memory (small read-only files) or in a temporary file (everything else).
//
// The capacity grows in steps: memory by whole steps of the step given (the
// write block size), the temporary file by whole read blocks, one more than
// needed (a sparse file: only what is written takes disk space). Bytes
// never written read as zeros. The temporary file is created when first
// needed and deleted with the buffer.
//
// Threads: its open file's lock guards it; only write() and read() of
// ranges that do not overlap, within the capacity, may run at once (a
// read-ahead fills the next block while the current one is read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace hv {

class FileBuffer {
 public:
  // A memory buffer, or one in the temporary file at temp_path.
  FileBuffer(bool in_memory, std::string temp_path);
  ~FileBuffer();
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  bool in_memory() const { return in_memory_; }
  uint32_t capacity() const { return capacity_; }
  const std::string& temp_path() const { return temp_path_; }

  // Grows the capacity to at least size: memory by whole memory_steps, the
  // temporary file to ((size - capacity) / file_step + 1) file_steps more.
  // A failed memory growth loses the content (the buffer is then empty).
  Status reserve(uint32_t size, uint32_t memory_step, uint32_t file_step);

  // Copies into and out of the buffer. A memory buffer first grows to hold
  // the range (by memory_step); the range must end below 4 GiB.
  Status write(uint32_t offset, const char* data, uint32_t length, uint32_t memory_step);
  Status read(uint32_t offset, char* out, uint32_t length, uint32_t memory_step);

  // Zeros everything from offset on, so that bytes cut off by a truncation
  // never come back if the file grows again.
  Status zero_from(uint32_t offset);

  // Gives the disk space of [from, to) back (the whole pages inside it);
  // those bytes read as zeros afterwards. Memory buffers keep theirs.
  void release(uint32_t from, uint32_t to);

 private:
  Status open_temp_file();
  Status prepare(uint32_t offset, uint32_t length, uint32_t memory_step);

  const bool in_memory_;
  const std::string temp_path_;
  uint32_t capacity_ = 0;
  std::vector<char> memory_;
  UniqueFd temp_file_;
};

}  // namespace hv
