#include "cache/open_file.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "base/env.h"
#include "base/text.h"

namespace hv {

namespace {

// A read more than this many read blocks away from the window is distant.
constexpr uint64_t kDistantBlocks = 10;

// A read-only file of at most this many read blocks is buffered in memory.
constexpr uint64_t kMemoryBlocks = 2;

// A written file is buffered in memory until its buffer would grow past
// this; most written files are small, and a temporary file per open would
// cost more than their transfer.
constexpr uint32_t kWritableMemory = 1u << 20;

// A read-write open holds the file's whole image from its first write: in
// memory only for a file this small (zeroing a larger image costs more than
// a sparse temporary file).
constexpr uint32_t kReadWriteMemory = 64 * 1024;

uint32_t memory_limit(AccessMode mode, uint32_t size, uint32_t read_block) {
  switch (mode) {
    case AccessMode::kRead:
      return uint64_t{size} <= kMemoryBlocks * read_block ? FileBuffer::kNoLimit : 0;
    case AccessMode::kReadWrite:
      return size < kReadWriteMemory ? kWritableMemory : 0;
    case AccessMode::kWrite:
      break;
  }
  return kWritableMemory;
}

}  // namespace

void Window::cut_at(uint32_t length) {
  if (end <= length) return;
  if (begin >= length) {
    clear();
  } else {
    end = length;
  }
}

Window Window::gap_to(uint32_t from, uint32_t to) const {
  Window gap;
  if (empty()) return gap;
  if (to < begin) {
    gap.begin = to;
    gap.end = begin;
  } else if (from > end) {
    gap.begin = end;
    gap.end = from;
  }
  return gap;
}

OpenFile::OpenFile(const TransferContext& context, uint32_t handle, AccessMode mode,
                   std::string path, RemoteEntry entry, const std::string& temp_folder)
    : context_(context),
      handle_(handle),
      mode_(mode),
      path_(std::move(path)),
      entry_(std::move(entry)),
      size_(entry_.size),
      buffer_(memory_limit(mode, entry_.size, context.read_tuner.block_size()),
              join_path(temp_folder, format("~hostvolume_%u.tmp", handle))),
      was_empty_(entry_.size == 0) {}

std::string OpenFile::path() const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  return path_;
}

void OpenFile::set_path(std::string path) {
  std::lock_guard<std::mutex> lock(path_mutex_);
  path_ = std::move(path);
}

Status OpenFile::reserve(uint32_t size) {
  // A write behind reads the buffer until it is done: its bytes may move
  // only then (and its failure is this call's).
  if (behind_ && buffer_.moves_at(size)) {
    if (Status status = finish_write_behind(); !status.ok()) return status;
  }
  const bool was_in_memory = buffer_.in_memory();
  Status status = buffer_.reserve(size, file_step());
  if (was_in_memory && !buffer_.in_memory() && mode_ == AccessMode::kWrite) {
    // The move took along what a write-only file had sent: everything
    // before its write window.
    const uint32_t sent_end = write_window_.empty() ? buffer_.capacity() : write_window_.begin;
    if (sent_end > 0) {
      buffer_.release(0, sent_end);
      given_back_.merge(0, sent_end);
    }
  }
  if (!status.ok()) {
    context_.log.error("the buffer of handle %u cannot grow to %u bytes: %s", handle_, size,
                       status.describe().c_str());
  }
  return status;
}

Status OpenFile::fetch(uint32_t from, uint32_t size, bool whole_blocks) {
  if (!readable()) return Status(ErrorKind::kFailed);
  // The server must have the pending truncation before anything is fetched
  // from it, or bytes cut off locally would come back.
  if (truncation_pending_) {
    if (Status status = write_back(); !status.ok()) return status;
  }
  uint32_t fetched = 0;
  Status status = fetch_blocks(context_, handle_, buffer_, from, size, whole_blocks, this->size(),
                               &fetched);
  if (!status.ok()) return status;
  if (fetched > 0) read_window_.merge(from, from + fetched);
  context_.log.debug("handle %u: fetched %u bytes at %u; read window [%u, %u), size %u", handle_,
                     fetched, from, read_window_.begin, read_window_.end, this->size());
  return status;
}

Status OpenFile::read_direct(uint32_t offset, uint32_t length, char* out, uint32_t* count) {
  if (truncation_pending_) {
    // The server must know the truncation before it is read past the windows.
    if (Status status = write_back(); !status.ok()) return status;
  }
  context_.log.debug("handle %u: distant read at %u goes to the server directly", handle_, offset);
  return read_block(context_, handle_, offset, length, out, count);
}

