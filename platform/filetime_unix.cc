/*
 * Converts between FILETIME ticks since 1601 and timespec since 1970, both by splitting at 10^7
 * ticks per second and shifting by kEpochSeconds, 11644473600.
 */
#include "platform/filetime_unix.h"

#include <limits>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr int64_t kEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / kTicksPerSecond);

}  // namespace

struct timespec FileTimeToTimespec(const FILETIME& a_ft) {
  uint64_t nTicks = (static_cast<uint64_t>(a_ft.dwHighDateTime) << 32) | a_ft.dwLowDateTime;
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(nTicks / kTicksPerSecond) - kEpochSeconds);
  // Unsigned division keeps tv_nsec in 0..999999900: kFileTimeUnixEpoch + 15 ticks gives 0 s and
  // 1500 ns.
  ts.tv_nsec = static_cast<long>((nTicks % kTicksPerSecond) * 100);
  return ts;
}

FILETIME TimespecToFileTime(const struct timespec& a_ts) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  FILETIME ft;
  int64_t nSeconds = static_cast<int64_t>(a_ts.tv_sec);
  uint64_t nTicks = 0;
  // Times before 1601 keep nTicks at 0.
  if (nSeconds >= -kEpochSeconds) {
    // Unsigned sum: exact for every value from 1601 up to the int64 limit.
    uint64_t nSince1601 = static_cast<uint64_t>(nSeconds) + static_cast<uint64_t>(kEpochSeconds);
    long nNanos = a_ts.tv_nsec < 0 ? 0 : (a_ts.tv_nsec > 999999999 ? 999999999 : a_ts.tv_nsec);
    uint64_t nFraction = static_cast<uint64_t>(nNanos) / 100;
    // Checks nSince1601 * 10^7 + nFraction against the uint64 limit before computing it,
    // saturating at the largest FILETIME.
    if (nSince1601 > (kMax - nFraction) / kTicksPerSecond) {
      nTicks = kMax;
    } else {
      nTicks = nSince1601 * kTicksPerSecond + nFraction;
    }
  }
  ft.dwLowDateTime = static_cast<DWORD>(nTicks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
  return ft;
}
