// Values of the remote protocol as they travel: the script, the path value
// of a query, the attribute letters of an open, and what the server's error
// numbers mean. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace hv {

inline constexpr const char* kScriptName = "connect.php";

// Attribute letters sent with an open: none, or "archive" for a file the
// caller creates.
inline constexpr const char* kAttributesNone = "----";
inline constexpr const char* kAttributesCreate = "-a--";

// The path= value of a query for a path of the mount ("/Dokumenty/zpráva 1.txt"
// gives "/Dokumenty/zpr%C3%A1va%201.txt"): letters, digits and "_-/.~" stay,
// every other byte becomes "%" and two upper-case hex digits; one trailing
// "/" goes when the path is longer than one character. kInvalidName for a
// path the server could not name (empty, not valid UTF-8, holding a NUL byte
// or a backslash), kNameTooLong for one longer than 2047 characters once
// escaped.
Status path_query_value(std::string_view path, std::string* value);

// The text with the secrets it may hold masked, for logs: the values of
// "session=" and "password=" parameters and of the "X-Vesmo-Session:" line.
std::string without_secrets(std::string_view text);

// What a server error number means (2 and 3 not found, 5 access denied, 80
// and 183 exists, 145 not empty, 267 not a folder, 12015 not logged in, ...).
Status server_error(int number);

}  // namespace hv
