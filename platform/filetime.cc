#include "platform/filetime.h"

namespace {

bool IsLeapYear(int64_t a_nYear) {
  return (a_nYear % 4 == 0 && a_nYear % 100 != 0) || a_nYear % 400 == 0;
}

int DaysInMonth(int64_t a_nYear, int a_nMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return a_nMonth == 2 && IsLeapYear(a_nYear) ? 29 : kDays[a_nMonth - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (negative before it); the usual era-based count.
int64_t DaysFromCivil(int64_t a_nYear, int64_t a_nMonth, int64_t a_nDay) {
  a_nYear -= a_nMonth <= 2 ? 1 : 0;
  const int64_t nEra = (a_nYear >= 0 ? a_nYear : a_nYear - 399) / 400;
  const int64_t nYearOfEra = a_nYear - nEra * 400;
  const int64_t nDayOfYear = (153 * (a_nMonth + (a_nMonth > 2 ? -3 : 9)) + 2) / 5 + a_nDay - 1;
  const int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
  return nEra * 146097 + nDayOfEra - 719468;
}

}  // namespace

int SystemTimeToFileTime(const SYSTEMTIME* a_pstTime, FILETIME* a_pftTime) {
  if (a_pstTime == nullptr || a_pftTime == nullptr) return 0;
  const SYSTEMTIME& st = *a_pstTime;
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    return 0;
  }
  // From 1601 on every value is positive, and 30827-12-31 still fits easily.
  const int64_t nDays = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(1601, 1, 1);
  const int64_t nSeconds = nDays * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  const uint64_t nTicks =
      static_cast<uint64_t>(nSeconds) * 10000000ULL + uint64_t{st.wMilliseconds} * 10000ULL;
  a_pftTime->dwLowDateTime = static_cast<DWORD>(nTicks & 0xFFFFFFFFULL);
  a_pftTime->dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
  return 1;
}

int64_t FileTimeToUnixTime(const FILETIME& a_ftTime, uint32_t* a_pnNanoseconds) {
  const uint64_t nTicks = (uint64_t{a_ftTime.dwHighDateTime} << 32) | a_ftTime.dwLowDateTime;
  // Whole seconds since 1601 and the rest, then shifted to 1970; both parts
  // stay in range for every 64-bit tick count.
  const int64_t nSeconds1601 = static_cast<int64_t>(nTicks / 10000000ULL);
  const uint32_t nRestTicks = static_cast<uint32_t>(nTicks % 10000000ULL);
  if (a_pnNanoseconds != nullptr) *a_pnNanoseconds = nRestTicks * 100U;
  return nSeconds1601 - static_cast<int64_t>(kUnixEpochAsFileTime / 10000000ULL);
}
