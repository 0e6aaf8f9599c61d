// BlockTuner: the size of the blocks that one direction (reading or
// writing) transfers, tuned so that one transfer takes between a lower and
// an upper number of seconds.
//
// After every transfer the size halves when the transfer failed or took
// longer than the upper bound, and doubles when it took less than the lower
// bound; it stays within 4 KiB and 10 MiB and never falls below the length
// of the application's latest request. Without automatic tuning the size
// stays as configured.
//
// Thread-safe: all transfers of a mount share one tuner per direction; the
// size and the latest request length are atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace hv {

inline constexpr uint32_t kMinTunedBlock = 4096;
inline constexpr uint32_t kMaxTunedBlock = 10485760;

class BlockTuner {
 public:
  BlockTuner(uint32_t initial_size, bool automatic, uint32_t min_seconds, uint32_t max_seconds);

  uint32_t block_size() const { return size_.load(std::memory_order_relaxed); }
  bool automatic() const { return automatic_; }

  // The length of the application's latest request in this direction.
  void note_request(uint32_t length) { last_request_.store(length, std::memory_order_relaxed); }

  // Retunes after a transfer that took `seconds` and succeeded or not.
  // Returns the new size (the old one without automatic tuning).
  uint32_t after_transfer(uint32_t seconds, bool ok);

  // The tuning rule on its own.
  static uint32_t tuned(uint32_t old_size, uint32_t seconds, bool ok, uint32_t min_seconds,
                        uint32_t max_seconds, uint32_t last_request);

 private:
  std::atomic<uint32_t> size_;
  const bool automatic_;
  const uint32_t min_seconds_;
  const uint32_t max_seconds_;
  std::atomic<uint32_t> last_request_{65536};
};

}  // namespace hv
