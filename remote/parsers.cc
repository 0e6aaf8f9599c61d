/*
 * Turns the server's text answers into RemoteEntry values, listings, handles, numbers and disk
 * figures, and formats entries back into tables for the log. Each public parser first cuts the
 * body at its first NUL and then walks lines ending in LF. parse_lines is the shared walk behind
 * listings, single entries and information answers; it hands each entry line to parse_entry_line,
 * which checks the fields and calls parse_time for both times. parse_open_answer and
 * parse_info_answer are built on parse_entry and parse_listing. Most results are built locally and
 * written to the caller only on success; parse_disk_info fills its numbers line by line.
 */
#include "remote/parsers.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace hv {

namespace {

// A body is text: it ends where a terminated string would.
std::string_view cut_at_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The text up to the first LF, or the whole text without one.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// Empty lines count as comments, so blank lines anywhere are skipped rather than read as the
// folder-number line or as a malformed entry.
bool is_comment(std::string_view line) {
  return line.empty() || line[0] == '#' || line[0] == '!' || line[0] == ';';
}

// Bytes taken by the first character of a UTF-8 text (1 for an invalid one).
size_t first_char_length(std::string_view text) {
  // utf8_sequence_length gives 0 for an invalid start byte; counting that as one byte still moves
  // past exactly one byte.
  size_t length = utf8_sequence_length(text, 0);
  return length == 0 ? 1 : length;
}

// These are the six characters that isspace accepts in the C locale, so a CR before an LF also
// counts as white space here.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One "%Nu" conversion of the scanf family: white space is skipped, then at
// most width characters of an optional sign and digits are read (a minus
// negates modulo 2^32). False when no digit was found.
bool scan_unsigned(std::string_view text, size_t* pos, size_t width, uint32_t* value) {
  // Leading white space is skipped before the width is counted, as scanf does: " 12" with width 2
  // still reads 12.
  size_t i = *pos;
  while (i < text.size() && is_c_space(text[i])) ++i;
  // The width bounds the sign and the digits together, so "-59" with width 2 reads only "-5".
  const size_t end = std::min(text.size(), i + width);
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t result = 0;
  size_t digits = 0;
  for (; i < end && is_digit(text[i]); ++i, ++digits) {
    result = result * 10U + static_cast<uint32_t>(text[i] - '0');
  }
  // On failure neither *value nor *pos changes, so the caller's fields keep their zero defaults.
  if (digits == 0) return false;
  *value = negative ? 0U - result : result;
  *pos = i;
  return true;
}

// An ordinary character of the format: must match exactly.
bool scan_literal(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// The Gregorian rule: 2000 is a leap year, 1900 is not.
bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int month) {
  // The month must be 1..12 because it indexes the table; time_of checks it before calling.
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Counting years from March puts the leap day at the end of the year, so one formula serves
  // every month. Trace for 1970-01-01: year becomes 1969, era 4, year_of_era 369, day_of_year
  // (153*10+2)/5 = 306, day_of_era 135080, and 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years, so eras stay 400-year
  // blocks before year 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Seconds of a UTC date and time, or 0 (1970) for fields out of range.
timespec time_of(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                 uint16_t second) {
  // Short-circuit order matters: the month is known to be 1..12 before days_in_month reads its
  // table. A day such as February 30, or a year outside 1601..30827, gives the zero timespec.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59) {
    return {};
  }
  timespec time{};
  // Example: 1970-01-02 00:00:01 gives 86400 + 1 = 86401 seconds.
  time.tv_sec = static_cast<time_t>(days_from_civil(year, month, day) * 86400 + hour * 3600 +
                                    minute * 60 + second);
  return time;
}

// The entry of one line; false after reporting why the line is malformed.
bool parse_entry_line(std::string_view line, RemoteEntry* entry, Log& log) {
  // Six tabs split seven fields. The seventh takes the rest of the line, including any further
  // tabs and a trailing CR.
  std::string_view fields[7];
  size_t start = 0;
  for (int n = 1; n <= 6; ++n) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      log.error("bad answer: entry line \"%.*s\" lacks tab %d", static_cast<int>(line.size()),
                line.data(), n);
      return false;
    }
    fields[n - 1] = line.substr(start, tab - start);
    start = tab + 1;
  }
  fields[6] = line.substr(start);
  const std::string_view number = fields[0], name = fields[1], type = fields[2],
                         size_text = fields[3], created = fields[4], modified = fields[5],
                         attributes = fields[6];

  // An empty type field counts as a file.
  const bool is_dir = !type.empty() && (type[0] == 'F' || type[0] == 'f');
  // The checks run in this order, so only the first problem of a line is logged: attributes, then
  // time lengths, then size, then folder number.
  if (utf16_length(attributes) != 4) {
    log.error("bad answer: the attributes of \"%.*s\" are not four letters",
              static_cast<int>(line.size()), line.data());
    return false;
  }
  if (longer_than(created, kMaxTimeChars) || longer_than(modified, kMaxTimeChars)) {
    log.error("bad answer: a time of \"%.*s\" is longer than %zu characters",
              static_cast<int>(line.size()), line.data(), kMaxTimeChars);
    return false;
  }
  // A size the 32-bit field cannot hold would be cut silently: refused.
  const int64_t size = parse_int64(size_text);
  // The check is done in 64 bits before the cast, so "4294967296" is refused rather than stored as
  // 0.
  if (size < 0 || size > int64_t{std::numeric_limits<uint32_t>::max()}) {
    log.error("bad answer: the size of \"%.*s\" is outside 0 to 4294967295",
              static_cast<int>(line.size()), line.data());
    return false;
  }
  const int32_t id = parse_int32(number);
  // A folder number above 2147383647 would overflow int32 once the offset is added. File numbers
  // take no offset and are not limited. Example: folder 7 is stored as 100007.
  if (is_dir && id > std::numeric_limits<int32_t>::max() - kFolderIdOffset) {
    log.error("bad answer: the folder number of \"%.*s\" is out of range",
              static_cast<int>(line.size()), line.data());
    return false;
  }

  RemoteEntry result;
  result.id = is_dir ? id + kFolderIdOffset : id;
  result.name = name;
  result.is_dir = is_dir;
  result.size = static_cast<uint32_t>(size);
  result.created_text = created;
  result.modified_text = modified;
  // Times are converted even when the text is unreadable; parse_time then gives its marker time
  // while the raw text is still kept.
  result.created = parse_time(created);
  result.modified = parse_time(modified);
  result.attributes = attributes;
  // Any first letter other than '-' marks the entry read-only: "r---" gives true, "-a--" gives
  // false.
  result.read_only = !attributes.empty() && attributes[0] != '-';
  *entry = std::move(result);
  return true;
}