Status OpenFile::read(uint32_t offset, uint32_t length, char* out, uint32_t* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  *count = 0;
  if (!readable()) return Status(ErrorKind::kFailed);
  const uint64_t end = uint64_t{offset} + length;
  const bool read_write = mode_ == AccessMode::kReadWrite;
  if (ahead_ && !read_window_.contains(offset, std::min<uint64_t>(end, size()))) {
    finish_read_ahead();
  }

  // Sizing: a read-only buffer takes the whole file at once.
  if (!read_write) {
    if (first_access_) {
      if (Status status = reserve(size()); !status.ok()) return status;
      first_access_ = false;
    }
  } else {
    first_access_ = false;
    if (Status status = reserve(static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu)));
        !status.ok()) {
      return status;
    }
  }

  if (!read_window_.contains(offset, end)) {
    bool served = false;
    Status status = fetch_for_read(offset, length, out, count, &served);
    if (!status.ok() || served) return status;
  }

  // Deliver what the file holds of the request.
  uint32_t file_size = size();
  uint32_t deliver = offset >= file_size ? 0 : std::min(file_size - offset, length);
  if (deliver > 0) {
    if (Status copied = buffer_.read(offset, out, deliver); !copied.ok()) {
      return copied;
    }
  }
  *count = deliver;
  // Reads in file order keep the next block coming and give back what lies
  // well behind them; reads in any other order keep the window, which they
  // may well come back to.
  const bool in_order = offset == last_read_end_;
  last_read_end_ = offset + deliver;
  if (in_order) {
    trim_read_window(offset);
    start_read_ahead();
  }
  return Status();
}

Status OpenFile::fetch_for_read(uint32_t offset, uint32_t length, char* out, uint32_t* count,
                                bool* served) {
  const uint64_t end = uint64_t{offset} + length;
  const bool read_write = mode_ == AccessMode::kReadWrite;
  const uint64_t block = context_.read_tuner.block_size();
  if (!read_window_.empty() && (offset > read_window_.end + kDistantBlocks * block ||
                                end + kDistantBlocks * block < read_window_.begin)) {
    if (read_write) {
      *served = true;
      return read_direct(offset, length, out, count);
    }
    context_.log.debug("handle %u: read at %u is far from the window [%u, %u); starting anew",
                       handle_, offset, read_window_.begin, read_window_.end);
    buffer_.release(read_window_.begin, read_window_.end);
    read_window_.clear();
  }

  Status status;
  if (read_window_.empty()) {
    status = fetch(offset, length, true);
  } else if (offset < read_window_.begin) {
    // Up to the window's start: exactly for a read-write file, so that no
    // block overwrites bytes written locally inside the window.
    status = fetch(offset, read_window_.begin - offset, !read_write);
    // A request that also ends after the window needs the part after it too.
    if (status.ok() && end > read_window_.end && read_window_.begin <= offset) {
      status = fetch(read_window_.end, static_cast<uint32_t>(end - read_window_.end), true);
    }
  } else {
    status = fetch(read_window_.end, static_cast<uint32_t>(end - read_window_.end), true);
  }
  return status;
}

void OpenFile::trim_read_window(uint32_t keep_from) {
  if (buffer_.in_memory() || read_window_.empty()) return;
  const uint32_t block = context_.read_tuner.block_size();
  uint32_t cut = std::min(keep_from, read_window_.end > block ? read_window_.end - block : 0);
  if (!write_window_.empty()) cut = std::min(cut, write_window_.begin);
  if (cut <= read_window_.begin) return;
  buffer_.release(read_window_.begin, cut);
  read_window_.begin = cut;
}

void OpenFile::start_read_ahead() {
  if (!context_.in_background || mode_ != AccessMode::kRead || ahead_ || read_window_.empty() ||
      read_window_.end >= size()) {
    return;
  }
  // A memory buffer grows here, never under a reader while the block comes.
  const uint32_t end = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{read_window_.end} + context_.read_tuner.block_size(), 0xFFFFFFFFu));
  if (buffer_.moves_at(end) && !reserve(end).ok()) return;
  auto ahead = std::make_unique<Background>();
  ahead->from = read_window_.end;
  Background* work = ahead.get();
  const uint32_t file_size = size();
  work->done = std::async(std::launch::async, [this, work, file_size] {
    return fetch_blocks(context_, handle_, buffer_, work->from, 1, true, file_size,
                        &work->fetched);
  });
  ahead_ = std::move(ahead);
}

