// RetrySchedule: how one transfer repeats after network failures. The n-th
// failure is followed by a pause of 100 ms (n = 1) or 400 * (n - 1) ms; the
// eighth failure ends the transfer (after its pause).
//
// One schedule serves one call on one thread.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace hv {

class RetrySchedule {
 public:
  static constexpr int kMaxFailures = 8;

  explicit RetrySchedule(Clock& clock) : clock_(clock) {}

  static uint32_t pause_ms(int failures) {
    return failures == 1 ? 100u : 400u * static_cast<uint32_t>(failures - 1);
  }

  // Counts a failure and pauses. False when the transfer must give up.
  bool pause_after_failure() { return count_failure(pause_ms(failures_ + 1)); }

  // Counts a failure that has a pause of its own.
  bool count_failure(uint32_t pause) {
    ++failures_;
    clock_.sleep_ms(pause);
    return failures_ < kMaxFailures;
  }

  int failures() const { return failures_; }

 private:
  Clock& clock_;
  int failures_ = 0;
};

}  // namespace hv
