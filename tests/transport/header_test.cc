/*
 * Checks ParseHtmlHeader against whole HTTP heads: the value it returns (0 for OK, the error
 * number for an accepted ERROR line, -1 for a rejected head), the session text it stores, and what
 * it writes to standard error. Before each case the stored session text is set to kUnchanged, so a
 * case that still reads kUnchanged afterwards proves the parse stored nothing. The fixture sends
 * error output to standard error and captures it around one call at a time. Later tests route
 * errors to a module log instead, or switch output off while other threads read the session text.
 */
#include "transport/header.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "startup/diag.h"
#include "transport/vesmo_session.h"

namespace {

// Sentinel session text: finding it after a parse shows that the parse left the stored session
// text alone.
constexpr char kUnchanged[] = "previous-session";

class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleHidden(true);  // a box never waits for Enter
    // Errors go to standard error, where Parse can capture them; TearDown clears the flags so no
    // output setting leaks into the next test.
    g_nOutputFlags = kOutErrorsToStderr;
    SetSessionText(kUnchanged);
  }
  void TearDown() override { g_nOutputFlags = 0; }

  // Parses and returns the result; *a_pStderr receives what was written to
  // standard error (error messages and boxes).
  int Parse(const std::string& a_szHeader, std::string* a_pStderr) {
    // Capture wraps only the parse call, so the returned text holds exactly what this one parse
    // wrote.
    testing::internal::CaptureStderr();
    int nResult = ParseHtmlHeader(a_szHeader);
    *a_pStderr = testing::internal::GetCapturedStderr();
    return nResult;
  }
};

// Builds a complete head that ends in an empty CRLF line, with both values inserted verbatim;
// Header("OK") gives a response value of OK and a session value of abc123.
std::string Header(const std::string& a_szResponse, const std::string& a_szSession = "abc123") {
  return "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nX-Vesmo-Response: " +
         a_szResponse + "\r\nX-Vesmo-Session: " + a_szSession + "\r\nContent-Length: 0\r\n\r\n";
}

// Exact messages for each kind of rejection; comparing the whole captured text also proves that
// nothing else was written.
const char kMsgNoResponse[] =
    "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce radek \"X-Vesmo-Response\"!\n";
const char kMsgNeither[] =
    "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce v radku \"X-Vesmo-Response\" bud "
    "\"OK\" nebo \"ERROR\"!\n";
const char kMsgNoText[] =
    "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce v radku \"X-Vesmo-Response\" za "
    "textem \"ERROR cislo\" dalsi text!\n";
const char kMsgNoSession[] =
    "Chyba - fce ParseHtmlHeader() nenalezla v html hlavicce radek \"X-Vesmo-Session\"!\n";

// The "ERROR x y" case expects 0 here, so a code that is not a number is read as 0 and fails the
// <=0 check.
std::string BadNumberMessage(int a_nNumber) {
  return "Chyba - fce ParseHtmlHeader() nasla v html hlavicce v radku \"X-Vesmo-Response: "
         "ERROR\" nepripustny chybovy kod " +
         std::to_string(a_nNumber) + ", ktery je <=0 nebo =200!\n";
}

