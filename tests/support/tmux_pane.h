// A program on a real terminal for tests: one tmux server of our own (its
// own socket) with one pane that runs a command. The test types with
// send-keys and reads the screen with capture-pane, polling for what it
// expects instead of sleeping. The server goes with the object.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// The tmux program, or an empty text when it is not installed.
std::string TmuxBinary();

class TmuxPane {
 public:
  TmuxPane(const std::string& a_szTmux, const std::string& a_szSocket)
      : m_szTmux(a_szTmux), m_szSocket(a_szSocket) {}
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Runs the command in a 100 x 30 pane; the pane stays after the command
  // ends, so its last output can be read.
  bool Start(const std::string& a_szCommand);
  // Keys by tmux name ("Tab", "Enter", "C-u", ...).
  bool Keys(const std::vector<std::string>& a_keys);
  // Literal text.
  bool Type(const std::string& a_szText);
  // A press and release of the first mouse button at a screen cell (from 0).
  void Click(int a_nRow, int a_nCol);
  std::string Screen(bool a_bWithAttributes = false);
  // Polls the screen until a_fnReady accepts it; false after a_nMillis.
  bool WaitFor(const std::function<bool(const std::string&)>& a_fnReady, int a_nMillis = 15000);
  bool WaitForText(const std::string& a_szText, int a_nMillis = 15000);
  const std::string& Last() const { return m_szLast; }

 private:
  ProcessResult Tmux(const std::vector<std::string>& a_args);
  std::string m_szTmux;
  std::string m_szSocket;
  std::string m_szLast;
};
