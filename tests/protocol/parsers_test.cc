/*
 * Checks the parsers of the server's text answers: directory listings, open-file handles, single
 * numbers, disk figures and date-time text. Entry builds tab-separated listing lines, and the
 * ExpectTime helpers check each SYSTEMTIME field, including the two the parser must zero. Error
 * messages go through the global g_nOutputFlags, which the fixture points at standard error for
 * the tests to capture; the print test sets it to console and log output and clears it again.
 * ParseDirectoryList works in two modes chosen by its second argument: 1 fills a vector with the
 * whole listing, and 0 fills one record from the first entry line.
 */
#include "protocol/parsers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "transport/vesmo_session.h"

namespace {

// An entry line; the fields default to a plain file.
std::string Entry(const std::string& a_szNumber, const std::string& a_szName,
                  const std::string& a_szType = "S", const std::string& a_szSize = "10",
                  const std::string& a_szCr = "2010-12-17 01:05:00",
                  const std::string& a_szLM = "2010-05-01 08:30:00",
                  const std::string& a_szAttr = "-a--") {
  // Seven fields joined by six tabs and ended by LF: id, name, type, size, creation time,
  // last-change time and attributes.
  return a_szNumber + "\t" + a_szName + "\t" + a_szType + "\t" + a_szSize + "\t" + a_szCr + "\t" +
         a_szLM + "\t" + a_szAttr + "\n";
}

// Besides the six date fields, checks that day of week and milliseconds come out as zero, even
// where the caller stored other values first.
void ExpectTime(const SYSTEMTIME& a_st, int a_nYear, int a_nMonth, int a_nDay, int a_nHour,
                int a_nMinute, int a_nSecond) {
  EXPECT_EQ(a_st.wYear, a_nYear);
  EXPECT_EQ(a_st.wMonth, a_nMonth);
  EXPECT_EQ(a_st.wDay, a_nDay);
  EXPECT_EQ(a_st.wHour, a_nHour);
  EXPECT_EQ(a_st.wMinute, a_nMinute);
  EXPECT_EQ(a_st.wSecond, a_nSecond);
  EXPECT_EQ(a_st.wDayOfWeek, 0);
  EXPECT_EQ(a_st.wMilliseconds, 0);
}

// The fixed time the parser gives to empty or unreadable time text.
void ExpectMarkerTime(const SYSTEMTIME& a_st) { ExpectTime(a_st, 2026, 5, 24, 23, 22, 21); }

// Error messages go to standard error (output bit 1), where the tests read them.
class ParsersTest : public ::testing::Test {
 protected:
  // The flags are a process-wide global, so TearDown resets them for the tests that follow.
  void SetUp() override { g_nOutputFlags = kOutErrorsToStderr; }
  void TearDown() override { g_nOutputFlags = 0; }
};

TEST_F(ParsersTest, ListingWithOneFile) {
  std::vector<HTFItem> arrItems;
  int32_t nNumber = 0;
  // "D25" gives the listed directory's number as 25 plus 100000, that is 100025, while a plain
  // file keeps its id 7 unchanged.
  ASSERT_EQ(ParseDirectoryList("D25\n" + Entry("7", "a.txt"), 1, &arrItems, nullptr, &nNumber), 0);
  EXPECT_EQ(nNumber, 100025);
  ASSERT_EQ(arrItems.size(), 1u);
  const HTFItem& item = arrItems[0];
  EXPECT_EQ(item.nId, 7);
  EXPECT_EQ(item.szName, "a.txt");
  EXPECT_EQ(item.bIsDir, 0);
  EXPECT_EQ(item.nSize, 10u);
  EXPECT_EQ(item.szCrDateTime, "2010-12-17 01:05:00");
  EXPECT_EQ(item.szLMDateTime, "2010-05-01 08:30:00");
  ExpectTime(item.stCrDateTime, 2010, 12, 17, 1, 5, 0);
  ExpectTime(item.stLMDateTime, 2010, 5, 1, 8, 30, 0);
  EXPECT_EQ(item.szAttr, "-a--");
  // 0x20 is the Windows archive attribute bit, taken from the "a" of "-a--".
  EXPECT_EQ(item.dwAttributes, 0x20u);
}

TEST_F(ParsersTest, ListingShapes) {
  struct Case {
    const char* szName;
    std::string szText;
    int32_t nNumber;
    std::vector<int32_t> arrIds;  // nId of each entry, in order
  };
  // Directory entries get 100000 added to their ids (7 gives 100007), and files do not. Lines that
  // are empty or start with #, ! or ; are skipped, a last line without LF is dropped, and a NUL
  // ends the text. "D-100000" gives 0, and a file id of -4 stays negative. Without a number line,
  // the number is still written, as 0.
  const Case arrCases[] = {
      {"number line alone", "D25\n", 100025, {}},
      {"any leading character", "č25 trailing text\n", 100025, {}},
      {"directory type F", "D1\n" + Entry("7", "dir", "F"), 100001, {100007}},
      {"directory type f", "D1\n" + Entry("7", "dir", "folder"), 100001, {100007}},
      {"empty type is a file", "D1\n" + Entry("7", "x", ""), 100001, {7}},
      {"comments anywhere",
       "# head\n\n!bang\nD3\n;x\n" + Entry("1", "a") + "#\n\n" + Entry("2", "b"),
       100003,
       {1, 2}},
      {"text after the last LF", "D3\n" + Entry("1", "a") + "2\tb\tS\t1\tx\ty\t----", 100003, {1}},
      {"text ends at a NUL",
       "D3\n" + Entry("1", "a") + std::string(1, '\0') + Entry("2", "b"),
       100003,
       {1}},
      {"no directory-number line", "# only a comment\n", 0, {}},
      {"negative numbers", "D-100000\n" + Entry("-4", "n"), 0, {-4}},
  };
  for (const Case& c : arrCases) {
    // The vector starts with three stale records and nNumber with -7, so each case also shows that
    // success replaces both.
    std::vector<HTFItem> arrItems(3);  // stale content is replaced
    int32_t nNumber = -7;
    EXPECT_EQ(ParseDirectoryList(c.szText, 1, &arrItems, nullptr, &nNumber), 0) << c.szName;
    EXPECT_EQ(nNumber, c.nNumber) << c.szName;
    std::vector<int32_t> arrIds;
    for (const HTFItem& item : arrItems) arrIds.push_back(item.nId);
    EXPECT_EQ(arrIds, c.arrIds) << c.szName;
  }

  std::vector<HTFItem> arrItems;
  // A directory entry with size 0, empty times and the attributes "r-h-".
  ASSERT_EQ(ParseDirectoryList("D1\n" + Entry("7", "dir", "F", "0", "", "", "r-h-"), 1, &arrItems,
                               nullptr, nullptr),
            0);
  ASSERT_EQ(arrItems.size(), 1u);
  EXPECT_EQ(arrItems[0].bIsDir, 1);
  // 0x13 is the directory bit 0x10 plus read-only 0x01 plus hidden 0x02.
  EXPECT_EQ(arrItems[0].dwAttributes, 0x13u);
  // An empty time keeps its empty text and gets the marker time.
  EXPECT_EQ(arrItems[0].szCrDateTime, "");
  ExpectMarkerTime(arrItems[0].stCrDateTime);
  ExpectMarkerTime(arrItems[0].stLMDateTime);
}

// "f<i>", built by appending (g++ 12 warns falsely on a literal + string).
std::string NumberedName(int a_nIndex) {
  std::string szName = "f";
  szName.append(std::to_string(a_nIndex));
  return szName;
}

TEST_F(ParsersTest, ListingCollectsManyEntriesInOrder) {
  // Listings from 9 to 5000 entries must each come back in listing order, with every file id and
  // name unchanged.
  for (int nCount : {9, 10, 11, 21, 25, 5000}) {
    std::string szText = "D9\n";
    for (int i = 0; i < nCount; ++i) szText += Entry(std::to_string(i), NumberedName(i));
    std::vector<HTFItem> arrItems;
    ASSERT_EQ(ParseDirectoryList(szText, 1, &arrItems, nullptr, nullptr), 0);
    ASSERT_EQ(arrItems.size(), static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
      EXPECT_EQ(arrItems[i].nId, i);
      EXPECT_EQ(arrItems[i].szName, NumberedName(i));
    }
  }
}

TEST_F(ParsersTest, MalformedListingsFailWhole) {
  const std::string szLong(2048, 'x');
  const std::string szFiveTabs = "7\ta\tS\t10\t2010-12-17 01:05:00\t2010-12-17 01:05:00\n";
  struct Case {
    const char* szName;
    std::string szText;
    std::string szMessage;
  };
  // One bad line fails the whole listing, even after good ones. The attribute field must be
  // exactly four characters, so a CR before LF or "rah" fails. Lines and comments are limited to
  // 2047 characters and times to 24. A directory id fails when adding 100000 passes INT32_MAX:
  // 2147483647 plus 100000 overflows, and so does D2147483000.
  const Case arrCases[] = {
      {"five tabs", "D1\n" + Entry("1", "ok") + szFiveTabs,
       "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare neni v radku \"" +
           szFiveTabs.substr(0, szFiveTabs.size() - 1) + "\" jako oddelovac 6. tabulator!\n"},
      {"no tab", "D1\nplain\n",
       "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare neni v radku "
       "\"plain\" jako oddelovac 1. tabulator!\n"},
      {"CR LF line end", "D1\n" + Entry("1", "a").insert(Entry("1", "a").size() - 1, "\r"),
       "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je nespravna "
       "delka posledni polozky - atributu!\n"},
      {"three letters", "D1\n" + Entry("1", "a", "S", "1", "", "", "rah"),
       "Chyba ve fci ParseDirectoryList() - v nactenem vypisu aktual. adresare je nespravna "
       "delka posledni polozky - atributu!\n"},
      {"line of 2048", "D1\n" + Entry("1", szLong), "delsi nez 2047 znaku"},
      {"comment of 2048", "D1\n#" + szLong + "\n", "delsi nez 2047 znaku"},
      {"time of 25", "D1\n" + Entry("1", "a", "S", "1", "2010-12-17 01:05:00.123456"),
       "cas delsi nez 24 znaku"},
      {"size over 32 bits", "D1\n" + Entry("1", "a", "S", "4294967296"), "velikost mimo rozsah"},
      {"negative size", "D1\n" + Entry("1", "a", "S", "-1"), "velikost mimo rozsah"},
      {"directory number overflow", "D1\n" + Entry("2147483647", "d", "F"),
       "cislo adresare mimo rozsah"},
      {"listed directory overflow", "D2147483000\n", "cislo adresare mimo rozsah"},
  };
  for (const Case& c : arrCases) {
    // On failure the vector must come back empty and nNumber must stay at -7.
    std::vector<HTFItem> arrItems(2);
    int32_t nNumber = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseDirectoryList(c.szText, 1, &arrItems, nullptr, &nNumber), -1) << c.szName;
    const std::string szStderr = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrItems.empty()) << c.szName;
    EXPECT_EQ(nNumber, -7) << c.szName;
    EXPECT_NE(szStderr.find(c.szMessage), std::string::npos) << c.szName << ": " << szStderr;
  }

  // The largest values that fit are accepted.
  std::vector<HTFItem> arrItems;
  // The limits themselves pass: directory id 2147383647 plus 100000 is exactly INT32_MAX, size
  // 4294967295 is UINT32_MAX, and a time of 24 characters is accepted.
  ASSERT_EQ(ParseDirectoryList("D1\n" + Entry("2147383647", "d", "F", "4294967295") +
                                   Entry("1", "a", "S", "1", std::string(24, '2')),
                               1, &arrItems, nullptr, nullptr),
            0);
  ASSERT_EQ(arrItems.size(), 2u);
  EXPECT_EQ(arrItems[0].nId, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(arrItems[0].nSize, 4294967295u);
}

