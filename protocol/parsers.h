// Parsers of the answer bodies of the server script: listings and single
// entries (HTFItem), the open answer's handle, a plain number, the disk
// information, and the time texts; and the diagnostic dump of a listing.
//
// Body rules: the text is UTF-8 and ends at its first NUL byte, if any; a
// line ends with LF, and a CR before the LF stays part of the line's last
// field; text after the last LF is not a line of a listing. Numbers are
// converted by the standard text-to-integer rule (ParseInt32/ParseInt64).
//
// The parsers touch only their arguments and print through HttpVesmoPrint
// (errors at level 0 to the module log, traces at level 2): any thread may
// call them at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"
#include "protocol/htfitem.h"
#include "startup/diag.h"

// Longest time text of an entry line.
inline constexpr size_t kMaxDateTimeChars = 24;

// Parses a listing (a_bListMode non-zero) or a single entry (a_bListMode 0).
//
// Lines that are empty or begin with "#", "!" or ";" are comments. In list
// mode the first other line is the directory-number line (one leading
// character of any kind, then the number) and every further line is an
// entry line; in single mode the first other line is the entry and the rest
// is not read. An entry line has seven tab-separated fields: number, name,
// type ("F"/"f" first: directory), size, creation time, modification time
// (at most 24 characters each), and exactly four attribute letters.
//
// Results: 0 success; -500 for an empty text; -1 for a malformed text: a
// line longer than 2047 characters, an entry line with fewer than six tabs,
// attribute letters of another length, an over-long time, a size outside
// 0..4294967295, a number that cannot take the directory offset, or (single
// mode) no entry line at all. Each failure is reported at level 0.
//
// Outputs: list mode: *a_pItems (when given) receives the entries in the
// order of the lines on success and is emptied on failure; a_strHTFItem is
// not used. Single mode: *a_strHTFItem (when given) receives the entry on
// success and is left unchanged on failure; a_pItems is not used.
// *a_pnNumber (when given, on success): list mode the directory's number plus
// kDirIdOffset (0 when the text has no directory-number line); single mode
// the entry's nId.
[[nodiscard]] int ParseDirectoryList(std::string_view a_szUnloadedData, int a_bListMode,
                                     std::vector<HTFItem>* a_pItems, HTFItem* a_strHTFItem,
                                     int32_t* a_pnNumber);

// The handle of an open answer: its first line (the whole text without an
// LF) as a number from 1 to 4294967295 other than the fictitious handle
// 199999999 of directory opens. Returns 0 and stores it in *a_pnHandle (when
// given), or -1 with a level-0 message (handle unchanged).
[[nodiscard]] int ParseOpenFileHandler(std::string_view a_szText, uint32_t* a_pnHandle);

// A number answer: the first line (the whole text without an LF) as a signed
// 32-bit number. Returns 0 and stores it in *a_pnNumber (when given), or -1
// when the line holds no number at all (nothing stored, no message).
[[nodiscard]] int ParseAnyNumber(std::string_view a_szText, int32_t* a_pnNumber);

// A disk answer: four lines, each ending with LF: free bytes available to the
// user, total bytes, total free bytes (64-bit; a negative value counts as 0),
// and the volume name (at most 2047 characters, stored whole, CR included).
// Each out-pointer is optional. Each number is stored as soon as its line has
// been read; the name only when its line is complete. Returns 0, or -1 with a
// level-0 message naming the item whose line is missing or too long (values
// stored before stay stored).
[[nodiscard]] int ParseDiskInfo(std::string_view a_szText, uint64_t* a_pnFreeBytesAvailable,
                                uint64_t* a_pnTotalBytes, uint64_t* a_pnTotalFreeBytes,
                                std::string* a_pszVolumeName);

// Reads "YYYY-MM-DD hh:mm:ss" the way the format "%4u-%2u-%2u %2u:%2u:%2u"
// does (blanks before each number and any amount of white space in place of
// the blank; up to four digits for the year and two for the others; no range
// checks). Day of week and milliseconds are 0. Returns 1 when all six
// numbers were read; otherwise *a_pstTime becomes the marker time
// 2026-05-24 23:22:21 and the result is 0. A null a_pstTime gives 0.
int ParseDateTime(std::string_view a_szText, SYSTEMTIME* a_pstTime);

// The diagnostic dump of a listing, through HttpVesmoDump: the table on the
// console with output bit 0x02, the table with attribute bits into a_pLog
// with bit 0x10, a pause with bit 0x08. a_nDirNumber is the directory number
// as ParseDirectoryList handed it out.
void PrintDirectoryList(LogFile* a_pLog, const std::vector<HTFItem>& a_arrItems,
                        int32_t a_nDirNumber);
