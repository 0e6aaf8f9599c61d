// A clock the test drives: now() is what the test set, and sleep_ms()
// returns at once after noting the pause and running on_pause (when set)
// on the pausing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"

class FakeClock final : public hv::Clock {
 public:
  explicit FakeClock(int64_t now = 1000000) : now_(now) {}

  int64_t now() override { return now_.load(); }
  void sleep_ms(uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(milliseconds);
    }
    if (on_pause) on_pause();
  }

  void set(int64_t now) { now_ = now; }
  void advance(int64_t seconds) { now_ += seconds; }
  // Set before the clock is used; runs after each pause is noted.
  std::function<void()> on_pause;

  std::vector<uint32_t> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  std::atomic<int64_t> now_;
  std::mutex mutex_;  // guards sleeps_
  std::vector<uint32_t> sleeps_;
};