// The common walk of listings (list_mode) and single entries. For a single
// entry, *rest (when given) is what follows the entry's line.
Status parse_lines(std::string_view body, bool list_mode, Listing* entries, RemoteEntry* single,
                   int32_t* folder_number, std::string_view* rest, Log& log) {
  // Cutting at the NUL first means a NUL inside a line ends the body there; that partial line has
  // no LF and is dropped.
  body = cut_at_nul(body);
  if (body.empty()) {
    log.error("bad answer: empty body");
    return Status(ErrorKind::kBadAnswer);
  }
  Listing result;
  RemoteEntry entry;
  bool have_entry = false;
  bool have_number = false;
  int32_t number = 0;
  size_t pos = 0;
  for (;;) {
    const size_t lf = body.find('\n', pos);
    // Text after the last LF is never examined as a line; for a single entry it is handed back
    // through *rest instead.
    if (lf == std::string_view::npos) break;
    const std::string_view line = body.substr(pos, lf - pos);
    pos = lf + 1;
    // The length check comes before the comment check, so even an over-long comment line fails the
    // whole answer.
    if (longer_than(line, kMaxTextChars)) {
      log.error("bad answer: a line is longer than %zu characters", kMaxTextChars);
      return Status(ErrorKind::kBadAnswer);
    }
    if (is_comment(line)) continue;
    // Only listings have a folder-number line; in single mode the first non-comment line must
    // already be the entry line.
    if (list_mode && !have_number) {
      // One leading character of any kind, then the number.
      const int32_t value = parse_int32(line.substr(first_char_length(line)));
      if (value > std::numeric_limits<int32_t>::max() - kFolderIdOffset) {
        log.error("bad answer: the folder number of \"%.*s\" is out of range",
                  static_cast<int>(line.size()), line.data());
        return Status(ErrorKind::kBadAnswer);
      }
      number = value + kFolderIdOffset;
      have_number = true;
      continue;
    }
    if (!parse_entry_line(line, &entry, log)) return Status(ErrorKind::kBadAnswer);
    // Single mode stops at the first entry; pos then points just past its LF, which is where *rest
    // starts.
    if (!list_mode) {
      have_entry = true;
      break;
    }
    result.push_back(std::move(entry));
  }
  if (!list_mode) {
    // Reached when the body holds only comments, or when its entry line has no closing LF.
    if (!have_entry) {
      log.error("bad answer: no entry line");
      return Status(ErrorKind::kBadAnswer);
    }
    *single = std::move(entry);
    if (rest != nullptr) *rest = body.substr(pos);
    return Status();
  }
  *entries = std::move(result);
  if (folder_number != nullptr) *folder_number = number;
  return Status();
}

}  // namespace

// Clearing first leaves *entries empty on every failure, because parse_lines writes it only on
// success.
Status parse_listing(std::string_view body, Listing* entries, int32_t* folder_number, Log& log) {
  entries->clear();
  return parse_lines(body, true, entries, nullptr, folder_number, nullptr, log);
}

Status parse_entry(std::string_view body, RemoteEntry* entry, Log& log) {
  return parse_lines(body, false, nullptr, entry, nullptr, nullptr, log);
}

Status parse_info_answer(std::string_view body, RemoteEntry* entry, Listing* children,
                         bool* has_children, Log& log) {
  // These outputs are reset first, so a failed answer, or an answer on a file, reports no
  // children.
  children->clear();
  *has_children = false;
  std::string_view rest;
  Status status = parse_lines(body, false, nullptr, entry, nullptr, &rest, log);
  // The children follow the entry's own line, when the server sends them.
  if (!status.ok() || !entry->is_dir || rest.empty()) return status;
  status = parse_listing(rest, children, nullptr, log);
  *has_children = status.ok();
  return status;
}