void OpenFile::finish_read_ahead() {
  if (!ahead_) return;
  Status status = ahead_->done.get();
  // What came joins the window when it still adjoins it; a failure is left
  // to the read that needs those bytes, which fetches them again.
  if (ahead_->fetched > 0 && ahead_->from == read_window_.end) {
    read_window_.merge(ahead_->from, ahead_->from + ahead_->fetched);
  }
  if (!status.ok()) {
    context_.log.info("read ahead of handle %u at %u failed: %s", handle_, ahead_->from,
                      status.describe().c_str());
  }
  ahead_.reset();
}

Status OpenFile::write_back() {
  if (!writable()) return Status(ErrorKind::kFailed);
  if (Status status = finish_write_behind(); !status.ok()) return status;
  // The truncation was asked before the writes still pending (it cut them),
  // so it goes first; writes beyond it then extend the file again.
  if (truncation_pending_) {
    if (Status status = send_length(context_, handle_, truncation_length_); !status.ok()) {
      return status;
    }
    truncation_pending_ = false;
  }
  Status status = send_blocks(context_, handle_, buffer_, write_window_.begin, write_window_.end);
  if (status.ok()) {
    if (mode_ == AccessMode::kWrite) {
      buffer_.release(write_window_.begin, write_window_.end);
      given_back_.merge(write_window_.begin, write_window_.end);
    }
    write_window_.clear();
  }
  note_unsent();
  return status;
}

void OpenFile::start_write_behind() {
  auto behind = std::make_unique<Background>();
  behind->from = write_window_.begin;
  behind->to = write_window_.end;
  Background* work = behind.get();
  work->done = std::async(std::launch::async, [this, work] {
    return send_blocks(context_, handle_, buffer_, work->from, work->to);
  });
  behind_ = std::move(behind);
  write_window_.clear();
  note_unsent();
}

Status OpenFile::finish_write_behind() {
  if (!behind_) return Status();
  Status status = behind_->done.get();
  if (status.ok()) {
    buffer_.release(behind_->from, behind_->to);
    given_back_.merge(behind_->from, behind_->to);
  } else {
    // The bytes are still in the buffer: they are sent again with the rest.
    write_window_.merge(behind_->from, behind_->to);
    context_.log.error("write behind of handle %u at %u (%u bytes) failed: %s", handle_,
                       behind_->from, behind_->to - behind_->from, status.describe().c_str());
  }
  behind_.reset();
  note_unsent();
  return status;
}

Status OpenFile::write(uint32_t offset, uint32_t length, const char* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writable()) return Status(ErrorKind::kFailed);
  const bool read_write = mode_ == AccessMode::kReadWrite;
  const uint64_t write_block = context_.write_tuner.block_size();
  const uint32_t end = offset + length;  // the caller keeps it below 4 GiB

  if (first_access_) {
    if (!read_write) {
      // The open created the file anew (unless a truncation set its size).
      if (!truncation_pending_) size_ = 0;
    } else {
      // The open's answer tells the size, unless another open of the file
      // may have changed it since; then it is asked by handle (the path
      // may have been renamed).
      RemoteEntry current = entry_;
      if (shared_.load(std::memory_order_relaxed)) {
        if (Status status = context_.remote.get_info(handle_, &current); !status.ok()) {
          return status;
        }
      }
      if (Status status = reserve(current.size + 1); !status.ok()) return status;
      // A truncation recorded before the first write already tells the size.
      if (!truncation_pending_) size_ = current.size;
      was_empty_ = size() == 0;
    }
    first_access_ = false;
  }

  // A pending truncation reaches the server before this write joins the
  // window: the gap fill below fetches from the server, and between the
  // merge and the fill the window's hull may span bytes not yet fetched.
  if (read_write && truncation_pending_) {
    if (Status status = write_back(); !status.ok()) return status;
  }

  // The bytes a write behind is sending stay as they are until it is done.
  if (behind_ && offset < behind_->to && end > behind_->from) {
    if (Status status = finish_write_behind(); !status.ok()) return status;
  }
  if (Status status = reserve(end); !status.ok()) return status;
  if (Status status = buffer_.write(offset, data, length); !status.ok()) {
    return status;
  }
  note_changed();

  // The hull of the write window must never span bytes that are not valid
  // in the buffer: a read-write file writes back an old window far from the
  // new range first (the gap is fetched otherwise), a write-only file one
  // whose gap to the new range holds bytes it gave back (or is giving back).
  const Window write_gap = write_window_.gap_to(offset, end);
  const bool far = read_write ? write_gap.size() > write_block
                              : !write_gap.empty() && (behind_ || write_gap.overlaps(given_back_));
  if (far) {
    if (Status status = write_back(); !status.ok()) return status;
  }

  write_window_.merge(offset, end);
  if (!read_write) {
    size_ = std::max(size(), write_window_.end);
  } else {
    // A write far before the read window starts the window anew rather
    // than fetching everything in between (the write window holds only
    // this write then).
    if (!read_window_.empty() && end + write_block < read_window_.begin) {
      buffer_.release(read_window_.begin, read_window_.end);
      read_window_.clear();
    }
    // Fill the gap between the new range and the read window from the
    // server; beyond the server's end the buffer's zeros are the content.
    const Window read_gap = read_window_.gap_to(offset, end);
    if (!was_empty_ && !read_gap.empty() && read_gap.begin < size()) {
      if (Status status = fetch(read_gap.begin, read_gap.size(), false); !status.ok()) {
        return status;
      }
    }
    read_window_.merge(offset, end);
    size_ = std::max(size(), read_window_.end);
    trim_read_window(offset);
  }
  context_.log.debug("handle %u: wrote %u bytes at %u; write window [%u, %u), size %u", handle_,
                     length, offset, write_window_.begin, write_window_.end, size());

  note_unsent();
  if (write_window_.size() < write_block) return Status();
  if (context_.in_background && mode_ == AccessMode::kWrite && !truncation_pending_) {
    // One block under way at a time: the previous one must be done first.
    if (Status status = finish_write_behind(); !status.ok()) return status;
    start_write_behind();
    return Status();
  }
  return write_back();
}

