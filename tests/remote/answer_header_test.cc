// The protocol's answer header: outcome, session text and server message,
// and what a message looks like before it is shown.
#include "remote/answer_header.h"

#include <gtest/gtest.h>

#include <string>

namespace hv {
namespace {

// Builds a full HTTP header around the two lines the parser needs, with a Date line before them
// and Content-Length after, so lines it does not know must be skipped; the session defaults to
// abc123.
std::string header_with(const std::string& response, const std::string& session = "abc123") {
  return "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nX-Vesmo-Response: " +
         response + "\r\nX-Vesmo-Session: " + session + "\r\nContent-Length: 0\r\n\r\n";
}

// "č" repeated: two bytes, one character each.
std::string wide_text(size_t characters) {
  // Each character is two bytes, so wide_text(2047) is 4094 bytes yet 2047 characters, which lets
  // the tests tell a byte limit from a character limit.
  std::string text;
  for (size_t i = 0; i < characters; ++i) text += "\xC4\x8D";
  return text;
}

TEST(AnswerHeader, OutcomeAndSession) {
  struct Case {
    const char* name;
    std::string header;
    int outcome;
    std::string session;  // for an accepted header
  };
  // Outcome 0 is OK, a positive number is the server's error number, and -1 means the header was
  // refused. At most one space or tab may follow the colon, so " OK" fails. Error numbers must be
  // positive and not 200, and they need text after them. The NUL case passes its length, 43 (22
  // for the response line, 1 for the NUL and 20 for the session line), because building it from
  // the literal alone would stop at the NUL.
  const Case cases[] = {
      {"ok", header_with("OK"), 0, "abc123"},
      {"ok without separator", "X-Vesmo-Response:OK\r\nX-Vesmo-Session: s\r\n", 0, "s"},
      {"ok after a tab", "X-Vesmo-Response:\tOK\r\nX-Vesmo-Session: s\r\n", 0, "s"},
      {"error with text", header_with("ERROR 5 Pristup odepren"), 5, "abc123"},
      {"not logged in", header_with("ERROR 12015 neprihlaseno"), 12015, "abc123"},
      // The letters OK inside an error text do not make it a success.
      {"OK inside the error text", header_with("ERROR 5 TOKEN expired"), 5, "abc123"},
      {"NOT OK as error text", header_with("ERROR 7 NOT OK"), 7, "abc123"},
      {"OK later in the value", header_with("NOT OK"), -1, ""},
      {"two separators", header_with(" OK"), -1, ""},
      {"error without text", header_with("ERROR 5"), -1, ""},
      {"bare error", header_with("ERROR"), -1, ""},
      {"error 200", header_with("ERROR 200 x"), -1, ""},
      {"error 0", header_with("ERROR 0 x"), -1, ""},
      {"negative error", header_with("ERROR -3 x"), -1, ""},
      {"error without a number", header_with("ERROR x y"), -1, ""},
      {"no response line", "HTTP/1.1 200 OK\r\nX-Vesmo-Session: s\r\n", -1, ""},
      {"response line without LF", "X-Vesmo-Session: s\r\nX-Vesmo-Response: OK", -1, ""},
      {"no session line", "X-Vesmo-Response: OK\r\n\r\n", -1, ""},
      {"session line without LF", "X-Vesmo-Response: OK\r\nX-Vesmo-Session: s", -1, ""},
      {"session cut off by a NUL",
       std::string("X-Vesmo-Response: OK\r\n\0X-Vesmo-Session: s\r\n", 43), -1, ""},
      // A lone LF ends a line as well; no character of the value is lost.
      {"LF line ends", "X-Vesmo-Response: OK\nX-Vesmo-Session: abc\n", 0, "abc"},
      {"CR inside the value", "X-Vesmo-Response: OK\r\nX-Vesmo-Session: a\rb\r\n", 0, "a\rb"},
      {"session without value", "X-Vesmo-Response: OK\r\nX-Vesmo-Session:\r\n", 0, ""},
      {"session of only the separator", "X-Vesmo-Response: OK\r\nX-Vesmo-Session: \r\n", 0, ""},
      {"first session line wins",
       "X-Vesmo-Response: OK\r\nX-Vesmo-Session: one\r\nX-Vesmo-Session: two\r\n", 0, "one"},
  };
  for (const Case& c : cases) {
    AnswerHeader header = parse_answer_header(c.header);
    EXPECT_EQ(header.outcome, c.outcome) << c.name;
    // For a refused header only the problem text is checked; its session and message are not
    // examined.
    if (c.outcome < 0) {
      EXPECT_NE(header.problem, "") << c.name;
    } else {
      EXPECT_EQ(header.session, c.session) << c.name;
      EXPECT_EQ(header.message, "") << c.name;
    }
  }
}

// The limit is 2047 characters per value or line. The response line here is the 20 characters of
// "X-Vesmo-Response: OK" plus 2027 K, exactly 2047, and one more K in the cases below makes it
// refused.
TEST(AnswerHeader, ValuesUpTo2047Characters) {
  const std::string session_2047(2047, 's');
  EXPECT_EQ(parse_answer_header(header_with("OK", session_2047)).session, session_2047);
  // Counted in characters: 2047 two-byte letters still fit.
  EXPECT_EQ(parse_answer_header(header_with("OK", wide_text(2047))).session, wide_text(2047));
  // A response line of exactly 2047 characters.
  EXPECT_EQ(parse_answer_header("X-Vesmo-Response: OK" + std::string(2027, 'K') +
                                "\r\nX-Vesmo-Session: t\r\n")
                .outcome,
            0);
  EXPECT_EQ(parse_answer_header(header_with("OK") + "X-Vesmo-Message: " +
                                std::string(2047, 'm') + "\r\n")
                .message,
            std::string(2047, 'm'));

  struct Case {
    const char* name;
    std::string header;
  };
  // Each case passes the limit by at least one character; the error text makes the response line
  // "X-Vesmo-Response: ERROR 5 " followed by 2047 more characters.
  const Case cases[] = {
      {"session of 2048", header_with("OK", session_2047 + "s")},
      {"session of 2048 letters", header_with("OK", wide_text(2048))},
      {"response line of 2048",
       "X-Vesmo-Response: OK" + std::string(2028, 'K') + "\r\nX-Vesmo-Session: s\r\n"},
      {"long error text", header_with("ERROR 5 " + std::string(2047, 'x'))},
      {"message of 2048", header_with("OK") + "X-Vesmo-Message: " + std::string(2048, 'm') + "\r\n"},
  };
  for (const Case& c : cases) {
    AnswerHeader header = parse_answer_header(c.header);
    EXPECT_EQ(header.outcome, -1) << c.name;
    EXPECT_NE(header.problem, "") << c.name;
  }
}

TEST(AnswerHeader, ServerMessage) {
  struct Case {
    const char* name;
    std::string header;
    int outcome;
    std::string message;
  };
  // The message is read whether the outcome is OK or an error and wherever its line stands, but
  // only when its line ends with an LF; an unterminated message stays empty without the header
  // being refused.
  const Case cases[] = {
      {"with OK", header_with("OK") + "X-Vesmo-Message: Server bude v noci odstaven\r\n", 0,
       "Server bude v noci odstaven"},
      {"with ERROR",
       header_with("ERROR 5 x") + "X-Vesmo-Message: \xC3\x9A\xC4\x8D" "et je zablokov\xC3\xA1n\r\n", 5,
       "\xC3\x9A\xC4\x8D" "et je zablokov\xC3\xA1n"},
      {"before the other lines",
       "X-Vesmo-Message:\tfirst\r\nX-Vesmo-Response: OK\r\nX-Vesmo-Session: s\r\n", 0, "first"},
      {"empty message", header_with("OK") + "X-Vesmo-Message:\r\n", 0, ""},
      {"message without LF", header_with("OK") + "X-Vesmo-Message: lost", 0, ""},
  };
  for (const Case& c : cases) {
    AnswerHeader header = parse_answer_header(c.header);
    EXPECT_EQ(header.outcome, c.outcome) << c.name;
    EXPECT_EQ(header.message, c.message) << c.name;
  }
}

// Each control character becomes one space: the C0 range, DEL, and the C1 range, whose two-byte
// UTF-8 forms from C2 80 to C2 9F each become a single space, so the fifth case yields two spaces.
TEST(PrintableMessage, ControlCharactersBecomeSpaces) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\x1b[2Jb\xC2\x9B" "c", "a [2Jb c"},  // an escape and the C1 introducer
      {"tab\there\rand\nline", "tab here and line"},
      {"del\x7F", "del "},
      {"\xC2\x80\xC2\x9F", "  "},
      // Printable letters that share the lead byte stay.
      {"nbsp\xC2\xA0" "a \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD",
       "nbsp\xC2\xA0" "a \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable_message(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace hv
