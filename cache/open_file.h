// OpenFile: one file the mount has open on the server, with its local
// buffer and two windows over it.
//
// Design note. The buffer is an image of the file at file offsets. The read
// window says where that image is valid; the write window, a hull inside
// which every byte is valid, says what is still to be sent. A fetch either
// starts at the read window's end or ends at its start (or the window is
// forgotten first), so the read window stays one contiguous valid range.
// For a read-write file every written range joins the read window too,
// after the gap between them has been fetched, so writing back the whole
// write hull never sends stale bytes; a write-only file was created empty,
// so the bytes between its writes are the buffer's zeros. A truncation is
// recorded and sent before anything else reaches the server: before the
// next write-back, before a fetch, at the close.
//
// Reads: a request inside the read window is copied out of the buffer. Any
// other request fetches whole read blocks from the window's edge (a
// read-only file forgets its window for a request more than ten blocks away
// from it; a read-write file reads such a request directly instead). Writes
// gather in the write window, which is written back once it holds a write
// block, at a commit and at the close.
//
// In the background: a read-only file that is read in order fetches the
// block after its window while the application reads the window (the read
// ahead); a write-only file sends a full write window while the application
// goes on writing after it (the write behind). At most one of each is under
// way per file; a request that needs its range, a commit and the close wait
// for it. A failed write behind puts its range back into the write window,
// and the next write or commit reports the failure.
//
// Disk: the buffer gives back what it no longer needs: a read window keeps
// about one read block before the request being served, and a write-only
// file gives back what reached the server (those bytes are then "given
// back": a later write window never spans them, and a saved copy holds
// zeros there). So a file streamed in or out takes about two blocks of
// temporary disk, whatever its size.
//
// Threads: every public method but the accessors takes the file's own lock
// for the whole operation, server exchanges included, so two transfers on
// one file never interleave (the second waits); the lock guards nothing
// else, and files run their transfers in parallel. The background transfer
// never takes the lock: it works on a range of the buffer no request
// touches until it has been waited for. size() is an atomic that
// information queries read without the lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "base/status.h"
#include "cache/file_buffer.h"
#include "cache/transfer.h"
#include "remote/entry.h"

namespace hv {

enum class AccessMode { kRead = 1, kWrite = 2, kReadWrite = 3 };

// A range of file offsets [begin, end); begin is all ones while empty.
struct Window {
  static constexpr uint32_t kEmptyBegin = 0xFFFFFFFFu;
  uint32_t begin = kEmptyBegin;
  uint32_t end = 0;

  uint32_t size() const { return end > begin ? end - begin : 0; }
  bool empty() const { return size() == 0; }
  void clear() { *this = Window{}; }
  void merge(uint32_t from, uint32_t to) {
    begin = std::min(begin, from);
    end = std::max(end, to);
  }
  bool contains(uint64_t from, uint64_t to) const { return from >= begin && to <= end; }
  // Cuts what lies at or beyond a new end of the file.
  void cut_at(uint32_t length);
  // The bytes between the window and [from, to); empty when they meet or
  // overlap, or when the window is empty.
  Window gap_to(uint32_t from, uint32_t to) const;
  bool overlaps(const Window& other) const {
    return !empty() && !other.empty() && other.begin < end && begin < other.end;
  }
};

class OpenFile {
 public:
  // A file the server opened with `handle`; entry is the open's answer. A
  // read-only file no larger than two read blocks is buffered in memory, a
  // written file until its buffer passes 1 MiB (for a read-write open, only
  // a file under 64 KiB), every other buffer in
  // "<temp_folder>/~hostvolume_<handle>.tmp".
  OpenFile(const TransferContext& context, uint32_t handle, AccessMode mode, std::string path,
           RemoteEntry entry, const std::string& temp_folder);
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  uint32_t handle() const { return handle_; }
  AccessMode mode() const { return mode_; }
  bool readable() const { return (static_cast<int>(mode_) & 1) != 0; }
  bool writable() const { return (static_cast<int>(mode_) & 2) != 0; }
  // The file's path now (renames of it or of a folder above it follow it).
  std::string path() const;
  void set_path(std::string path);
  // The file's name was deleted or given to another file while it was open:
  // it lives on under its handle, and what it does tells nothing about any
  // name (path() stays its last name, for messages).
  void lose_name() { nameless_.store(true, std::memory_order_relaxed); }
  bool nameless() const { return nameless_.load(std::memory_order_relaxed); }
  const RemoteEntry& entry() const { return entry_; }
  // The size as the mount presents it, writes and truncations not yet sent
  // included.
  uint32_t size() const { return size_.load(std::memory_order_relaxed); }
  // Written bytes or a truncation not sent yet: the size above is news the
  // server does not have.
  bool has_unsent_changes() const { return unsent_.load(std::memory_order_relaxed); }
  bool in_memory() const { return buffer_.in_memory(); }  // while no other thread uses it