TEST_F(HeaderTest, OutcomesAndSessionText) {
  struct Case {
    const char* szName;
    std::string szHeader;
    int nResult;
    std::string szSession;  // kUnchanged where a rejection must keep the old text
    std::string szStderr;
  };
  // Only one space or tab after the colon is skipped: Header(" OK") leaves a space before OK and
  // is rejected, as is "NOT OK". In the NUL case the string is 43 bytes: 22 for the response line,
  // the NUL, then 20 for a session line the parser never reaches.
  const Case arrCases[] = {
      {"ok", Header("OK"), 0, "abc123", ""},
      {"ok without separator", "X-Vesmo-Response:OK\r\nX-Vesmo-Session: s\r\n", 0, "s", ""},
      {"ok with tab", "X-Vesmo-Response:\tOK\r\nX-Vesmo-Session: s\r\n", 0, "s", ""},
      {"error with text", Header("ERROR 5 Pristup odepren"), 5, "abc123", ""},
      // An answer about a dead session does not replace the current text.
      {"not logged in", Header("ERROR 12015 neprihlaseno"), 12015, kUnchanged, ""},
      // The letters OK inside an error text do not make it a success.
      {"OK inside error text", Header("ERROR 5 TOKEN expired"), 5, "abc123", ""},
      {"NOT OK", Header("ERROR 7 NOT OK"), 7, "abc123", ""},
      {"OK later in value", Header("NOT OK"), -1, kUnchanged, kMsgNeither},
      {"two separators", Header(" OK"), -1, kUnchanged, kMsgNeither},
      {"error without text", Header("ERROR 5"), -1, kUnchanged, kMsgNoText},
      {"bare error", Header("ERROR"), -1, kUnchanged, kMsgNoText},
      {"error 200", Header("ERROR 200 x"), -1, kUnchanged, BadNumberMessage(200)},
      {"error 0", Header("ERROR 0 x"), -1, kUnchanged, BadNumberMessage(0)},
      {"error negative", Header("ERROR -3 x"), -1, kUnchanged, BadNumberMessage(-3)},
      {"error not a number", Header("ERROR x y"), -1, kUnchanged, BadNumberMessage(0)},
      {"no response line", "HTTP/1.1 200 OK\r\nX-Vesmo-Session: s\r\n", -1, kUnchanged,
       kMsgNoResponse},
      {"response line without LF", "X-Vesmo-Session: s\r\nX-Vesmo-Response: OK", -1, kUnchanged,
       kMsgNoResponse},
      {"no session line", "X-Vesmo-Response: OK\r\n\r\n", -1, kUnchanged, kMsgNoSession},
      {"session line without LF", "X-Vesmo-Response: OK\r\nX-Vesmo-Session: s", -1, kUnchanged,
       kMsgNoSession},
      {"session cut off by NUL",
       std::string("X-Vesmo-Response: OK\r\n\0X-Vesmo-Session: s\r\n", 43), -1, kUnchanged,
       kMsgNoSession},
      // A lone LF ends the line as well; no character of the value is lost.
      {"LF line ends", "X-Vesmo-Response: OK\nX-Vesmo-Session: abc\n", 0, "abc", ""},
      {"CR inside value kept", "X-Vesmo-Response: OK\r\nX-Vesmo-Session: a\rb\r\n", 0, "a\rb", ""},
      // A session line without a value stores an empty session text.
      {"session without value", "X-Vesmo-Response: OK\r\nX-Vesmo-Session:\r\n", 0, "", ""},
      {"session only separator", "X-Vesmo-Response: OK\r\nX-Vesmo-Session: \r\n", 0, "", ""},
      {"first session line wins",
       "X-Vesmo-Response: OK\r\nX-Vesmo-Session: one\r\nX-Vesmo-Session: two\r\n", 0, "one", ""},
  };
  for (const Case& c : arrCases) {
    // Reset on every pass, so text stored by one case cannot make the next case look right.
    SetSessionText(kUnchanged);
    std::string szStderr;
    EXPECT_EQ(Parse(c.szHeader, &szStderr), c.nResult) << c.szName;
    EXPECT_EQ(GetSessionText(), c.szSession) << c.szName;
    EXPECT_EQ(szStderr, c.szStderr) << c.szName;
  }
}

TEST_F(HeaderTest, LengthLimitsRejectWithoutStoring) {
  // 2047 characters is the longest session value that is still stored.
  const std::string szSession2047(2047, 's');
  std::string szStderr;

  EXPECT_EQ(Parse(Header("OK", szSession2047), &szStderr), 0);
  EXPECT_EQ(GetSessionText(), szSession2047);

  // Counted in UTF-16 characters: 2047 two-byte letters still fit.
  std::string szWide;
  // Each letter is two UTF-8 bytes, so this value is 4094 bytes long and is still accepted.
  for (int i = 0; i < 2047; ++i) szWide += "č";
  EXPECT_EQ(Parse(Header("OK", szWide), &szStderr), 0);
  EXPECT_EQ(GetSessionText(), szWide);

  struct Case {
    const char* szName;
    std::string szHeader;
  };
  // "ERROR 5 " is 8 characters, so this response value alone is 2055 characters.
  const std::string szLongResponse = "ERROR 5 " + std::string(2047, 'x');
  // The line name with its colon is 17 characters, so 17 + 2031 = 2048, one over the limit. The
  // message case overflows on a line that comes after a valid head.
  const Case arrCases[] = {
      {"session 2048", Header("OK", szSession2047 + "s")},
      {"response line 2048",
       "X-Vesmo-Response:" + std::string(2031, 'K') + "\r\nX-Vesmo-Session: s\r\n"},
      {"long error text", Header(szLongResponse)},
      {"message 2048", Header("OK") + "X-Vesmo-Message: " + std::string(2048, 'm') + "\r\n"},
  };
  // An over-long line rejects the whole answer, even when it is only the message line. The result
  // is -1, the old session text stays, a length message is written and no message box is shown.
  for (const Case& c : arrCases) {
    SetSessionText(kUnchanged);
    EXPECT_EQ(Parse(c.szHeader, &szStderr), -1) << c.szName;
    EXPECT_EQ(GetSessionText(), kUnchanged) << c.szName;
    EXPECT_NE(szStderr.find("delsi nez 2047 znaku"), std::string::npos) << c.szName;
    EXPECT_EQ(szStderr.find(kServerMessageCaption), std::string::npos) << c.szName;
  }

  // A response line of exactly 2047 characters is accepted.
  EXPECT_EQ(Parse("X-Vesmo-Response: OK" + std::string(2027, 'K') + "\r\nX-Vesmo-Session: t\r\n",
                  &szStderr),
            0);
  // 20 characters up to OK plus 2027 K's make exactly 2047. The result 0 shows that a value
  // beginning with OK is taken as success.
  EXPECT_EQ(GetSessionText(), "t");
}