Status OpenFile::truncate(uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writable()) return Status(ErrorKind::kFailed);
  // Sent bytes come before the truncation; a failed send is back in the
  // write window and cut with it.
  (void)finish_write_behind();
  if (Status status = reserve(length); !status.ok()) return status;
  // Growing after a shrink that is still pending: the server must cut first,
  // or the bytes between the two lengths would come back instead of zeros.
  if (truncation_pending_ && length > truncation_length_) {
    if (Status status = write_back(); !status.ok()) return status;
  }
  if (length < size()) {
    // A truncation wins over the writes made before it: nothing beyond the
    // new end is sent or served any more.
    if (Status status = buffer_.zero_from(length); !status.ok()) return status;
    write_window_.cut_at(length);
    read_window_.cut_at(length);
    given_back_.cut_at(length);
  }
  size_ = length;
  truncation_length_ = length;
  truncation_pending_ = true;
  note_changed();
  note_unsent();
  context_.log.debug("handle %u: length set to %u", handle_, length);
  return Status();
}

Status OpenFile::commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commit_locked();
}

Status OpenFile::commit_locked() {
  if (!writable() || (write_window_.empty() && !truncation_pending_ && !behind_)) return Status();
  Status status = write_back();
  if (!status.ok()) {
    context_.log.error("write-back of handle %u (%s) failed: %s", handle_, path().c_str(),
                       status.describe().c_str());
  }
  return status;
}

Status OpenFile::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  finish_read_ahead();
  if (Status status = commit_locked(); !status.ok()) return status;
  if (Status status = context_.remote.close(handle_); !status.ok()) {
    context_.log.error("close of handle %u (%s) failed: %s", handle_, path().c_str(),
                       status.describe().c_str());
  }
  return Status();
}

Status OpenFile::save_copy(const std::string& local_path, Window* unsent, bool* whole) {
  std::lock_guard<std::mutex> lock(mutex_);
  (void)finish_write_behind();
  *unsent = write_window_;
  *whole = given_back_.empty();
  std::unique_ptr<FILE, int (*)(FILE*)> out(open_private_file(local_path, "wb"), &std::fclose);
  if (!out) return Status(ErrorKind::kLocalIo, errno);
  std::vector<char> chunk(1 << 20);
  const uint32_t file_size = size();
  for (uint32_t position = 0; position < file_size;) {
    uint32_t length = std::min<uint32_t>(file_size - position, static_cast<uint32_t>(chunk.size()));
    if (Status status = buffer_.read(position, chunk.data(), length); !status.ok()) {
      return status;
    }
    if (std::fwrite(chunk.data(), 1, length, out.get()) != length) {
      return Status(ErrorKind::kLocalIo, errno);
    }
    position += length;
  }
  if (std::fclose(out.release()) != 0) return Status(ErrorKind::kLocalIo, errno);
  return Status();
}

}  // namespace hv
