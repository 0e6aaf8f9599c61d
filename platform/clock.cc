#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace {
std::mutex g_mutex;  // guards the two hooks below
std::function<int64_t()> g_fnTime;
std::function<void(uint32_t)> g_fnSleep;
}  // namespace

int64_t PlatformTime() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fnTime) return g_fnTime();
  }
  return static_cast<int64_t>(std::time(nullptr));
}

void PlatformSleepMs(uint32_t a_nMilliseconds) {
  std::function<void(uint32_t)> fnSleep;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    fnSleep = g_fnSleep;
  }
  if (fnSleep) {
    fnSleep(a_nMilliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(a_nMilliseconds));
}

void SetPlatformTimeForTest(std::function<int64_t()> a_fnTime) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fnTime = std::move(a_fnTime);
}

void SetPlatformSleepForTest(std::function<void(uint32_t)> a_fnSleep) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fnSleep = std::move(a_fnSleep);
}