TEST_F(ParsersTest, EmptyTextGivesMinus500) {
  // A leading NUL makes the text count as empty even though bytes follow it. Both modes return
  // -500, and listing mode still clears the vector.
  for (const std::string& szText : {std::string(), std::string("\0D1\n", 4)}) {
    std::vector<HTFItem> arrItems(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseDirectoryList(szText, 1, &arrItems, nullptr, nullptr), -500);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fce ParseDirectoryList() dostala data nulove delky!\n");
    EXPECT_TRUE(arrItems.empty());
    HTFItem item;
    EXPECT_EQ(ParseDirectoryList(szText, 0, nullptr, &item, nullptr), -500);
  }
}

TEST_F(ParsersTest, SingleEntry) {
  HTFItem item;
  int32_t nNumber = 0;
  // In single mode only the first entry line is read, so the trailing line without tabs is never
  // checked. The directory id 12 becomes 100012 in both the record and the number.
  ASSERT_EQ(ParseDirectoryList("# info\n\n" + Entry("12", "Složka", "F") + "garbage without tabs\n",
                               0, nullptr, &item, &nNumber),
            0);
  EXPECT_EQ(item.nId, 100012);
  EXPECT_EQ(nNumber, 100012);
  EXPECT_EQ(item.szName, "Složka");
  // 0x30 is the directory bit 0x10 plus the archive bit 0x20.
  EXPECT_EQ(item.dwAttributes, 0x30u);

  // Without an entry line there is nothing to use: -1, the record untouched.
  for (const std::string& szText :
       {std::string("# only comments\n\n"), std::string("7\ta\tS\t1\tx\ty\t----")}) {
    // The tab-separated second text lacks a final LF, so it counts as no entry line.
    HTFItem kept;
    kept.szName = "kept";
    EXPECT_EQ(ParseDirectoryList(szText, 0, nullptr, &kept, nullptr), -1) << szText;
    EXPECT_EQ(kept.szName, "kept");
  }
}

