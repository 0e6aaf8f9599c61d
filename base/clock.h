// The clock of a mount: calendar seconds for cache lifetimes, block timing
// and run stamps, and the pauses between repeated transfers. Code that waits
// or ages things takes a Clock, so that tests can drive time and count
// pauses instead of waiting for real.
//
// Implementations must be safe to call from many threads at once.
#pragma once

#include <cstdint>

namespace hv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Calendar seconds since 1970-01-01 UTC.
  virtual int64_t now() = 0;
  // Pauses the calling thread.
  virtual void sleep_ms(uint32_t milliseconds) = 0;
};

// The real clock: time() and a sleep of the calling thread.
class SystemClock final : public Clock {
 public:
  int64_t now() override;
  void sleep_ms(uint32_t milliseconds) override;
};

}  // namespace hv
