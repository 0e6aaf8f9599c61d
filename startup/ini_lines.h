// The forgiving line scanner shared by hostvolume.ini and the user profiles:
// lines of at most 2047 bytes (a longer line is read as several pieces),
// one line break removed (LF, CR LF), leading blanks trimmed, comment lines
// ("!", "#", ";", or a line that still starts with a blank or LF) skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

inline constexpr size_t kMaxIniLine = 2047;

// Calls a_fnLine for every line of a_szText that is not a comment.
void ForEachIniLine(std::string_view a_szText,
                    const std::function<void(const std::string&)>& a_fnLine);

// Reads a whole text file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& a_szPath, std::string* a_pText);

// Creates or truncates a file and writes the text; false when the file
// could not be created or written completely.
bool WriteWholeFile(const std::string& a_szPath, const std::string& a_szText);

// When a_szKey occurs anywhere in a_szLine (case-sensitive) and the line
// contains "=", stores the text after the first "=" and returns true.
bool FindKeyValue(const std::string& a_szLine, const char* a_szKey, std::string* a_pValue);
