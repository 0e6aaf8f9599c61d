// The parsers of the server's answer bodies: listings, single entries,
// information and open answers, numbers, disk information and times.
#include "remote/parsers.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace hv {
namespace {

// An entry line; the fields default to a plain file.
std::string entry_text(const std::string& number, const std::string& name,
                       const std::string& type = "S", const std::string& size = "10",
                       const std::string& created = "2010-12-17 01:05:00",
                       const std::string& modified = "2010-05-01 08:30:00",
                       const std::string& attributes = "-a--") {
  // Seven tab-separated fields ended by an LF: number, name, type, size, creation time,
  // modification time and attributes.
  return number + "\t" + name + "\t" + type + "\t" + size + "\t" + created + "\t" + modified +
         "\t" + attributes + "\n";
}

// Seconds since 1970 of a UTC calendar time.
int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  // timegm reads the fields as UTC, so the expected values do not depend on the machine's time
  // zone; tm_year counts from 1900 and tm_mon from 0.
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<int64_t>(timegm(&fields));
}

// What an unreadable time becomes.
const int64_t kMarkerTime = utc(2026, 5, 24, 23, 22, 21);

// Reduces a listing to its ids so whole listings, order included, compare in one expectation.
std::vector<int32_t> ids_of(const Listing& entries) {
  std::vector<int32_t> ids;
  for (const RemoteEntry& entry : entries) ids.push_back(entry.id);
  return ids;
}

// The parsers report malformed answers to their log; here it writes its
// errors to standard error, where a test collects them.
class Parsers : public ::testing::Test {
 protected:
  // Configured before any parser in a test writes to the log, so reports of malformed answers
  // reach standard error, where watch_log captures them.
  Parsers() { log.configure(LogLevel::kError, LogLevel::kNone); }
  // Each watch_log is paired with one reported call after the parse, which ends the capture and
  // returns what the parse wrote.
  void watch_log() { testing::internal::CaptureStderr(); }
  std::string reported() { return testing::internal::GetCapturedStderr(); }

  Log log;
};

// The folder number adds 100000 to the number on the D line, so D25 gives 100025. A plain file
// keeps its own number 7, and times carry no fraction.
TEST_F(Parsers, ListingWithOneFile) {
  Listing entries;
  int32_t folder_number = 0;
  ASSERT_TRUE(parse_listing("D25\n" + entry_text("7", "a.txt"), &entries, &folder_number, log).ok());
  EXPECT_EQ(folder_number, 100025);
  ASSERT_EQ(entries.size(), 1u);
  const RemoteEntry& entry = entries[0];
  EXPECT_EQ(entry.id, 7);
  EXPECT_EQ(entry.name, "a.txt");
  EXPECT_FALSE(entry.is_dir);
  EXPECT_EQ(entry.size, 10u);
  EXPECT_EQ(entry.created_text, "2010-12-17 01:05:00");
  EXPECT_EQ(entry.modified_text, "2010-05-01 08:30:00");
  EXPECT_EQ(entry.created.tv_sec, utc(2010, 12, 17, 1, 5, 0));
  EXPECT_EQ(entry.modified.tv_sec, utc(2010, 5, 1, 8, 30, 0));
  EXPECT_EQ(entry.created.tv_nsec, 0);
  EXPECT_EQ(entry.attributes, "-a--");
  EXPECT_FALSE(entry.read_only);
}

