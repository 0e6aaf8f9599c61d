// The answer header of the protocol: every answer of the server script
// carries "X-Vesmo-Response:" (OK, or ERROR with a number and a text),
// "X-Vesmo-Session:" (the session text) and optionally "X-Vesmo-Message:"
// (a text for the user). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace hv {

struct AnswerHeader {
  // 0 for OK; the server's error number n (n >= 1, n != 200) for ERROR;
  // -1 when the header does not follow the protocol (problem says why).
  int outcome = -1;
  std::string session;  // the session line's value (valid unless outcome is -1)
  std::string message;  // the message line's value, "" when there is none
  std::string problem;  // for -1: what is wrong, for the log
};

// Parses the raw header text of one answer (lines ending in CR LF; a lone LF
// is accepted too; the text ends at its first NUL byte, if any).
//
// OK when the response line's value (after the name and at most one space
// or tab) begins with "OK"; ERROR, one separator character, the number, a
// space and a text otherwise. Not the protocol: a missing response or
// session line, neither OK nor ERROR, no space after the number, a number
// <= 0 or 200, a response line or a session or message value longer than
// 2047 characters. The session and message values follow their name and
// one separator character, up to the line end.
AnswerHeader parse_answer_header(std::string_view header);

// A server message as it may be shown: control characters (C0, DEL and the
// C1 range in its UTF-8 form) become spaces, so the server cannot drive the
// terminal.
std::string printable_message(std::string_view text);

}  // namespace hv
