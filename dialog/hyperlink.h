// Hyperlink labels: a text in the dialog that opens as a web or mail address
// with the desktop's default handler (xdg-open) when the user activates it.
//
// Pure functions plus a launcher that starts the handler detached (its own
// session, standard streams on /dev/null) and returns at once, so the caller
// never waits for a browser. Any thread may call them.
#pragma once

#include <string>
#include <vector>

namespace hv {

// The address a link text opens, or an empty text when it opens nothing:
// a text with "@" becomes "mailto:" + text; a text beginning with "http://"
// (any case) stays as it is; a text beginning with "www." (any case) gets
// "http://" in front. Later rules win. Only the first 2047 characters of
// the text are looked at.
std::string link_target(const std::string& text);

// Starts the program argv[0] (searched in PATH) with its arguments,
// detached. Returns 0 when the launch was handed over, or a negative errno
// when the helper process could not be created. That the program itself
// exists is not checked: a missing handler simply opens nothing.
[[nodiscard]] int launch_detached(const std::vector<std::string>& argv);

// Opens the link's target with "xdg-open", when the text has one. Returns 1.
int open_link(const std::string& text);

}  // namespace hv