TEST_F(ParsersTest, OpenAnswer) {
  // An open answer is the handle on the first line, followed by the opened file's entry.
  const std::string szAnswer = "17\n" + Entry("7", "a.txt");
  uint32_t nHandle = 0;
  ASSERT_EQ(ParseOpenFileHandler(szAnswer, &nHandle), 0);
  EXPECT_EQ(nHandle, 17u);
  // The open command reads the entry after the first line feed.
  HTFItem item;
  ASSERT_EQ(
      ParseDirectoryList(szAnswer.substr(szAnswer.find('\n') + 1), 0, nullptr, &item, nullptr), 0);
  EXPECT_EQ(item.szName, "a.txt");

  struct Case {
    std::string szText;
    int nResult;
    uint32_t nHandle;
  };
  // The handle must be a whole number from 1 to UINT32_MAX, with leading blanks and a CR before
  // the LF allowed. 199999999 is refused as well, and any failure leaves the handle at its old
  // value.
  const Case arrCases[] = {
      {"17", 0, 17},  // no LF: the whole text
      {" 4294967295\r\n", 0, 4294967295u},
      {"0\n7\ta", -1, 5},
      {"abc\n", -1, 5},
      {"", -1, 5},
      {"-5\n", -1, 5},
      {"4294967296\n", -1, 5},
      {"199999999\n", -1, 5},  // the fictitious handle of directory opens
  };
  for (const Case& c : arrCases) {
    nHandle = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseOpenFileHandler(c.szText, &nHandle), c.nResult) << c.szText;
    const std::string szStderr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nHandle, c.nHandle) << c.szText;
    // An error message is printed exactly when the parse fails.
    EXPECT_EQ(szStderr.empty(), c.nResult == 0) << c.szText;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseOpenFileHandler("0\n", &nHandle), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Chyba ve fci ParseOpenFileHandler() - v nactenem vypisu je cislo file handlu prave "
            "otevreneho souboru rovno 0!\n");
}

