// Conversions between the calendar record SYSTEMTIME, the 100 ns count
// FILETIME and Unix time, for the times of directory entries (the server's
// time texts hold UTC and are converted without any time-zone shift).
//
// Pure functions without shared state: any thread may call them.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

// FILETIME ticks (100 ns) from 1601-01-01 to 1970-01-01.
inline constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// Converts a calendar time to the count of 100 ns intervals since
// 1601-01-01 00:00:00 UTC. Like the Windows call it checks every field
// except the day of week: year 1601 to 30827, month 1 to 12, a day that the
// month has (leap years included), hour 0 to 23, minute and second 0 to 59,
// milliseconds 0 to 999. Returns 1 on success, 0 when a field is out of
// range or a pointer is null (the FILETIME is then left unchanged).
[[nodiscard]] int SystemTimeToFileTime(const SYSTEMTIME* a_pstTime, FILETIME* a_pftTime);

// Seconds since 1970-01-01 00:00:00 UTC of a FILETIME (negative before
// 1970), rounded down, with the remaining part in nanoseconds (0 to
// 999999900) when a_pnNanoseconds is given: together a struct timespec.
int64_t FileTimeToUnixTime(const FILETIME& a_ftTime, uint32_t* a_pnNanoseconds = nullptr);
