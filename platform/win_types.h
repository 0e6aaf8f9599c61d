// Records, constants and error numbers of the Windows interfaces that the code
// above the platform layer is written against. They are declared here from
// what the calling code needs (field order and values as the callers fix
// them); on Linux nothing else gives them meaning.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using WORD = uint16_t;
using WCHAR = char16_t;

// A 64-bit count of 100 ns intervals since 1601-01-01 UTC, split in halves.
struct FILETIME {
  // The full 64-bit count is dwHighDateTime * 2^32 + dwLowDateTime. Worked example: high 1 and low
  // 0 give 4294967296 intervals, which is 429.4967296 seconds.
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

// Calendar time broken into its fields, as the server's time texts give it.
struct SYSTEMTIME {
  // A record left at its defaults has every field 0. No real date has that, because months and
  // days start at 1.
  WORD wYear = 0;
  WORD wMonth = 0;
  WORD wDayOfWeek = 0;
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber = 0;
  // The size is nFileSizeHigh * 2^32 + nFileSizeLow. Worked example: high 1 and low 5 give
  // 4294967301 bytes.
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD nNumberOfLinks = 0;
  // The two index halves form one 64-bit value in the same way as the size.
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};

// The element count of cFileName, in UTF-16 code units: a character outside the Basic Multilingual
// Plane takes two of them.
inline constexpr int kMaxPathW = 260;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  WCHAR cFileName[kMaxPathW] = {};  // at most 259 characters and the terminator
  // Fixed at 14 code units, zero-filled by default.
  WCHAR cAlternateFileName[14] = {};
};

// File attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
// Each attribute is a single bit, and they combine with "|". Worked example: a hidden, read-only
// directory is 0x10 | 0x2 | 0x1 = 0x13.
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// Flags that arrive in the same word as the attributes.
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
// The flags use bits from 0x100000 upward, above every attribute bit here (the highest is 0x4000),
// so both fit in one DWORD.
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x8000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x4000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x2000000;
inline constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x1000000;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x200000;
inline constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x100000;
inline constexpr DWORD SECURITY_IDENTIFICATION = 0x10000;
inline constexpr DWORD SECURITY_IMPERSONATION = 0x20000;
// The three levels form a two-bit value in bits 16 and 17. DELEGATION 0x30000 contains both the
// IDENTIFICATION bit and the IMPERSONATION bit, so a level is read by masking with 0x30000 and
// comparing, not by testing one bit.
inline constexpr DWORD SECURITY_DELEGATION = 0x30000;
inline constexpr DWORD SECURITY_CONTEXT_TRACKING = 0x40000;
inline constexpr DWORD SECURITY_EFFECTIVE_ONLY = 0x80000;
// This has the same value, 0x100000, as FILE_FLAG_OPEN_NO_RECALL above.
inline constexpr DWORD SECURITY_SQOS_PRESENT = 0x100000;

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD DELETE = 0x10000;
inline constexpr DWORD READ_CONTROL = 0x20000;
inline constexpr DWORD WRITE_DAC = 0x40000;
inline constexpr DWORD WRITE_OWNER = 0x80000;
inline constexpr DWORD SYNCHRONIZE = 0x100000;
inline constexpr DWORD STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr DWORD STANDARD_RIGHTS_WRITE = READ_CONTROL;
// All three equal READ_CONTROL (0x20000), so these standard parts cannot be told apart by value.
inline constexpr DWORD STANDARD_RIGHTS_EXECUTE = READ_CONTROL;
inline constexpr DWORD FILE_READ_DATA = 0x1;
inline constexpr DWORD FILE_WRITE_DATA = 0x2;
inline constexpr DWORD FILE_APPEND_DATA = 0x4;
inline constexpr DWORD FILE_READ_EA = 0x8;
inline constexpr DWORD FILE_WRITE_EA = 0x10;
inline constexpr DWORD FILE_EXECUTE = 0x20;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
// Modes combine with "|". Worked example: read and write sharing is 0x3.
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
// These are plain values from 1 to 5, not bits: they are compared with "==", never combined.
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Volume properties.
inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
inline constexpr DWORD FILE_SUPPORTS_REMOTE_STORAGE = 0x100;

// Error numbers. Results travel negated (-2 is "file not found").
inline constexpr int ERROR_INVALID_FUNCTION = 1;
inline constexpr int ERROR_FILE_NOT_FOUND = 2;
inline constexpr int ERROR_PATH_NOT_FOUND = 3;
inline constexpr int ERROR_ACCESS_DENIED = 5;
inline constexpr int ERROR_INVALID_HANDLE = 6;
inline constexpr int ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr int ERROR_INVALID_DATA = 13;
inline constexpr int ERROR_SHARING_VIOLATION = 32;
inline constexpr int ERROR_LOCK_VIOLATION = 33;
inline constexpr int ERROR_FILE_EXISTS = 80;
inline constexpr int ERROR_INVALID_PASSWORD = 86;
inline constexpr int ERROR_INVALID_PARAMETER = 87;
inline constexpr int ERROR_DISK_FULL = 112;
inline constexpr int ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr int ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr int ERROR_INVALID_NAME = 123;
inline constexpr int ERROR_DIR_NOT_EMPTY = 145;
// These two "exists" errors are distinct numbers, so matching one does not match the other.
inline constexpr int ERROR_ALREADY_EXISTS = 183;
inline constexpr int ERROR_FILE_TOO_LARGE = 223;
inline constexpr int ERROR_DIRECTORY = 267;

// Internet error numbers (12000 and above are network errors).
inline constexpr int ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr int ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr int ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr int ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr int ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr int ERROR_INTERNET_SEC_INVALID_CERT = 12045;
// The entries are not in numeric order (12029 follows 12045), so nothing here relies on their
// order.
inline constexpr int ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr int ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr int ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr int ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr int ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