  // When this open last wrote or set the length (the mount's clock,
  // seconds); 0 while it has changed nothing.
  int64_t changed_at() const { return changed_at_.load(std::memory_order_relaxed); }
  // True once for the changes since the last call: after a successful
  // commit the caller tells the metadata cache about them, once.
  bool take_changes() { return unreported_.exchange(false); }
  bool has_unreported_changes() const { return unreported_.load(std::memory_order_relaxed); }

  // Another open of the same file changed it while this one was open: the
  // first write of a read-write open then asks the server for the size
  // instead of trusting the open's answer, and the size this open shows
  // need not be the file's.
  void note_shared() { shared_.store(true, std::memory_order_relaxed); }
  bool shared() const { return shared_.load(std::memory_order_relaxed); }

  // Reads up to length bytes at offset (the caller keeps the range below
  // 4 GiB); *count is bounded by the file's size.
  Status read(uint32_t offset, uint32_t length, char* out, uint32_t* count);

  // Writes length bytes at offset into the buffer; they reach the server
  // once a write block has gathered, or at a commit. On a failure of a
  // write-back the bytes stay for a later attempt.
  Status write(uint32_t offset, uint32_t length, const char* data);

  // Sets the file's length (shorter or longer); the server learns it with
  // the next write-back or at the commit.
  Status truncate(uint32_t length);

  // Sends what is pending: the truncation, then the write window. On a
  // failure the pending data stay for a later attempt.
  Status commit();

  // Commits, then closes the server's handle (a failed close is only
  // logged). On a failed commit nothing is closed.
  Status close();

  // Writes the file's image as this open holds it into a local file:
  // *unsent is the range of the changes the server does not have; *whole is
  // false when the buffer gave bytes back (they are on the server, and
  // zeros in the copy).
  Status save_copy(const std::string& local_path, Window* unsent, bool* whole);

 private:
  // Helpers below run with mutex_ held.
  Status fetch(uint32_t from, uint32_t size, bool whole_blocks);
  // Brings a request that is not in the read window into it; a distant
  // request of a read-write file is read from the server into out instead
  // (*served is then set, and *count tells its bytes).
  Status fetch_for_read(uint32_t offset, uint32_t length, char* out, uint32_t* count,
                        bool* served);
  Status read_direct(uint32_t offset, uint32_t length, char* out, uint32_t* count);
  Status write_back();
  Status commit_locked();
  // The background transfers (see the design note).
  void start_read_ahead();
  void finish_read_ahead();
  void start_write_behind();
  Status finish_write_behind();
  // Gives back the read window's bytes before keep_from, but for about one
  // read block, and nothing of the write window.
  void trim_read_window(uint32_t keep_from);
  void note_changed() {
    changed_at_ = context_.clock.now();
    unreported_ = true;
  }
  void note_unsent() {
    unsent_ = !write_window_.empty() || truncation_pending_ || behind_ != nullptr;
  }
  uint32_t file_step() const { return context_.read_tuner.block_size(); }
  Status reserve(uint32_t size);

  const TransferContext& context_;
  const uint32_t handle_;
  const AccessMode mode_;
  mutable std::mutex path_mutex_;  // guards path_ (never held with mutex_)
  std::string path_;
  std::atomic<bool> nameless_{false};
  const RemoteEntry entry_;   // the file's entry as the open returned it
  std::atomic<uint32_t> size_;
  std::atomic<bool> unsent_{false};  // mirrors the windows for readers without the lock
  std::atomic<bool> shared_{false};  // see note_shared()
  std::atomic<int64_t> changed_at_{0};
  std::atomic<bool> unreported_{false};  // see take_changes()

  std::mutex mutex_;  // the transfer lock; guards every field below
  FileBuffer buffer_;
  bool first_access_ = true;      // no read or write yet
  bool was_empty_ = false;        // the file was empty when first looked at
  bool truncation_pending_ = false;
  uint32_t truncation_length_ = 0;
  Window read_window_;            // valid bytes of the buffer
  Window write_window_;           // bytes still to be sent
  Window given_back_;             // hull of what a write-only buffer gave back
  uint32_t last_read_end_ = 0;    // where the previous read ended

  // A transfer on another thread over [from, to) of the buffer; its result
  // is taken under the lock. Declared last: the destructor waits for it
  // before the buffer goes.
  struct Background {
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t fetched = 0;  // read ahead: bytes stored, set before done is ready
    std::future<Status> done;
  };
  std::unique_ptr<Background> ahead_;
  std::unique_ptr<Background> behind_;
};

}  // namespace hv
