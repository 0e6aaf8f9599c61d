// Parsers of the answer bodies of the server script: listings and single
// entries, the open answer, a plain number and the disk information.
//
// Body rules: the text is UTF-8 and ends at its first NUL byte, if any; a
// line ends with LF, and a CR before the LF stays part of the line's last
// field; text after the last LF is not a line of a listing. Numbers follow
// the standard text-to-integer rule (parse_int32/parse_int64).
//
// The parsers touch only their arguments and report a malformed answer to
// the log they are given (at error level): any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/status.h"
#include "remote/entry.h"

namespace hv {

// Longest time text of an entry line.
inline constexpr size_t kMaxTimeChars = 24;

// A listing: comment lines (empty, or beginning with "#", "!" or ";") are
// skipped; the first other line is the folder-number line (one leading
// character of any kind, then the number); every further line is an entry
// line of seven tab-separated fields: number, name, type ("F"/"f" first: a
// folder), size, creation time, modification time (at most 24 characters
// each) and exactly four attribute letters.
//
// Returns success with the entries in the order of the lines and
// *folder_number (when given) = the folder's number plus kFolderIdOffset (0
// without a number line); kBadAnswer for an empty text, a line over 2047
// characters, an entry line with fewer than six tabs, attribute letters of
// another length, an over-long time, a size outside 0..4294967295 or a
// number that cannot take the folder offset (*entries is then empty).
Status parse_listing(std::string_view body, Listing* entries, int32_t* folder_number, Log& log);

// A single entry: the first entry line of the text (comments skipped), by
// the rules of a listing's entry lines. kBadAnswer also when there is none.
Status parse_entry(std::string_view body, RemoteEntry* entry, Log& log);

// An information answer on a path: the entry's line, and for a folder the
// listing of its children after it when the server sends one
// (*has_children tells whether it did).
Status parse_info_answer(std::string_view body, RemoteEntry* entry, Listing* children,
                         bool* has_children, Log& log);

// An open answer: the first line is the handle (1 to 4294967295), the rest
// the file's entry. kBadAnswer when either is missing or malformed.
Status parse_open_answer(std::string_view body, uint32_t* handle, RemoteEntry* entry, Log& log);

// A number answer: the first line (the whole text without an LF) as a
// signed 32-bit number. False when it holds no digits at all.
bool parse_number(std::string_view body, int32_t* number);

// The disk information: free bytes for the user, total bytes, total free
// bytes (a negative value counts as 0) and the volume name.
struct DiskSpace {
  uint64_t free_for_user = 0;
  uint64_t total = 0;
  uint64_t total_free = 0;
  std::string volume_name;
};

// Four lines, each ending with LF (the name at most 2047 characters, CR
// included). kBadAnswer naming the missing item in the log otherwise.
Status parse_disk_info(std::string_view body, DiskSpace* space, Log& log);

// A time text "YYYY-MM-DD hh:mm:ss" (UTC) read the way the format
// "%4u-%2u-%2u %2u:%2u:%2u" reads it: blanks before each number, any white
// space in place of the blank, up to four digits for the year and two for
// the others. An unreadable text gives the marker time 2026-05-24 23:22:21;
// a date outside 1601..30827 or fields out of range give 1970-01-01.
timespec parse_time(std::string_view text);

// A listing as a table for the protocol log.
std::string listing_table(const Listing& entries, int32_t folder_number);

// One entry as a table line for the protocol log.
std::string entry_line(const RemoteEntry& entry);

}  // namespace hv
