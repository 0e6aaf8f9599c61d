/*
 * Reports calendar seconds from time() unless a test has installed its own clock, and pauses the
 * calling thread. The test clock sits behind a mutex, and an atomic flag lets the usual path skip
 * that lock.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace {
std::atomic<bool> g_bHooked{false};  // a test clock is set: the real one is not asked
std::mutex g_mutex;                  // guards g_fnTime
std::function<int64_t()> g_fnTime;
}  // namespace

int64_t PlatformTime() {
  // Without a hook the lock is never taken; under it the function is checked again, since it may
  // be cleared between the flag read and the lock.
  if (g_bHooked) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fnTime) return g_fnTime();
  }
  return static_cast<int64_t>(std::time(nullptr));
}

void PlatformSleepMs(uint32_t a_nMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(a_nMilliseconds));
}

void SetPlatformTimeForTest(std::function<int64_t()> a_fnTime) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fnTime = std::move(a_fnTime);
  g_bHooked = static_cast<bool>(g_fnTime);
}
