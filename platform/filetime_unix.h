// Conversions between FILETIME (100 ns intervals since 1601-01-01 UTC, the
// form of the Windows records) and POSIX times (seconds and nanoseconds
// since 1970-01-01 UTC). Pure functions; any thread.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/win_types.h"

// 100 ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// The POSIX time of a FILETIME; times before 1970 give negative seconds
// with nanoseconds in 0..999999999.
struct timespec FileTimeToTimespec(const FILETIME& a_ft);

// The FILETIME of a POSIX time (nanoseconds in 0..999999999), rounded down
// to 100 ns; times before 1601 give 0, times past the FILETIME range the
// largest FILETIME.
FILETIME TimespecToFileTime(const struct timespec& a_ts);
