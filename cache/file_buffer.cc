/*
 * Keeps an open file's bytes at their offsets in a heap vector until a growth passes the memory
 * limit. At that point move_to_file() copies them once into a sparse temporary file. write() and
 * read() go through prepare(), which grows a memory buffer to cover the range but only opens the
 * file for a file buffer. zero_from() and release() clear or free ranges.
 */
#include "cache/file_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace hv {

namespace {

// The largest capacity a uint32_t can hold, 4 GiB minus one.
constexpr uint64_t kMaxCapacity = 0xFFFFFFFFu;

// Falls back to EIO when errno is 0, so that a write returning zero bytes still yields an error
// number.
Status io_failure() { return Status(ErrorKind::kLocalIo, errno != 0 ? errno : EIO); }

Status write_all_at(int fd, const char* data, size_t length, uint64_t offset) {
  for (size_t done = 0; done < length;) {
    ssize_t count = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    // A count of zero is treated as failure; otherwise the loop would repeat forever.
    if (count <= 0) return io_failure();
    done += static_cast<size_t>(count);
  }
  return Status();
}

}  // namespace

FileBuffer::FileBuffer(uint32_t memory_limit, std::string temp_path)
    : memory_limit_(memory_limit), in_memory_(memory_limit > 0), temp_path_(std::move(temp_path)) {}

FileBuffer::~FileBuffer() {
  if (temp_file_.is_open()) {
    temp_file_.reset();
    ::unlink(temp_path_.c_str());
  }
}

Status FileBuffer::open_temp_file() {
  if (temp_file_.is_open()) return Status();
  // O_TRUNC discards any earlier content at this path; the fresh file is empty, hence a capacity
  // of 0.
  int fd = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure();
  temp_file_.reset(fd);
  capacity_ = 0;
  return Status();
}

Status FileBuffer::move_to_file() {
  const uint32_t held = capacity_;
  if (Status status = open_temp_file(); !status.ok()) return status;
  if (Status status = write_all_at(temp_file_.get(), memory_.data(), held, 0); !status.ok()) {
    // The content stays in memory.
    temp_file_.reset();
    ::unlink(temp_path_.c_str());
    capacity_ = held;
    return status;
  }
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<char>().swap(memory_);
  in_memory_ = false;
  capacity_ = held;
  return Status();
}

Status FileBuffer::reserve(uint32_t size, uint32_t file_step) {
  if (size <= capacity_) return Status();
  if (in_memory_ && size > memory_limit_) {
    if (Status status = move_to_file(); !status.ok()) return status;
  }
  if (in_memory_) {
    constexpr uint64_t kPiece = 64 * 1024;
    // For example, with a capacity of 100 KiB and a size of 130 KiB, the size rounds up to 192 KiB
    // and twice the capacity is 200 KiB, so the result is 200 KiB, then capped by the memory
    // limit.
    uint64_t grown = std::max((uint64_t{size} + kPiece - 1) / kPiece * kPiece, 2 * uint64_t{capacity_});
    grown = std::min<uint64_t>(grown, std::max(size, memory_limit_));
    try {
      memory_.resize(static_cast<size_t>(grown));
    } catch (const std::bad_alloc&) {
      return Status(ErrorKind::kLocalIo, ENOMEM);
    }
    capacity_ = static_cast<uint32_t>(grown);
    return Status();
  }
  if (Status status = open_temp_file(); !status.ok()) return status;
  // A file_step of 0 counts as 1 byte.
  uint64_t block = std::max<uint32_t>(file_step, 1);
  // Grows by one step more than needed: capacity 1 MiB, size 1.5 MiB and step 1 MiB give (0.5 MiB
  // / 1 MiB + 1) steps, so 2 MiB.
  uint64_t grown = std::min<uint64_t>((uint64_t{size - capacity_} / block + 1) * block + capacity_,
                                      kMaxCapacity);
  // Extending with ftruncate adds a hole, which takes no disk space until it is written.
  if (::ftruncate(temp_file_.get(), static_cast<off_t>(grown)) != 0) return io_failure();
  capacity_ = static_cast<uint32_t>(grown);
  return Status();
}

Status FileBuffer::prepare(uint32_t offset, uint32_t length) {
  uint64_t end = uint64_t{offset} + length;
  if (end > kMaxCapacity) return Status(ErrorKind::kTooLarge);
  // A file buffer only needs the file to be open; pwrite extends it as needed.
  if (!in_memory_) return open_temp_file();
  return reserve(static_cast<uint32_t>(end), 0);
}

Status FileBuffer::write(uint32_t offset, const char* data, uint32_t length) {
  if (Status status = prepare(offset, length); !status.ok()) return status;
  if (in_memory_) {
    if (length > 0) std::memcpy(memory_.data() + offset, data, length);
    return Status();
  }
  return write_all_at(temp_file_.get(), data, length, offset);
}

Status FileBuffer::read(uint32_t offset, char* out, uint32_t length) {
  if (Status status = prepare(offset, length); !status.ok()) return status;
  if (in_memory_) {
    if (length > 0) std::memcpy(out, memory_.data() + offset, length);
    return Status();
  }
  for (size_t done = 0; done < length;) {
    ssize_t count = ::pread(temp_file_.get(), out + done, length - done,
                            static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return io_failure();
    if (count == 0) {
      // Beyond the temporary file's end nothing was ever written: zeros.
      std::memset(out + done, 0, length - done);
      break;
    }
    done += static_cast<size_t>(count);
  }
  return Status();
}

Status FileBuffer::zero_from(uint32_t offset) {
  if (in_memory_) {
    if (offset < memory_.size()) std::fill(memory_.begin() + offset, memory_.end(), 0);
    return Status();
  }
  if (!temp_file_.is_open() || offset >= capacity_) return Status();
  int fd = temp_file_.get();
  // Cutting the file to offset drops the bytes after it, and growing it back to capacity_ makes
  // those bytes read as zeros.
  if (::ftruncate(fd, offset) != 0 || ::ftruncate(fd, capacity_) != 0) return io_failure();
  return Status();
}

void FileBuffer::release(uint32_t from, uint32_t to) {
  if (in_memory_ || !temp_file_.is_open()) return;
  constexpr uint32_t kPage = 4096;
  // Only whole pages inside the range are released: from 5000 to 13000 gives 8192 to 12288, one
  // page.
  uint64_t first = (uint64_t{from} + kPage - 1) / kPage * kPage;
  uint64_t last = uint64_t{to} / kPage * kPage;
  if (last <= first) return;
  // A file system without holes keeps the space; nothing else changes.
  (void)::fallocate(temp_file_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(first), static_cast<off_t>(last - first));
}

}  // namespace hv
