// FILETIME (100 ns since 1601) to POSIX time and back.
#include "platform/filetime_unix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

FILETIME Split(uint64_t a_nTicks) {
  FILETIME ft;
  // Split breaks a 64-bit tick count into FILETIME's two 32-bit halves; 0x100000002 gives high 1,
  // low 2.
  ft.dwLowDateTime = static_cast<DWORD>(a_nTicks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(a_nTicks >> 32);
  return ft;
}

uint64_t Join(const FILETIME& a_ft) {
  // The high half is widened to 64 bits before the shift, since shifting a 32-bit DWORD by 32 is
  // undefined.
  return (static_cast<uint64_t>(a_ft.dwHighDateTime) << 32) | a_ft.dwLowDateTime;
}

// Each case converts ticks to a timespec, checks both fields, then converts back expecting the
// same ticks. Times before 1970 keep tv_nsec positive and borrow from tv_sec: one tick before the
// epoch is -1 s plus 999999900 ns.
TEST(FileTimeUnixTest, FileTimesBecomePosixTimes) {
  struct Case {
    uint64_t nTicks;
    int64_t nSeconds;
    long nNanos;
  } cases[] = {
      {0, -11644473600, 0},                     // 1601-01-01
      {kFileTimeUnixEpoch, 0, 0},               // 1970-01-01
      {kFileTimeUnixEpoch + 1, 0, 100},         // one tick later
      {kFileTimeUnixEpoch - 1, -1, 999999900},  // one tick earlier
      {129171762000000000ULL, 1272702600, 0},   // 2010-05-01 08:30:00
      {129171762000000000ULL + 9999999, 1272702600, 999999900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nTicks);
    struct timespec ts = FileTimeToTimespec(Split(c.nTicks));
    EXPECT_EQ(ts.tv_sec, c.nSeconds);
    EXPECT_EQ(ts.tv_nsec, c.nNanos);
    // Every FILETIME in the POSIX range comes back unchanged.
    EXPECT_EQ(Join(TimespecToFileTime(ts)), c.nTicks);
  }
}

// Only the timespec-to-FILETIME direction: out-of-range seconds saturate at 0 or the uint64
// maximum, and nanoseconds truncate to whole ticks, so 999999999 ns becomes 9999999 ticks.
TEST(FileTimeUnixTest, PosixTimesOutsideTheRangeAreClamped) {
  struct Case {
    int64_t nSeconds;
    long nNanos;
    uint64_t nTicks;
  } cases[] = {
      {0, 999999999, kFileTimeUnixEpoch + 9999999},  // rounded down to 100 ns
      {-11644473600, 0, 0},
      {-11644473601, 999999999, 0},  // before 1601
      {std::numeric_limits<int64_t>::min(), 0, 0},
      {std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<uint64_t>::max()},
      {1272702600, -5, 129171762000000000ULL},  // a bad nanosecond count is clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nSeconds);
    // Value-initialised so any fields beyond tv_sec and tv_nsec are zero rather than
    // indeterminate.
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(c.nSeconds);
    ts.tv_nsec = c.nNanos;
    EXPECT_EQ(Join(TimespecToFileTime(ts)), c.nTicks);
  }
}

}  // namespace
