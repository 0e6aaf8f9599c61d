/*
 * Diagnostic output for startup: a global log file guarded by its own mutex, and printers that
 * format a bounded message and send it to stderr, stdout and the log as the global output flags
 * select. DebugPrint writes only in debug mode; HttpVesmoPrint and HttpVesmoDump route by level
 * and flags and may pause after output. GetFilePath copies a path and accepts it only while the
 * current user is the one recorded at start.
 */
#include "startup/diag.h"

#include <cstdarg>

#include "platform/console.h"
#include "platform/env.h"
#include "startup/settings.h"
#include "startup/text_util.h"

LogFile g_MainLog;
std::atomic<uint32_t> g_nOutputFlags{0};
std::string szStartUserName;

// Mode "w" truncates an existing file; on failure pFile stays null and later writes do nothing.
bool LogFileOpen(LogFile* a_pLog, const std::string& a_szPath) {
  std::lock_guard<std::mutex> lock(a_pLog->mutex);
  a_pLog->pFile.reset(std::fopen(a_szPath.c_str(), "w"));
  return a_pLog->pFile != nullptr;
}

void LogFileClose(LogFile* a_pLog) {
  std::lock_guard<std::mutex> lock(a_pLog->mutex);
  a_pLog->pFile.reset();
}

bool LogFileIsOpen(LogFile* a_pLog) {
  std::lock_guard<std::mutex> lock(a_pLog->mutex);
  return a_pLog->pFile != nullptr;
}

// A write to a closed or never-opened log is silently dropped.
void LogFileWrite(LogFile* a_pLog, const std::string& a_szText, bool a_bFlush) {
  std::lock_guard<std::mutex> lock(a_pLog->mutex);
  if (!a_pLog->pFile) return;
  std::fwrite(a_szText.data(), 1, a_szText.size(), a_pLog->pFile.get());
  if (a_bFlush) std::fflush(a_pLog->pFile.get());
}

namespace {

// Formats into a bounded text; a message over a_nMaxChars is dropped (empty).
std::string FormatBounded(size_t a_nMaxChars, const char* a_szFormat, va_list a_args) {
  va_list argsCopy;
  va_copy(argsCopy, a_args);
  // The first pass only measures, on a copy, because vsnprintf consumes the va_list it is given.
  int nLen = std::vsnprintf(nullptr, 0, a_szFormat, argsCopy);
  va_end(argsCopy);
  if (nLen <= 0) return {};
  // One extra byte holds the terminator vsnprintf writes, which the resize then removes.
  std::string szText(static_cast<size_t>(nLen) + 1, '\0');
  std::vsnprintf(szText.data(), szText.size(), a_szFormat, a_args);
  szText.resize(static_cast<size_t>(nLen));
  // The limit counts UTF-16 units, not bytes; a longer message is dropped whole rather than cut.
  if (Utf16Length(szText) > a_nMaxChars) return {};
  return szText;
}

void WriteStream(FILE* a_pStream, const std::string& a_szText) {
  std::fwrite(a_szText.data(), 1, a_szText.size(), a_pStream);
  std::fflush(a_pStream);
}

}  // namespace

void DebugPrint(const char* a_szFormat, ...) {
  if (g_Settings.DEBUG_MODE == 0) return;
  va_list args;
  va_start(args, a_szFormat);
  std::string szText = FormatBounded(511, a_szFormat, args);
  va_end(args);
  if (szText.empty()) return;
  WriteStream(stderr, szText);
  LogFileWrite(&g_MainLog, szText, false);
}

void HttpVesmoPrint(int a_nLevel, LogFile* a_pLog, const char* a_szFormat, ...) {
  // Reads the flags once so that every decision below sees the same value.
  uint32_t nFlags = g_nOutputFlags;
  bool bConsole = (a_nLevel == kLevelError && (nFlags & kOutErrorsToStderr)) ||
                  (a_nLevel == kLevelProgress && (nFlags & kOutProgressToStdout)) ||
                  (a_nLevel == kLevelTrace && (nFlags & kOutTraceToStdout));
  // Traces go to the console only, never to the log.
  bool bLog = (nFlags & kOutToLog) && a_pLog != nullptr && a_nLevel != kLevelTrace;
  // Bulk traces are large; nothing is formatted unless someone will see it.
  if (!bConsole && !bLog && !(nFlags & kOutPause)) return;
  va_list args;
  va_start(args, a_szFormat);
  std::string szText = FormatBounded(kMaxTextChars, a_szFormat, args);
  va_end(args);
  if (szText.empty()) return;

  if (bConsole) WriteStream(a_nLevel == kLevelError ? stderr : stdout, szText);
  // Only errors are flushed at once, so an error survives a crash that follows it.
  if (bLog) LogFileWrite(a_pLog, szText, a_nLevel == kLevelError);
  if (nFlags & kOutPause) RunPause();
}

void HttpVesmoDump(LogFile* a_pLog, const std::string& a_szConsoleText,
                   const std::string& a_szLogText) {
  uint32_t nFlags = g_nOutputFlags;
  if (nFlags & kOutProgressToStdout) WriteStream(stdout, a_szConsoleText);
  if (nFlags & kOutPause) RunPause();
  if ((nFlags & kOutToLog) && a_pLog != nullptr) LogFileWrite(a_pLog, a_szLogText, true);
}

// Returns 1 when the path may be used and 0 otherwise, with the reason printed in debug mode.
int GetFilePath(std::string* a_pDest, const char* a_szPath) {
  *a_pDest = a_szPath != nullptr ? a_szPath : "";
  std::string szUser;
  bool bKnown = GetCurrentUserName(&szUser);
  if (bKnown && szUser == szStartUserName) {
    if (Utf16Length(*a_pDest) <= kMaxTextChars) return 1;
    DebugPrint("Error ve fci GetFilePath() - cesta je delsi nez %zu znaku!\n\n", kMaxTextChars);
    return 0;
  }
  DebugPrint(
      "Error ve fci GetFilePath() - nesouhlasi nastav. system. prom. TEMP (\"%s\") s jejim "
      "nastavenim pri spusteni prg. (\"%s\"), tj. ve Win je prihlasen jiny uzivatel, takze "
      "operace nemuze byt provedena!\n\n",
      bKnown ? szUser.c_str() : "", szStartUserName.c_str());
  return 0;
}