TEST_F(Parsers, ListingShapes) {
  struct Case {
    const char* name;
    std::string text;
    int32_t folder_number;
    std::vector<int32_t> ids;  // of the entries, in order
  };
  // The first character of the folder-number line is skipped whatever it is, here the two-byte č,
  // and text after the number is ignored. Folder entries get 100000 added, so 7 becomes 100007,
  // while files keep their number. Lines starting with #, ! or ; and empty lines are skipped
  // anywhere. Text after the last LF and everything after a NUL are dropped. Without a D line the
  // folder number is 0, and D-100000 also gives 0.
  const Case cases[] = {
      {"number line alone", "D25\n", 100025, {}},
      {"any leading character", "\xC4\x8D" "25 trailing text\n", 100025, {}},
      {"folder type F", "D1\n" + entry_text("7", "dir", "F"), 100001, {100007}},
      {"folder type f", "D1\n" + entry_text("7", "dir", "folder"), 100001, {100007}},
      {"empty type is a file", "D1\n" + entry_text("7", "x", ""), 100001, {7}},
      {"comments anywhere",
       "# head\n\n!bang\nD3\n;x\n" + entry_text("1", "a") + "#\n\n" + entry_text("2", "b"),
       100003,
       {1, 2}},
      {"text after the last LF", "D3\n" + entry_text("1", "a") + "2\tb\tS\t1\tx\ty\t----", 100003,
       {1}},
      {"text ends at a NUL",
       "D3\n" + entry_text("1", "a") + std::string(1, '\0') + entry_text("2", "b"),
       100003,
       {1}},
      {"no folder-number line", "# only a comment\n", 0, {}},
      {"negative numbers", "D-100000\n" + entry_text("-4", "n"), 0, {-4}},
  };
  for (const Case& c : cases) {
    // The three stale entries and the -7 sentinel show that the parser replaces both outputs even
    // when it finds nothing.
    Listing entries(3);  // stale content is replaced
    int32_t folder_number = -7;
    watch_log();
    EXPECT_TRUE(parse_listing(c.text, &entries, &folder_number, log).ok()) << c.name;
    EXPECT_EQ(reported(), "") << c.name;
    EXPECT_EQ(folder_number, c.folder_number) << c.name;
    EXPECT_EQ(ids_of(entries), c.ids) << c.name;
  }

  // The folder number is optional for the caller.
  Listing entries;
  // A null folder-number pointer is accepted, and only the entries are filled.
  EXPECT_TRUE(parse_listing("D1\n" + entry_text("7", "a"), &entries, nullptr, log).ok());
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(Parsers, FolderEntriesAndEmptyTimes) {
  Listing entries;
  ASSERT_TRUE(
      parse_listing("D1\n" + entry_text("7", "dir", "F", "0", "", "", "r-h-"), &entries, nullptr, log)
          .ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_dir);
  // A folder type adds 100000 to the id, so 7 becomes 100007; the attributes r-h- make the entry
  // read-only.
  EXPECT_EQ(entries[0].id, 100007);
  EXPECT_TRUE(entries[0].read_only);
  // An empty time keeps its empty text and gets the marker time.
  EXPECT_EQ(entries[0].created_text, "");
  // The marker time is what parse_time gives for text it cannot read.
  EXPECT_EQ(entries[0].created.tv_sec, kMarkerTime);
  EXPECT_EQ(entries[0].modified.tv_sec, kMarkerTime);
}

TEST_F(Parsers, AttributeLetters) {
  struct Case {
    std::string letters;
    bool accepted;
    bool read_only;
  };
  // Attributes must be exactly four characters, counted as UTF-8 characters, and the CR case shows
  // that no CR is stripped before the LF. In every accepted case read_only is set exactly when the
  // first character is not "-", so "-a--" is not read-only.
  const Case cases[] = {
      {"----", true, false},
      {"-a--", true, false},
      {"r-h-", true, true},
      {"x---", true, true},                                  // any letter but "-" counts
      {"\xC4\x8D\xC5\x99\xC5\xA1\xC5\xBE", true, true},      // four letters in eight bytes
      {"rah", false, false},
      {"rash-", false, false},
      {"-a--\r", false, false},  // a CR before the LF is a fifth letter
      {"", false, false},
  };
  for (const Case& c : cases) {
    Listing entries;
    watch_log();
    Status status = parse_listing("D1\n" + entry_text("1", "a", "S", "1", "", "", c.letters),
                                  &entries, nullptr, log);
    const std::string log_text = reported();
    EXPECT_EQ(status.ok(), c.accepted) << c.letters;
    // A refused attribute field fails the whole listing as a bad answer and writes to the log, so
    // no entry is left to inspect.
    if (!c.accepted) {
      EXPECT_TRUE(status.is(ErrorKind::kBadAnswer)) << c.letters;
      EXPECT_NE(log_text, "") << c.letters;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.letters;
    EXPECT_EQ(entries[0].attributes, c.letters);
    EXPECT_EQ(entries[0].read_only, c.read_only) << c.letters;
  }
}

// "f<i>", built by appending (g++ 12 warns falsely on a literal + string).
std::string numbered_name(int index) {
  std::string name = "f";
  name.append(std::to_string(index));
  return name;
}

TEST_F(Parsers, ListingCollectsManyEntriesInOrder) {
  // Five thousand entries check that the listing keeps every entry in the order of its lines.
  const int count = 5000;
  std::string text = "D9\n";
  for (int i = 0; i < count; ++i) text += entry_text(std::to_string(i), numbered_name(i));
  Listing entries;
  ASSERT_TRUE(parse_listing(text, &entries, nullptr, log).ok());
  ASSERT_EQ(entries.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(entries[i].id, i);
    EXPECT_EQ(entries[i].name, numbered_name(i));
  }
}

TEST_F(Parsers, MalformedListingsFailWhole) {
  const std::string long_text(2048, 'x');
  struct Case {
    const char* name;
    std::string text;
  };
  // One bad line anywhere fails the listing, even after a good one, and the two stale entries are
  // cleared. Lines and comments are limited to 2047 characters, times to 24, and sizes to 32
  // unsigned bits. Folder ids overflow when 100000 is added: 2147483647 with type F and
  // D2147483000 both pass the int32_t maximum.
  const Case cases[] = {
      {"five tabs",
       "D1\n" + entry_text("1", "ok") + "7\ta\tS\t10\t2010-12-17 01:05:00\t2010-12-17 01:05:00\n"},
      {"no tab", "D1\nplain\n"},
      {"line of 2048", "D1\n" + entry_text("1", long_text)},
      {"comment of 2048", "D1\n#" + long_text + "\n"},
      {"time of 25", "D1\n" + entry_text("1", "a", "S", "1", "2010-12-17 01:05:00.123456")},
      {"modification time of 25",
       "D1\n" + entry_text("1", "a", "S", "1", "", "2010-12-17 01:05:00.123456")},
      {"size over 32 bits", "D1\n" + entry_text("1", "a", "S", "4294967296")},
      {"negative size", "D1\n" + entry_text("1", "a", "S", "-1")},
      {"folder number overflow", "D1\n" + entry_text("2147483647", "d", "F")},
      {"listed folder overflow", "D2147483000\n"},
  };
  for (const Case& c : cases) {
    Listing entries(2);
    watch_log();
    Status status = parse_listing(c.text, &entries, nullptr, log);
    const std::string log_text = reported();
    EXPECT_TRUE(status.is(ErrorKind::kBadAnswer)) << c.name << ": " << status.describe();
    EXPECT_TRUE(entries.empty()) << c.name;
    EXPECT_NE(log_text, "") << c.name;
  }

  // The largest values that fit are accepted; a line of 2047 characters too.
  Listing entries;
  // These are the edge values. D2147383647 plus 100000 is exactly 2147483647, the int32_t maximum,
  // and so is folder 2147383647. 4294967295 is the largest 32-bit size. 24 characters of 2 is the
  // longest time text accepted, and # followed by 2046 c makes a 2047-character comment line.
  ASSERT_TRUE(parse_listing("D2147383647\n" + entry_text("2147383647", "d", "F", "4294967295") +
                                entry_text("1", "a", "S", "1", std::string(24, '2')) + "#" +
                                std::string(2046, 'c') + "\n",
                            &entries, nullptr, log)
                  .ok());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(entries[0].size, 4294967295u);
}

TEST_F(Parsers, EmptyTextIsABadAnswer) {
  // An empty text and one that starts with a NUL are treated alike, since the text ends at its
  // first NUL; the listing parser and the single-entry parser both refuse them.
  for (const std::string& text : {std::string(), std::string("\0D1\n", 4)}) {
    Listing entries(2);
    watch_log();
    EXPECT_TRUE(parse_listing(text, &entries, nullptr, log).is(ErrorKind::kBadAnswer));
    EXPECT_NE(reported(), "");
    EXPECT_TRUE(entries.empty());
    RemoteEntry entry;
    EXPECT_TRUE(parse_entry(text, &entry, log).is(ErrorKind::kBadAnswer));
  }
}

TEST_F(Parsers, SingleEntry) {
  RemoteEntry entry;
  // Comment and empty lines before the entry are skipped and the first complete entry line is
  // used; the tab-less line after it is not looked at.
  ASSERT_TRUE(parse_entry("# info\n\n" + entry_text("12", "Slo\xC5\xBEka", "F") +
                              "garbage without tabs\n",
                          &entry, log)
                  .ok());
  EXPECT_EQ(entry.id, 100012);
  EXPECT_EQ(entry.name, "Slo\xC5\xBEka");
  EXPECT_TRUE(entry.is_dir);

  // Without a complete entry line there is nothing to use: the record stays.
  for (const std::string& text : {std::string("# only comments\n\n"),
                                  std::string("7\ta\tS\t1\tx\ty\t----"), std::string("bad\n")}) {
    // The texts hold only comments, an entry without its LF, or a line without tabs; on each
    // failure the name set here must survive.
    RemoteEntry kept;
    kept.name = "kept";
    watch_log();
    EXPECT_TRUE(parse_entry(text, &kept, log).is(ErrorKind::kBadAnswer)) << text;
    EXPECT_NE(reported(), "") << text;
    EXPECT_EQ(kept.name, "kept");
  }
}

TEST_F(Parsers, InformationAnswer) {
  RemoteEntry entry;
  Listing children(2);  // stale content goes
  bool has_children = true;

  // A file: whatever follows its line is not a listing.
  ASSERT_TRUE(parse_info_answer(entry_text("4", "a.txt") + "D1\n" + entry_text("5", "b"), &entry,
                                &children, &has_children, log)
                  .ok());
  // For a file, the D line and the entry after it are ignored, has_children is false, and the two
  // stale children are gone.
  EXPECT_EQ(entry.name, "a.txt");
  EXPECT_FALSE(has_children);
  EXPECT_TRUE(children.empty());

  // A folder with its children.
  ASSERT_TRUE(parse_info_answer(entry_text("12", "Docs", "F") + "D12\n" + entry_text("5", "b") +
                                    entry_text("6", "sub", "F"),
                                &entry, &children, &has_children, log)
                  .ok());
  // A D line after a folder entry starts its children, which follow the same folder numbering, so
  // sub with number 6 becomes 100006.
  EXPECT_EQ(entry.id, 100012);
  EXPECT_TRUE(has_children);
  EXPECT_EQ(ids_of(children), (std::vector<int32_t>{5, 100006}));

  // An empty folder's listing is still a listing.
  ASSERT_TRUE(parse_info_answer(entry_text("12", "Docs", "F") + "D12\n", &entry, &children,
                                &has_children, log)
                  .ok());
  // A D line with no entries after it still sets has_children, with an empty list.
  EXPECT_TRUE(has_children);
  EXPECT_TRUE(children.empty());

  // A folder without children in the answer.
  ASSERT_TRUE(
      parse_info_answer(entry_text("12", "Docs", "F"), &entry, &children, &has_children, log).ok());
  EXPECT_FALSE(has_children);

  // Children that make no sense are not taken for the folder's content.
  watch_log();
  // A bad child line makes the whole answer a bad answer, which is logged, with has_children false
  // and no children left.
  EXPECT_TRUE(parse_info_answer(entry_text("12", "Docs", "F") + "D12\nplain\n", &entry, &children,
                                &has_children, log)
                  .is(ErrorKind::kBadAnswer));
  EXPECT_NE(reported(), "");
  EXPECT_FALSE(has_children);
  EXPECT_TRUE(children.empty());
}

// Disabled: parse_info_answer reads the children from the line after the
// body's first line, not after the entry's own line, so comment lines in
// front of the entry make the whole answer a bad answer.
TEST_F(Parsers, InformationAnswerWithCommentsBeforeTheEntry) {
  RemoteEntry entry;
  Listing children;
  bool has_children = false;
  // Here comment and empty lines stand before the folder entry, unlike in the test above.
  ASSERT_TRUE(parse_info_answer("# info\n\n" + entry_text("12", "Docs", "F") + "D12\n" +
                                    entry_text("5", "b"),
                                &entry, &children, &has_children, log)
                  .ok());
  EXPECT_EQ(entry.name, "Docs");
  EXPECT_TRUE(has_children);
  EXPECT_EQ(ids_of(children), std::vector<int32_t>{5});
}

TEST_F(Parsers, OpenAnswer) {
  uint32_t handle = 0;
  RemoteEntry entry;
  // The first line holds the handle, and the entry line follows it.
  ASSERT_TRUE(parse_open_answer("17\n" + entry_text("7", "a.txt"), &handle, &entry, log).ok());
  EXPECT_EQ(handle, 17u);
  EXPECT_EQ(entry.name, "a.txt");
  EXPECT_EQ(entry.size, 10u);

  // A leading blank and a CR before the LF are accepted, and 4294967295, the largest 32-bit value,
  // is a valid handle.
  ASSERT_TRUE(parse_open_answer(" 4294967295\r\n" + entry_text("7", "b"), &handle, &entry, log).ok());
  EXPECT_EQ(handle, 4294967295u);

  const std::string entry_line = entry_text("7", "a.txt");
  // Refused: a missing or tab-less entry line, and a zero, non-numeric, empty, negative or
  // over-32-bit handle.
  const std::string refused[] = {
      "17",  // the handle without the entry
      "17\n",
      "17\nplain\n",
      "0\n" + entry_line,
      "abc\n" + entry_line,
      "",
      "-5\n" + entry_line,
      "4294967296\n" + entry_line,
  };
  for (const std::string& text : refused) {
    // The handle is reset to 5 so that each refusal can be seen to leave it untouched.
    handle = 5;
    watch_log();
    EXPECT_TRUE(parse_open_answer(text, &handle, &entry, log).is(ErrorKind::kBadAnswer)) << text;
    EXPECT_NE(reported(), "") << text;
    EXPECT_EQ(handle, 5u) << text;
  }
}

TEST(ParseNumber, ReadsTheFirstLine) {
  struct Case {
    std::string text;
    bool read;
    int32_t number;
  };
  // The first line is read as a signed number after leading blanks, with an optional + or - and up
  // to the first non-digit; values past int32_t saturate at its limits. When no digit starts the
  // first line, false is returned and the number keeps its 77.
  const Case cases[] = {
      {"512\n", true, 512},
      {"512", true, 512},
      {"  -3x\n9", true, -3},
      {"+7\n", true, 7},
      {"0\n", true, 0},
      {"99999999999\n", true, std::numeric_limits<int32_t>::max()},
      {"-99999999999\n", true, std::numeric_limits<int32_t>::min()},
      {"", false, 77},
      {"\n512\n", false, 77},
      {"abc\n", false, 77},
      {"-\n", false, 77},
      {std::string("\0" "5\n", 3), false, 77},
  };
  for (const Case& c : cases) {
    int32_t number = 77;
    EXPECT_EQ(parse_number(c.text, &number), c.read) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

TEST_F(Parsers, DiskInformation) {
  struct Case {
    std::string text;
    bool ok;
    DiskSpace space;
  };
  // Three number lines come first, giving free space for the user, the total and the total free,
  // then the volume name, which needs its own LF; a CR before that LF stays in the name. Negative
  // free values read as 0, and the name is bounded at 2047 characters. Missing lines or a name
  // without an LF make a bad answer.
  const Case cases[] = {
      {"5000000000000\n8000000000000\n6000000000000\nVesmo disk\n", true,
       {5000000000000, 8000000000000, 6000000000000, "Vesmo disk"}},
      {"1\n2\n3\nVesmo\r\nignored", true, {1, 2, 3, "Vesmo\r"}},
      {"1\n2\n3\n\n", true, {1, 2, 3, ""}},
      {"-5\n2\n-3\nv\n", true, {0, 2, 0, "v"}},
      {"1\n2\n3\n" + std::string(2047, 'v') + "\n", true, {1, 2, 3, std::string(2047, 'v')}},
      {"1\n2\n3\n", false, {}},
      {"1\n2\n3\nVesmo", false, {}},
      {"1\n2\n3", false, {}},
      {"1\n2", false, {}},
      {"1", false, {}},
      {"", false, {}},
      {"1\n2\n3\n" + std::string(2048, 'v') + "\n", false, {}},
  };
  for (const Case& c : cases) {
    DiskSpace space;
    watch_log();
    Status status = parse_disk_info(c.text, &space, log);
    const std::string log_text = reported();
    EXPECT_EQ(status.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(status.is(ErrorKind::kBadAnswer)) << c.text;
      EXPECT_NE(log_text, "") << c.text;
      continue;
    }
    EXPECT_EQ(space.free_for_user, c.space.free_for_user) << c.text;
    EXPECT_EQ(space.total, c.space.total) << c.text;
    EXPECT_EQ(space.total_free, c.space.total_free) << c.text;
    EXPECT_EQ(space.volume_name, c.space.volume_name) << c.text;
  }
}

TEST(ParseTime, ReadsTheSixNumbers) {
  struct Case {
    std::string text;
    int64_t seconds;
  };
  // Six numbers are read, with blanks, a tab or nothing between date and time, and text after the
  // seconds is ignored. Readable numbers that make no valid date, such as month 13, 29 February in
  // 2011 or 2100, hour 24, or a year before 1601, give 0. Text without all six numbers in this
  // shape gives the marker time.
  const Case cases[] = {
      {"2010-12-17 01:05:00", utc(2010, 12, 17, 1, 5, 0)},
      {"2010-5-1 8:30:0", utc(2010, 5, 1, 8, 30, 0)},
      {" 2010-12-17   01:05:00 and more", utc(2010, 12, 17, 1, 5, 0)},
      {"2010-12-17\t01:05:00", utc(2010, 12, 17, 1, 5, 0)},
      {"2010-12-1701:05:00", utc(2010, 12, 17, 1, 5, 0)},  // the blank may be missing
      {"2012-02-29 00:00:00", utc(2012, 2, 29, 0, 0, 0)},
      {"2000-02-29 12:00:00", utc(2000, 2, 29, 12, 0, 0)},
      {"1601-01-01 00:00:00", utc(1601, 1, 1, 0, 0, 0)},
      {"9999-12-31 23:59:59", utc(9999, 12, 31, 23, 59, 59)},
      // Read, but not a date: 1970.
      {"2010-13-45 99:99:99", 0},
      {"2011-02-29 00:00:00", 0},
      {"2100-02-29 00:00:00", 0},
      {"1600-12-31 23:59:59", 0},
      {"2010-00-10 00:00:00", 0},
      {"2010-12-17 24:00:00", 0},
      // Unreadable: the marker time.
      {"", kMarkerTime},
      {"2010-12-17", kMarkerTime},
      {"2010-12-17 01:05", kMarkerTime},
      {"2010-12-17T01:05:00", kMarkerTime},
      {"20101-12-17 01:05:00", kMarkerTime},
      {"2010 -12-17 01:05:00", kMarkerTime},
      {"2010/12/17 01:05:00", kMarkerTime},
  };
  for (const Case& c : cases) {
    // Only whole seconds are kept, so tv_nsec is 0 in every case.
    timespec time = parse_time(c.text);
    EXPECT_EQ(time.tv_sec, c.seconds) << c.text;
    EXPECT_EQ(time.tv_nsec, 0) << c.text;
  }
}

}  // namespace
}  // namespace hv
