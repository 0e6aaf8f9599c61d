// Where a password comes from when the command line names no profile that
// holds one: a file that only its owner can read, standard input, or the
// terminal, asked without echo as ssh does. Never the command line.
//
// Main thread (and the login's thread, which is the main thread too).
#pragma once

#include <string>

namespace hv {

// Reads the first line of a password file. False with *error (in the
// user's language) when the file is missing, not a regular file, or may be
// read by anyone but its owner.
bool read_password_file(const std::string& path, std::string* password, std::string* error);

// Reads one line from standard input; false at once when it is empty.
bool read_password_stdin(std::string* password, std::string* error);

// Asks on the controlling terminal (/dev/tty) and reads one line; with
// echo false nothing typed is shown. False when there is no terminal or
// the input ended.
bool ask_on_terminal(const std::string& prompt, bool echo, std::string* answer);

}  // namespace hv
