/*
 * Splits configuration text into lines for the settings and profile readers, and reads and writes
 * whole files for them. ForEachIniLine cuts the text at each LF, caps a piece at kMaxIniLine
 * bytes, cleans it and skips comment lines. Every other line, empty ones included, goes to the
 * callback. FindKeyValue then pulls the value out of such a line.
 */
#include "startup/ini_lines.h"

#include <cstdio>
#include <memory>

#include "startup/text_util.h"

void ForEachIniLine(std::string_view a_szText,
                    const std::function<void(const std::string&)>& a_fnLine) {
  size_t nPos = 0;
  while (nPos < a_szText.size()) {
    size_t nEnd = a_szText.find('\n', nPos);
    // A piece keeps its LF so StripLineBreak can remove it. A 5000-byte line without breaks
    // becomes pieces of 2047, 2047 and 906 bytes.
    size_t nLen = nEnd == std::string_view::npos ? a_szText.size() - nPos : nEnd - nPos + 1;
    if (nLen > kMaxIniLine) nLen = kMaxIniLine;
    // A CR LF pair split between two pieces still counts as one line break.
    if (nLen == kMaxIniLine && a_szText[nPos + nLen - 1] == '\r' &&
        nPos + nLen < a_szText.size() && a_szText[nPos + nLen] == '\n') {
      ++nLen;
    }
    std::string szLine(a_szText.substr(nPos, nLen));
    nPos += nLen;
    StripLineBreak(&szLine);
    TrimLeft(&szLine);
    if (!szLine.empty()) {
      char c = szLine[0];
      // An empty line is not skipped here; it reaches the callback, where no key matches it.
      if (c == '\n' || c == ' ' || c == '!' || c == '#' || c == ';') continue;
    }
    a_fnLine(szLine);
  }
}

bool ReadWholeFile(const std::string& a_szPath, std::string* a_pText) {
  std::unique_ptr<FILE, int (*)(FILE*)> pFile(std::fopen(a_szPath.c_str(), "rb"), &std::fclose);
  if (!pFile) return false;
  std::string szText;
  char buffer[8192];
  size_t nRead;
  while ((nRead = std::fread(buffer, 1, sizeof buffer, pFile.get())) > 0) {
    szText.append(buffer, nRead);
  }
  // On a read error *a_pText is left as it was.
  if (std::ferror(pFile.get())) return false;
  *a_pText = std::move(szText);
  return true;
}

bool WriteWholeFile(const std::string& a_szPath, const std::string& a_szText) {
  std::unique_ptr<FILE, int (*)(FILE*)> pFile(std::fopen(a_szPath.c_str(), "w"), &std::fclose);
  if (!pFile) return false;
  bool bOk = std::fwrite(a_szText.data(), 1, a_szText.size(), pFile.get()) == a_szText.size();
  // The stream is closed by hand so that a failure while flushing at close also makes the result
  // false.
  return std::fclose(pFile.release()) == 0 && bOk;
}

bool FindKeyValue(const std::string& a_szLine, const char* a_szKey, std::string* a_pValue) {
  if (a_szLine.find(a_szKey) == std::string::npos) return false;
  size_t nEq = a_szLine.find('=');
  if (nEq == std::string::npos) return false;
  *a_pValue = a_szLine.substr(nEq + 1);
  return true;
}
