/*
 * Implements the real clock: calendar seconds from time() and a blocking sleep of the calling
 * thread.
 */
#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace hv {

int64_t SystemClock::now() { return static_cast<int64_t>(std::time(nullptr)); }

void SystemClock::sleep_ms(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace hv
