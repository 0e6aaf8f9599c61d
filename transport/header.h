// The response header protocol: every answer of the server script carries
// "X-Vesmo-Response:" (OK, or ERROR with a number and a text),
// "X-Vesmo-Session:" (the session text) and optionally "X-Vesmo-Message:"
// (a text for the user).
//
// Called by the exchanges on any worker thread. The session text is replaced
// through SetSessionText, under the session lock, as a whole; readers on
// other threads see the old or the new text, never a mix. A server message
// is shown with ShowMessageBox, which blocks only the calling thread (and
// only on an interactive terminal).
#pragma once

#include <string_view>

// Caption of the box that shows a server message.
inline constexpr char kServerMessageCaption[] = "Zpráva od systému Vesmo";

// Parses the raw header text of one answer (lines ending in CR LF; a lone LF
// is accepted too; the text ends at its first NUL byte, if any).
//
// Returns 0 when the response line's value (after the name and at most one
// space or tab) begins with "OK"; the error number n (n >= 1, n != 200) for
// "ERROR", one separator character, n, a space and a text; -1 when the
// header does not follow the protocol: a missing response or session line,
// neither OK nor ERROR, no space after the number, a number <= 0 or 200, a
// response line or a session or message text longer than 2047 characters.
// Every rejection is reported at level 0 to the module log and leaves the
// session text unchanged.
//
// On 0 or n: the session line's value (after the name and one separator
// character, up to the line end; empty when the line ends before it)
// becomes the session text; then a non-empty message value is shown in a
// box with the caption kServerMessageCaption and the information icon
// (control characters in it are shown as spaces).
[[nodiscard]] int ParseHtmlHeader(std::string_view a_szHeader);
