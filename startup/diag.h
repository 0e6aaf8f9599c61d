// Diagnostic output: DebugPrint (the main program, the transfer cache and the
// drive operations; to standard error and hostvolume.log) and HttpVesmoPrint
// (the remote-protocol module; leveled, to the console and httpvesmo.log),
// and GetFilePath, the guard at the head of every drive operation.
//
// Both prints are called from many threads at once. Each message is formatted
// first and then written with one write per destination under the
// destination's lock, so two messages never mix within a line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

// A log stream that may be opened and closed while other threads write.
struct LogFile {
  std::mutex mutex;  // guards pFile
  std::unique_ptr<FILE, int (*)(FILE*)> pFile{nullptr, &std::fclose};
};

// Creates or truncates the file for writing; false on failure.
bool LogFileOpen(LogFile* a_pLog, const std::string& a_szPath);
void LogFileClose(LogFile* a_pLog);
bool LogFileIsOpen(LogFile* a_pLog);
// Writes the text in one piece (when open), flushing it when asked.
void LogFileWrite(LogFile* a_pLog, const std::string& a_szText, bool a_bFlush);

// The main log hostvolume.log, open from start-up until shutdown.
extern LogFile g_MainLog;

// Output switches of the remote-protocol module (nOutputFlags).
inline constexpr uint32_t kOutErrorsToStderr = 1;   // level 0 to standard error
inline constexpr uint32_t kOutProgressToStdout = 2; // level 1 and dumps to standard output
inline constexpr uint32_t kOutTraceToStdout = 4;    // level 2 to standard output
inline constexpr uint32_t kOutPause = 8;            // pause after each message
inline constexpr uint32_t kOutToLog = 16;           // messages to httpvesmo.log
extern std::atomic<uint32_t> g_nOutputFlags;

// The user name at start; GetFilePath compares the requesting user with it.
extern std::string szStartUserName;

// With DEBUG_MODE 1: formats the message (a message of more than 511
// characters is dropped) and writes it to standard error and the main log.
void DebugPrint(const char* a_szFormat, ...) __attribute__((format(printf, 1, 2)));

inline constexpr int kLevelError = 0;
inline constexpr int kLevelProgress = 1;
inline constexpr int kLevelTrace = 2;

// Formats the message (more than 2047 characters: dropped) and writes it by
// level and g_nOutputFlags: level 0 to standard error, level 1 to standard
// output, level 2 to standard output only with bit 4; to a_pLog (when given
// and open) for levels 0 and 1, flushed for level 0.
void HttpVesmoPrint(int a_nLevel, LogFile* a_pLog, const char* a_szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Writes a bulk dump (a response header, a listing table) under the module's
// switches: standard output with bit 2, the log (then flushed) with bit 16,
// and a pause with bit 8.
void HttpVesmoDump(LogFile* a_pLog, const std::string& a_szConsoleText,
                   const std::string& a_szLogText);

// Copies a_szPath into *a_pDest and checks that the requesting user is the
// one who started the program. Returns 1 when the operation may proceed, 0
// when it must not (the reason has been written through DebugPrint).
[[nodiscard]] int GetFilePath(std::string* a_pDest, const char* a_szPath);
