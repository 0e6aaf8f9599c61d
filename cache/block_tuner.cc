/*
 * Tunes one direction's block size: tuned() halves, doubles or keeps a size and clamps it, and
 * after_transfer() stores its result in the shared atomic size when tuning is automatic.
 */
#include "cache/block_tuner.h"

namespace hv {

BlockTuner::BlockTuner(uint32_t initial_size, bool automatic, uint32_t min_seconds,
                       uint32_t max_seconds)
    : size_(initial_size),
      automatic_(automatic),
      min_seconds_(min_seconds),
      max_seconds_(max_seconds) {}

uint32_t BlockTuner::tuned(uint32_t old_size, uint32_t seconds, bool ok, uint32_t min_seconds,
                           uint32_t max_seconds, uint32_t last_request) {
  // The size is held in 64 bits, so doubling a size above 2 GiB cannot wrap before the clamps.
  uint64_t size = old_size;
  if (!ok || seconds > max_seconds) {
    size >>= 1;
  } else if (seconds < min_seconds) {
    size <<= 1;
  }
  if (size < kMinTunedBlock) size = kMinTunedBlock;
  if (size > kMaxTunedBlock) size = kMaxTunedBlock;
  // This floor is applied after the 10 MiB clamp, so a 12 MiB request leaves the size at 12 MiB.
  if (size < last_request) size = last_request;
  return static_cast<uint32_t>(size);
}

uint32_t BlockTuner::after_transfer(uint32_t seconds, bool ok) {
  if (!automatic_) return block_size();
  uint32_t size = tuned(block_size(), seconds, ok, min_seconds_, max_seconds_,
                        last_request_.load(std::memory_order_relaxed));
  size_.store(size, std::memory_order_relaxed);
  return size;
}

}  // namespace hv
