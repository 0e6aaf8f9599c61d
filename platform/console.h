// The console of the program: window title, message boxes, the "pause"
// after a failed run, and hiding (detaching from the terminal).
//
// Message boxes wait for the user only when the program runs in the
// foreground of a terminal; otherwise the caption and text go to standard
// error and nothing waits, so a batch run or a detached worker never hangs.
// All functions are thread-safe.
#pragma once

#include <string>

enum class MessageBoxIcon { kError, kInformation };

// Sets the terminal's title with its escape sequence when standard output
// is a terminal (and the console is not hidden); otherwise does nothing.
void SetConsoleTitle(const std::string& a_szTitle);

// Shows a message box: a framed box on the terminal that waits for Enter,
// or the caption and text on standard error.
void ShowMessageBox(const std::string& a_szCaption, const std::string& a_szText,
                    MessageBoxIcon a_nIcon);

// Waits for Enter, but only when standard input is a terminal.
void RunPause();

// Marks the console hidden (the mount then detaches from the terminal) or
// shown again. While hidden no box waits and no title is set.
void SetConsoleHidden(bool a_bHidden);
bool IsConsoleHidden();

// True when the program can talk to a user on a terminal: standard input
// and standard error are terminals and the console is not hidden.
bool IsInteractiveTerminal();
