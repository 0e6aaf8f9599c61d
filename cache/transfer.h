// Block transfers between an open file's buffer and the server: read-ahead
// fetches whole blocks into the buffer, write-back sends a range of it in
// blocks. Every block is timed to tune its direction's block size; network
// failures are repeated by the RetrySchedule within one call; any other
// failure ends the call with its status.
//
// The functions work on a buffer whose open file's lock the caller holds;
// the context's parts are shared by all open files and thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/status.h"
#include "cache/block_tuner.h"
#include "cache/file_buffer.h"
#include "remote/remote.h"

namespace hv {

// What the transfers of a mount share.
struct TransferContext {
  RemoteFiles& remote;
  BlockTuner& read_tuner;
  BlockTuner& write_tuner;
  Clock& clock;
  Log& log;
  // Read-only files fetch the next block and write-only files send the
  // last full one on another thread while the application goes on (off:
  // every transfer happens within the call that needs it).
  bool in_background = true;
};

// Fetches from offset `from`: blocks of the read block size while the
// position is below from + size (with whole_blocks: at least one whole
// block; without: never past from + size), stopping at file_size or at a
// block that brings nothing. *fetched is the byte count stored from `from`
// on (also after a failure, for what came before it).
Status fetch_blocks(const TransferContext& context, uint32_t handle, FileBuffer& buffer,
                    uint32_t from, uint32_t size, bool whole_blocks, uint32_t file_size,
                    uint32_t* fetched);

// Reads up to size bytes at pos into out, repeating transient failures;
// *count is the number the server sent.
Status read_block(const TransferContext& context, uint32_t handle, uint32_t pos, uint32_t size,
                  char* out, uint32_t* count);

// Sends [from, to) of the buffer in blocks of the write block size, each
// read out of the buffer as it goes out. A short write goes on from where
// the server stopped; a block the server takes none of (or claims more of
// than it was sent) ends the call.
Status send_blocks(const TransferContext& context, uint32_t handle, FileBuffer& buffer,
                   uint32_t from, uint32_t to);

// Sets the server's length of the file, repeating network failures.
Status send_length(const TransferContext& context, uint32_t handle, uint32_t length);

}  // namespace hv
