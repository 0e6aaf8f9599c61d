/*
 * Tests turning a calendar record into a FILETIME count of 100-nanosecond ticks since 1 January
 * 1601, and that count into Unix seconds with an optional nanosecond remainder. Two helpers build
 * the record and rejoin the count's two 32-bit halves. The cases cover both epochs, a leap day,
 * the 32-bit Unix limit and the latest accepted time. They also check that out-of-range fields and
 * null pointers fail and leave the output as it was.
 */
#include "platform/filetime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Joins the high and low halves into one 64-bit tick count.
uint64_t Ticks(const FILETIME& a_ft) {
  return (uint64_t{a_ft.dwHighDateTime} << 32) | a_ft.dwLowDateTime;
}

SYSTEMTIME Time(int a_nYear, int a_nMonth, int a_nDay, int a_nHour = 0, int a_nMinute = 0,
                int a_nSecond = 0, int a_nMilliseconds = 0) {
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(a_nYear);
  st.wMonth = static_cast<WORD>(a_nMonth);
  st.wDay = static_cast<WORD>(a_nDay);
  st.wHour = static_cast<WORD>(a_nHour);
  st.wMinute = static_cast<WORD>(a_nMinute);
  st.wSecond = static_cast<WORD>(a_nSecond);
  st.wMilliseconds = static_cast<WORD>(a_nMilliseconds);
  return st;
}

TEST(SystemTimeToFileTime, CountsHundredNanosecondsSince1601) {
  struct Case {
    SYSTEMTIME st;
    uint64_t nTicks;
    int64_t nUnixSeconds;
  };
  // 1970 is 11644473600 seconds after 1601, which is 116444736000000000 ticks at ten million per
  // second; 1601 itself is that many seconds before the Unix epoch.
  const Case arrCases[] = {
      {Time(1601, 1, 1), 0, -11644473600},
      {Time(1970, 1, 1), 116444736000000000ULL, 0},
      {Time(2010, 5, 1, 8, 30, 0), 129171762000000000ULL, 1272702600},
      {Time(2000, 2, 29, 23, 59, 59), 125963423990000000ULL, 951868799},
      {Time(2038, 1, 19, 3, 14, 8), 137919572480000000ULL, 2147483648},
      // The last time the record may hold converts without overflow.
      {Time(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ULL, 910670515199},
  };
  // The year is streamed so a failing row can be identified.
  for (const Case& c : arrCases) {
    FILETIME ft;
    ASSERT_EQ(SystemTimeToFileTime(&c.st, &ft), 1) << c.st.wYear;
    EXPECT_EQ(Ticks(ft), c.nTicks) << c.st.wYear;
    EXPECT_EQ(FileTimeToUnixTime(ft), c.nUnixSeconds) << c.st.wYear;
  }
}

TEST(SystemTimeToFileTime, RejectsFieldsOutOfRange) {
  const SYSTEMTIME arrBad[] = {
      Time(1600, 12, 31),
      Time(30828, 1, 1),
      Time(2010, 0, 1),
      Time(2010, 13, 1),
      Time(2010, 1, 0),
      Time(2010, 4, 31),
      Time(2011, 2, 29),
      Time(1900, 2, 29),
      Time(2010, 1, 1, 24),
      Time(2010, 1, 1, 0, 60),
      Time(2010, 1, 1, 0, 0, 60),
      Time(2010, 1, 1, 0, 0, 0, 1000),
      Time(2026, 5, 24, 99, 99, 99),
  };
  for (const SYSTEMTIME& st : arrBad) {
    FILETIME ft;
    // Sentinel halves reveal whether a rejected call wrote to the output.
    ft.dwLowDateTime = 1;
    ft.dwHighDateTime = 2;
    EXPECT_EQ(SystemTimeToFileTime(&st, &ft), 0) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(ft.dwLowDateTime, 1u);
    EXPECT_EQ(ft.dwHighDateTime, 2u);
  }
  // 2000 is a leap year because it divides by 400, unlike 1900.
  const SYSTEMTIME stLeap = Time(2000, 2, 29);
  FILETIME ft;
  EXPECT_EQ(SystemTimeToFileTime(&stLeap, &ft), 1);
  EXPECT_EQ(SystemTimeToFileTime(nullptr, &ft), 0);
  EXPECT_EQ(SystemTimeToFileTime(&stLeap, nullptr), 0);
}

TEST(FileTimeToUnixTime, KeepsTheSubSecondPart) {
  const SYSTEMTIME st = Time(2010, 5, 1, 8, 30, 0, 250);
  FILETIME ft;
  ASSERT_EQ(SystemTimeToFileTime(&st, &ft), 1);
  uint32_t nNanoseconds = 0;
  EXPECT_EQ(FileTimeToUnixTime(ft, &nNanoseconds), 1272702600);
  EXPECT_EQ(nNanoseconds, 250000000u);

  // Before 1970 the seconds round down and the rest stays positive.
  FILETIME ftEarly;
  // Five ticks are 500 ns.
  const uint64_t nTicks = kUnixEpochAsFileTime - 5;  // 500 ns before 1970
  ftEarly.dwLowDateTime = static_cast<DWORD>(nTicks);
  ftEarly.dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
  // The seconds are floored to -1, so the remainder is 1,000,000,000 - 500 = 999999500 ns.
  EXPECT_EQ(FileTimeToUnixTime(ftEarly, &nNanoseconds), -1);
  EXPECT_EQ(nNanoseconds, 999999500u);

  FILETIME ftMax;
  ftMax.dwLowDateTime = 0xFFFFFFFF;
  ftMax.dwHighDateTime = 0xFFFFFFFF;
  // All 64 bits set is 18446744073709551615 ticks, or 1844674407370 whole seconds after 1601;
  // subtracting the gap to 1970 gives the Unix value.
  EXPECT_EQ(FileTimeToUnixTime(ftMax), 1844674407370LL - 11644473600LL);
}

}  // namespace