TEST_F(ParsersTest, NumberAnswer) {
  struct Case {
    std::string szText;
    int nResult;
    int32_t nNumber;
  };
  // Leading blanks are skipped and reading stops at the first non-digit, so "  -3x\n9" gives -3. A
  // value past the int32 range is clamped to INT32_MAX. Text that is empty or starts with LF or a
  // letter gives -1 and leaves the number at 77.
  const Case arrCases[] = {
      {"512\n", 0, 512},
      {"512", 0, 512},
      {"  -3x\n9", 0, -3},
      {"0\n", 0, 0},
      {"99999999999\n", 0, std::numeric_limits<int32_t>::max()},
      {"", -1, 77},
      {"\n512\n", -1, 77},
      {"abc\n", -1, 77},
  };
  for (const Case& c : arrCases) {
    int32_t nNumber = 77;
    EXPECT_EQ(ParseAnyNumber(c.szText, &nNumber), c.nResult) << c.szText;
    EXPECT_EQ(nNumber, c.nNumber) << c.szText;
  }
}

TEST_F(ParsersTest, DiskAnswer) {
  const char* kSecond =
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazeno druhe cislo "
      "(TotalNumberOfBytes)!\n";
  const char* kThird =
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazeno treti cislo "
      "(TotalNumberOfFreeBytes)!\n";
  const char* kName =
      "Chyba ve fci ParseDiskInfo() - v nactenem vypisu neni obsazena ctvrta polozka "
      "(VolumeName)!\n";
  struct Case {
    std::string szText;
    int nResult;
    uint64_t arrValues[3];  // 9 where nothing is stored
    std::string szName;     // "-" where nothing is stored
    std::string szStderr;
  };
  // The answer is three numbers and then the volume name, each ended by LF. A negative number is
  // stored as 0, the name keeps a CR that comes before its LF, and an empty name line is accepted.
  // Numbers are stored as they are read, so a short answer leaves the earlier ones filled and the
  // rest at 9, while the name is set only on success.
  const Case arrCases[] = {
      {"5000000000000\n8000000000000\n6000000000000\nVesmo disk\n",
       0,
       {5000000000000, 8000000000000, 6000000000000},
       "Vesmo disk",
       ""},
      {"1\n2\n3\nVesmo\r\nignored", 0, {1, 2, 3}, "Vesmo\r", ""},
      {"1\n2\n3\n\n", 0, {1, 2, 3}, "", ""},
      {"-5\n2\n3\nv\n", 0, {0, 2, 3}, "v", ""},
      {"1\n2\n3\n", -1, {1, 2, 3}, "-", kName},
      {"1\n2\n3\nVesmo", -1, {1, 2, 3}, "-", kName},
      {"1\n2\n3", -1, {1, 2, 3}, "-", kThird},
      {"1\n2", -1, {1, 2, 9}, "-", kSecond},
      {"1", -1, {1, 9, 9}, "-", kSecond},
      {"1\n2\n3\n" + std::string(2048, 'v') + "\n",
       -1,
       {1, 2, 3},
       "-",
       "Chyba ve fci ParseDiskInfo() - v nactenem vypisu je polozka (VolumeName) delsi nez 2047 "
       "znaku!\n"},
  };
  for (const Case& c : arrCases) {
    uint64_t arrValues[3] = {9, 9, 9};
    std::string szName = "-";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseDiskInfo(c.szText, &arrValues[0], &arrValues[1], &arrValues[2], &szName),
              c.nResult)
        << c.szText;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.szStderr) << c.szText;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(arrValues[k], c.arrValues[k]) << c.szText;
    EXPECT_EQ(szName, c.szName) << c.szText;
  }
  // All four outputs may be null; the answer is still parsed and 0 is returned.
  EXPECT_EQ(ParseDiskInfo("1\n2\n3\nv\n", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(ParseDateTime, ReadsTheSixNumbersOrGivesTheMarkerTime) {
  struct Case {
    std::string szText;
    int nResult;
    int arrFields[6];
  };
  // The result is 1 when the text yields year-month-day hour:minute:second, and 0 with the marker
  // time otherwise. Leading blanks and trailing text are allowed, and the blank between date and
  // time may be missing. A 'T', a five-digit year or a blank before a dash fails.
  const Case arrCases[] = {
      {"2010-12-17 01:05:00", 1, {2010, 12, 17, 1, 5, 0}},
      {"2010-5-1 8:30:0", 1, {2010, 5, 1, 8, 30, 0}},
      {" 2010-12-17   01:05:00 and more", 1, {2010, 12, 17, 1, 5, 0}},
      {"2010-12-1701:05:00", 1, {2010, 12, 17, 1, 5, 0}},      // the blank may be missing
      {"2010-13-45 99:99:99", 1, {2010, 13, 45, 99, 99, 99}},  // not range-checked
      {"", 0, {2026, 5, 24, 23, 22, 21}},
      {"2010-12-17", 0, {2026, 5, 24, 23, 22, 21}},
      {"2010-12-17 01:05", 0, {2026, 5, 24, 23, 22, 21}},
      {"2010-12-17T01:05:00", 0, {2026, 5, 24, 23, 22, 21}},
      {"20101-12-17 01:05:00", 0, {2026, 5, 24, 23, 22, 21}},
      {"2010 -12-17 01:05:00", 0, {2026, 5, 24, 23, 22, 21}},
  };
  for (const Case& c : arrCases) {
    SYSTEMTIME st;
    // Non-zero values stored first, so that ExpectTime proves the parser clears these fields.
    st.wDayOfWeek = 3;
    st.wMilliseconds = 4;
    EXPECT_EQ(ParseDateTime(c.szText, &st), c.nResult) << c.szText;
    ExpectTime(st, c.arrFields[0], c.arrFields[1], c.arrFields[2], c.arrFields[3], c.arrFields[4],
               c.arrFields[5]);
  }
  // Without an output record the result is 0, even for valid text.
  EXPECT_EQ(ParseDateTime("2010-12-17 01:05:00", nullptr), 0);
}

TEST(PrintDirectoryList, DumpsTheTableOnTheConsoleAndInTheLog) {
  std::vector<HTFItem> arrItems;
  ASSERT_EQ(ParseDirectoryList("D25\n" + Entry("7", "a.txt") +
                                   Entry("3", "docs", "F", "0", "2010-12-17 01:05:00",
                                         "2010-12-17 01:05:00", "r-h-"),
                               1, &arrItems, nullptr, nullptr),
            0);
  const std::string szPath = testing::TempDir() + "print_listing.log";
  LogFile log;
  ASSERT_TRUE(LogFileOpen(&log, szPath));

  // Both switches on, so the table goes to standard output and to the log.
  g_nOutputFlags = kOutProgressToStdout | kOutToLog;
  testing::internal::CaptureStdout();
  PrintDirectoryList(&log, arrItems, 100025);
  const std::string szConsole = testing::internal::GetCapturedStdout();
  g_nOutputFlags = 0;
  LogFileClose(&log);

  // The console writes FIL or DIR in narrower columns. The log spells FILE, widens the name column
  // and adds the attribute value in decimal: 32 for 0x20 and 19 for 0x13.
  EXPECT_EQ(szConsole,
            "\nVypis polozek aktual. adresare (idf.c.: 100025), pocet polozek: 2\n"
            "nId    szName              bIsDir nSize szCrDateTime        szLMDateTime\n"
            "7      a.txt           FIL       10 2010-12-17 01:05:00 2010-05-01 08:30:00 -a--\n"
            "100003 docs            DIR        0 2010-12-17 01:05:00 2010-12-17 01:05:00 r-h-\n");
  std::ifstream file(szPath);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            "nId    szName              bIsDir nSize szCrDateTime        szLMDateTime\n"
            "7      a.txt               FILE       10 2010-12-17 01:05:00 2010-05-01 08:30:00 -a-- "
            "(=32)\n"
            "100003 docs                DIR        0 2010-12-17 01:05:00 2010-12-17 01:05:00 r-h- "
            "(=19)\n");
  std::remove(szPath.c_str());

  // Without the switches nothing is written.
  testing::internal::CaptureStdout();
  // g_nOutputFlags is 0 again and no log is given, so nothing is printed.
  PrintDirectoryList(nullptr, arrItems, 100025);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
