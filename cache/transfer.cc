/*
 * Moves an open file's bytes between its buffer and the server: fetch_blocks and read_block read
 * through read_repeated, send_blocks writes chunk by chunk, and send_length sets the server's
 * length. Each call builds one RetrySchedule and shares it across all its blocks, so the
 * eight-failure limit covers the whole call, not each block. Every remote read and write goes
 * through timed, which gives the duration and outcome to its direction's tuner. The block size is
 * read again before each block, so a change the tuner makes applies to the next one.
 */
#include "cache/transfer.h"

#include <algorithm>
#include <vector>

#include "cache/retry.h"

namespace hv {

namespace {

// A failure to copy out of the local buffer: paused and repeated like a
// network failure, reported as a local failure in the end.
constexpr uint32_t kCopyFailurePauseMs = 250;

// One timed transfer: the tuner of its direction learns how long it took.
template <typename Fn>
Status timed(Clock& clock, BlockTuner& tuner, Log& log, const char* direction, Fn&& transfer) {
  int64_t start = clock.now();
  Status status = transfer();
  uint32_t seconds = static_cast<uint32_t>(clock.now() - start);
  uint32_t before = tuner.block_size();
  // The tuner adjusts the block size from the elapsed time and success; only a change is logged.
  uint32_t after = tuner.after_transfer(seconds, status.ok());
  if (after != before) {
    log.debug("%s block size %u -> %u after %u s (%s)", direction, before, after, seconds,
              status.describe().c_str());
  }
  return status;
}

}  // namespace

namespace {

// One block read with its repeats, on the caller's schedule: the bytes go
// to sink as they arrive, *received counts them.
Status read_repeated(const TransferContext& context, uint32_t handle, uint32_t pos, uint32_t size,
                     const ByteSink& sink, uint32_t* received, RetrySchedule& retries) {
  for (;;) {
    Status status = timed(context.clock, context.read_tuner, context.log, "read", [&] {
      return context.remote.read(handle, pos, size, sink, received);
    });
    if (status.ok()) return status;
    // Only transient failures repeat, and only while the schedule allows; the pause happens inside
    // pause_after_failure, before the next attempt.
    if (!status.is_transient() || !retries.pause_after_failure()) {
      context.log.error("read of handle %u at %u (%u bytes) failed: %s", handle, pos, size,
                        status.describe().c_str());
      return status;
    }
    context.log.info("read of handle %u at %u failed (%s); repeat %d", handle, pos,
                     status.describe().c_str(), retries.failures());
  }
}

}  // namespace

Status read_block(const TransferContext& context, uint32_t handle, uint32_t pos, uint32_t size,
                  char* out, uint32_t* count) {
  RetrySchedule retries(context.clock);
  // Each piece is stored at its offset within the request, so out must hold size bytes; this sink
  // never refuses.
  auto into_out = [&](uint32_t at, const char* data, uint32_t length) {
    std::copy_n(data, length, out + at);
    return true;
  };
  return read_repeated(context, handle, pos, size, into_out, count, retries);
}

Status fetch_blocks(const TransferContext& context, uint32_t handle, FileBuffer& buffer,
                    uint32_t from, uint32_t size, bool whole_blocks, uint32_t file_size,
                    uint32_t* fetched) {
  *fetched = 0;
  const uint64_t end = std::min<uint64_t>(uint64_t{from} + size, 0xFFFFFFFFu);
  uint64_t position = from;
  RetrySchedule retries(context.clock);
  bool first_pass = true;
  // Starting at 1 lets the first pass of an exact fetch pass the loop test; after that, a pass
  // that brings nothing ends the fetch.
  uint32_t received = 1;  // bytes of the previous pass
  // Example: from 1000, size 10, block 4096: with whole_blocks one pass asks for [1000, 5096);
  // without it the block is cut to 10 bytes. A size of 0 without whole_blocks fetches nothing.
  while ((first_pass && whole_blocks) || (position < end && received > 0)) {
    first_pass = false;
    uint32_t block = context.read_tuner.block_size();
    if (!whole_blocks) block = static_cast<uint32_t>(std::min<uint64_t>(end - position, block));
    received = 0;
    // Nothing is asked for at or past file_size.
    if (position >= file_size) break;
    // Keeps the block's end within 32-bit file offsets.
    if (position + block > 0xFFFFFFFFu) block = static_cast<uint32_t>(0xFFFFFFFFu - position);
    // The answer goes straight into the buffer. An exact fetch never stores
    // more than it asked for: the bytes after it may be the caller's own.
    Status stored;
    auto into_buffer = [&](uint32_t at, const char* data, uint32_t length) {
      stored = buffer.write(static_cast<uint32_t>(position + at), data, length);
      return stored.ok();
    };
    Status status = read_repeated(context, handle, static_cast<uint32_t>(position), block,
                                  into_buffer, &received, retries);
    // A refused store replaces the read's status, so the caller sees the buffer's reason.
    if (!stored.ok()) {
      context.log.error("the buffer of handle %u cannot take the bytes at %u: %s", handle,
                        static_cast<uint32_t>(position), stored.describe().c_str());
      status = stored;
    }
    if (!status.ok()) {
      *fetched = static_cast<uint32_t>(position - from);
      return status;
    }
    position += received;
  }
  *fetched = static_cast<uint32_t>(position - from);
  return Status();
}

Status send_length(const TransferContext& context, uint32_t handle, uint32_t length) {
  RetrySchedule retries(context.clock);
  for (;;) {
    Status status = context.remote.set_end_of_file(handle, length);
    if (status.ok()) return status;
    if (!status.is_transient() || !retries.pause_after_failure()) {
      context.log.error("setting the length of handle %u to %u failed: %s", handle, length,
                        status.describe().c_str());
      return status;
    }
  }
}

Status send_blocks(const TransferContext& context, uint32_t handle, FileBuffer& buffer,
                   uint32_t from, uint32_t to) {
  uint32_t position = from;
  // When to is not after from, chunk is 0: nothing is sent and the default Status returns as
  // success.
  uint32_t chunk = std::min(to > from ? to - from : 0, context.write_tuner.block_size());
  RetrySchedule retries(context.clock);
  Status status;
  while (chunk > 0) {
    bool sent = false;
    uint32_t written = 0;
    for (;;) {
      // The request's body is read out of the buffer as it goes out.
      Status copied;
      auto from_buffer = [&](uint32_t at, char* out, uint32_t length) {
        copied = buffer.read(position + at, out, length);
        return copied.ok();
      };
      status = timed(context.clock, context.write_tuner, context.log, "write", [&] {
        return context.remote.write(handle, position, chunk, from_buffer, &written);
      });
      if (!copied.ok()) {
        status = copied;
        // A copy failure spends a failure on the same schedule, with its own 250 ms pause.
        if (retries.count_failure(kCopyFailurePauseMs)) continue;
        break;
      }
      if (status.ok() && written == chunk) {
        sent = true;
        break;
      }
      if (status.ok() || !status.is_transient()) {
        context.log.error("write of handle %u at %u (%u bytes) failed: %s, %u bytes taken",
                          handle, position, chunk, status.describe().c_str(), written);
        // A short write with an ok status becomes kFailed, yet a partial count still advances the
        // position below.
        if (status.ok()) status = Status(ErrorKind::kFailed);
        break;
      }
      // A transient failure's partial count is dropped and the whole chunk is sent again.
      written = 0;
      context.log.info("write of handle %u at %u failed (%s); repeat %d", handle, position,
                       status.describe().c_str(), retries.failures() + 1);
      if (!retries.pause_after_failure()) break;
    }
    if (sent) {
      status = Status();
    } else if (written == 0 || written > chunk) {
      return status;
    }
    position += written;
    // written never exceeds chunk here, so position never passes to and the loop ends at 0.
    chunk = std::min(to - position, context.write_tuner.block_size());
  }
  return status;
}

}  // namespace hv