TEST_F(HeaderTest, ServerMessageIsShownOnceAfterTheSessionIsStored) {
  // Every box is captured as this prefix, the cleaned message and a newline.
  const std::string szBox = std::string("[i] ") + kServerMessageCaption + ": ";
  struct Case {
    const char* szName;
    std::string szHeader;
    int nResult;
    std::string szShown;  // empty: no box
  };
  // The literal is split after \x9B because otherwise the c would be read as one more hex digit.
  // ESC and the two-byte C1 character each become one space. An empty message, or a message line
  // without a line end, shows no box.
  const Case arrCases[] = {
      {"with OK", Header("OK") + "X-Vesmo-Message: Server bude v noci odstaven\r\n", 0,
       "Server bude v noci odstaven"},
      {"with ERROR", Header("ERROR 5 x") + "X-Vesmo-Message: Účet je zablokován\r\n", 5,
       "Účet je zablokován"},
      {"control characters",
       Header("OK") + "X-Vesmo-Message: a\x1b[2Jb\xC2\x9B"
                      "c\r\n",
       0, "a [2Jb c"},
      {"empty message", Header("OK") + "X-Vesmo-Message:\r\n", 0, ""},
      {"message without LF", Header("OK") + "X-Vesmo-Message: lost", 0, ""},
      {"rejected answer", "X-Vesmo-Response: ERROR 5\r\nX-Vesmo-Message: m\r\n", -1, ""},
  };
  for (const Case& c : arrCases) {
    std::string szStderr;
    EXPECT_EQ(Parse(c.szHeader, &szStderr), c.nResult) << c.szName;
    // An empty szShown checks only that the caption is absent; a rejected answer still writes its
    // error text.
    if (c.szShown.empty()) {
      EXPECT_EQ(szStderr.find(kServerMessageCaption), std::string::npos) << c.szName;
    } else {
      EXPECT_EQ(szStderr, szBox + c.szShown + "\n") << c.szName;
      // When a box is shown, the session from the same head has been stored as well.
      EXPECT_EQ(GetSessionText(), "abc123") << c.szName;
    }
  }
}

TEST_F(HeaderTest, ErrorsReachTheModuleLog) {
  const std::string szPath = testing::TempDir() + "header_test_module.log";
  ASSERT_TRUE(LogFileOpen(&g_VesmoSession.fModuleLog, szPath));
  g_nOutputFlags = kOutToLog;  // only the log: error messages are flushed at once
  // The head has no session line, so the parser reports kMsgNoSession.
  EXPECT_EQ(ParseHtmlHeader("X-Vesmo-Response: OK\r\n"), -1);
  std::ifstream file(szPath);
  std::stringstream text;
  text << file.rdbuf();
  // Exact equality also shows that, with stderr absent from the flags, only the log received the
  // message.
  EXPECT_EQ(text.str(), kMsgNoSession);
  LogFileClose(&g_VesmoSession.fModuleLog);
  std::remove(szPath.c_str());
}

// Readers on other threads see the old or the new session text, never a mix.
TEST_F(HeaderTest, ConcurrentReadersNeverSeeAMixedSessionText) {
  // Output is off, so the 20000 parses below write nothing.
  g_nOutputFlags = 0;
  // The lengths differ, so a reader that caught a half-replaced text would see a string equal to
  // neither A nor B.
  const std::string szA(1500, 'A');
  const std::string szB(700, 'B');
  const std::string szHeaderA = Header("OK", szA);
  const std::string szHeaderB = Header("ERROR 5 odepreno", szB);
  // A is stored before the readers start, so their very first read already has a valid value.
  ASSERT_EQ(ParseHtmlHeader(szHeaderA), 0);

  std::atomic<bool> bStop{false};
  std::atomic<int> nBad{0};
  std::atomic<int> nReads{0};
  std::vector<std::thread> arrReaders;
  for (int t = 0; t < 3; ++t) {
    arrReaders.emplace_back([&] {
      while (!bStop) {
        const std::string szSeen = GetSessionText();
        if (szSeen != szA && szSeen != szB) ++nBad;
        ++nReads;
      }
    });
  }
  // Odd i parses A (result 0) and even i parses B (ERROR 5 with text, which also stores its
  // session), so the stored text keeps switching between the two.
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(ParseHtmlHeader(i % 2 ? szHeaderA : szHeaderB), i % 2 ? 0 : 5);
  }
  while (nReads == 0) std::this_thread::yield();
  bStop = true;
  for (std::thread& t : arrReaders) t.join();
  EXPECT_EQ(nBad, 0);
  EXPECT_GT(nReads, 0);
}

}  // namespace