Status parse_open_answer(std::string_view body, uint32_t* handle, RemoteEntry* entry, Log& log) {
  body = cut_at_nul(body);
  const int64_t value = parse_int64(first_line(body));
  if (value <= 0 || value > int64_t{std::numeric_limits<uint32_t>::max()}) {
    log.error("bad answer: the handle of an open is outside 1 to 4294967295");
    return Status(ErrorKind::kBadAnswer);
  }
  // A body that holds only a handle passes the range check, but it has no LF and fails here.
  size_t lf = body.find('\n');
  if (lf == std::string_view::npos) {
    log.error("bad answer: an open answer without the file's entry");
    return Status(ErrorKind::kBadAnswer);
  }
  Status status = parse_entry(body.substr(lf + 1), entry, log);
  if (!status.ok()) return status;
  *handle = static_cast<uint32_t>(value);
  return Status();
}

bool parse_number(std::string_view body, int32_t* number) {
  // The digit test only decides whether a number is present; parse_int32 then reads the same line.
  // " -12" passes; "x5" fails even though a digit follows.
  const std::string_view line = first_line(cut_at_nul(body));
  size_t i = 0;
  while (i < line.size() && is_c_space(line[i])) ++i;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  if (i >= line.size() || !is_digit(line[i])) return false;
  *number = parse_int32(line);
  return true;
}

Status parse_disk_info(std::string_view body, DiskSpace* space, Log& log) {
  static const char* const kItems[4] = {"free bytes", "total bytes", "total free bytes",
                                        "volume name"};
  uint64_t* const numbers[3] = {&space->free_for_user, &space->total, &space->total_free};
  body = cut_at_nul(body);
  size_t pos = 0;
  // Each of the four lines must end with LF, and text after the fourth LF is ignored. Numbers from
  // earlier lines are already stored in *space when a later line is missing.
  for (int k = 0; k < 4; ++k) {
    const size_t lf = body.find('\n', pos);
    if (lf == std::string_view::npos) {
      log.error("bad answer: the disk information lacks the %s", kItems[k]);
      return Status(ErrorKind::kBadAnswer);
    }
    const std::string_view line = body.substr(pos, lf - pos);
    if (k < 3) {
      // Only the name's length is checked; a number line of any length is read.
      const int64_t value = parse_int64(line);
      *numbers[k] = value < 0 ? 0 : static_cast<uint64_t>(value);
    } else if (longer_than(line, kMaxTextChars)) {
      log.error("bad answer: the volume name is longer than %zu characters", kMaxTextChars);
      return Status(ErrorKind::kBadAnswer);
    } else {
      space->volume_name = line;
    }
    pos = lf + 1;
  }
  return Status();
}

timespec parse_time(std::string_view text) {
  text = cut_at_nul(text);
  uint32_t values[6] = {};
  size_t pos = 0;
  // "%4u-%2u-%2u %2u:%2u:%2u"
  bool read = scan_unsigned(text, &pos, 4, &values[0]) && scan_literal(text, &pos, '-') &&
              scan_unsigned(text, &pos, 2, &values[1]) && scan_literal(text, &pos, '-') &&
              scan_unsigned(text, &pos, 2, &values[2]);
  // The blank between date and time may be several white-space characters or none at all, as a
  // scanf blank matches zero or more.
  if (read) {
    while (pos < text.size() && is_c_space(text[pos])) ++pos;  // the blank
    read = scan_unsigned(text, &pos, 2, &values[3]) && scan_literal(text, &pos, ':') &&
           scan_unsigned(text, &pos, 2, &values[4]) && scan_literal(text, &pos, ':') &&
           scan_unsigned(text, &pos, 2, &values[5]);
  }
  // A partly readable text, such as a date with no time after it, also counts as unreadable.
  if (!read) return time_of(2026, 5, 24, 23, 22, 21);  // the marker of an unreadable time
  // Each field is kept in 16 bits, as the calendar record of the server's times holds it.
  auto field = [&](int i) { return static_cast<uint16_t>(values[i]); };
  return time_of(field(0), field(1), field(2), field(3), field(4), field(5));
}

std::string entry_line(const RemoteEntry& entry) {
  // Fields are padded into columns; a name longer than 20 characters pushes the later columns to
  // the right.
  return format("%-6i %-20s%-4s%10u %19s %19s %4s", entry.id, entry.name.c_str(),
                entry.is_dir ? "DIR" : "FILE", entry.size, entry.created_text.c_str(),
                entry.modified_text.c_str(), entry.attributes.c_str());
}

std::string listing_table(const Listing& entries, int32_t folder_number) {
  // The folder number is printed as unsigned.
  std::string table = format("listing of folder %u, %zu entries\n",
                             static_cast<uint32_t>(folder_number), entries.size());
  for (const RemoteEntry& entry : entries) table += entry_line(entry) + "\n";
  return table;
}

}  // namespace hv
