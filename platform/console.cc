/*
 * Drives the terminal: title escape, message boxes and a pause prompt. When the console is hidden
 * or is not a terminal, the title is skipped and a box shrinks to one stderr line. An atomic flag
 * records hiding, and a mutex keeps each box and its wait together.
 */
#include "platform/console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<bool> g_bHidden{false};
std::mutex g_boxMutex;  // one box at a time, so two never interleave
}  // namespace

void SetConsoleHidden(bool a_bHidden) { g_bHidden = a_bHidden; }

bool IsConsoleHidden() { return g_bHidden; }

bool IsInteractiveTerminal() {
  return !g_bHidden && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
}

void SetConsoleTitle(const std::string& a_szTitle) {
  if (g_bHidden || !isatty(STDOUT_FILENO)) return;
  // OSC 0 sequence: sets the terminal's window title, ended by BEL.
  std::string szEscape = "\033]0;" + a_szTitle + "\007";
  std::fwrite(szEscape.data(), 1, szEscape.size(), stdout);
  std::fflush(stdout);
}

void ShowMessageBox(const std::string& a_szCaption, const std::string& a_szText,
                    MessageBoxIcon a_nIcon) {
  std::lock_guard<std::mutex> lock(g_boxMutex);
  const char* szMark = a_nIcon == MessageBoxIcon::kError ? "!" : "i";
  if (!IsInteractiveTerminal()) {
    std::fprintf(stderr, "[%s] %s: %s", szMark, a_szCaption.c_str(), a_szText.c_str());
    // Adds a line feed only when the text lacks one, so every message ends its line.
    if (a_szText.empty() || a_szText.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  std::string szRule(60, '=');
  std::fprintf(stderr, "\n+%s+\n| [%s] %s\n+%s+\n%s", szRule.c_str(), szMark,
               a_szCaption.c_str(), szRule.c_str(), a_szText.c_str());
  if (a_szText.empty() || a_szText.back() != '\n') std::fputc('\n', stderr);
  std::fprintf(stderr, "+%s+\n(press Enter)", szRule.c_str());
  std::fflush(stderr);
  int c;
  // Drops input up to the line feed; EOF also ends the wait, so closed input cannot block.
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

void RunPause() {
  // Unlike the boxes, only standard input is checked here, and hiding is ignored.
  if (!isatty(STDIN_FILENO)) return;
  std::fputs("Press Enter to continue . . .", stderr);
  std::fflush(stderr);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}
